/*
 * Keeps a bounded log of UTF-8 lines in a ring, paints the rows in view and lets the user select
 * and copy text. Text enters through insert(), which splits it at line feeds and has pushLine()
 * open each new line, overwriting the oldest once the ring is full. Selection ends hold line
 * numbers that count dropped lines too, so they keep naming the same line while the ring turns.
 * rowLine() and lineRow() translate between those numbers and rows on screen, where a note about
 * dropped lines may take row 0. Whatever changes the lines must call updateScrollBars()
 * afterwards, since painting and hit testing start from the bars' values.
 */
#include "log-view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace ambertrove {
namespace {

constexpr int kMargin = 4;

QString droppedNote(qint64 dropped) {
    return QStringLiteral("[%1 older lines dropped]").arg(dropped);
}

// The explicit size keeps a NUL byte in the log from cutting the line short.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

} // namespace

LogView::LogView(const QString& placeholder, QWidget* parent)
    : QAbstractScrollArea(parent), m_placeholder(placeholder) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // While a drag is held outside the viewport, each tick scrolls by one row, so about 20 rows a
    // second.
    m_scrollTimer.setInterval(50);
    connect(&m_scrollTimer, &QTimer::timeout, this, &LogView::autoScroll);
    resetText();
}

void LogView::setPlaceholderText(const QString& text) {
    m_placeholder = text;
    viewport()->update();
}

// Adds the same margins that visibleRows() takes off, so that many rows fit. The height comes from
// the font in use at the call; a later font change does not recompute it.
void LogView::setMinimumRows(int rows) {
    setMinimumHeight(rowHeight() * rows + 2 * frameWidth() + 2 * kMargin);
}

// Index 0 is the oldest kept line and m_count - 1 the newest. The ring holds at least one slot
// from resetText() on, so the modulo never divides by zero.
const std::string& LogView::line(std::size_t index) const {
    return m_ring[(m_head + index) % m_ring.size()];
}

std::string& LogView::line(std::size_t index) { return m_ring[(m_head + index) % m_ring.size()]; }

void LogView::resetText() {
    std::vector<std::string>(1).swap(m_ring); // gives the memory of a long log back
    m_head = 0;
    // An empty log still has one empty line, because insert() appends to line(m_count - 1) without
    // checking that there is one.
    m_count = 1;
    m_dropped = 0;
    m_widestLine = 0;
    m_anchor = m_cursor = {};
}

void LogView::pushLine() {
    if (m_count < kKeptLines + 1) {
        // Until the ring is full, slots are only added at its end and m_head stays 0.
        m_ring.emplace_back();
        ++m_count;
        return;
    }
    // With 4 slots and m_head 0, slot 0 is emptied and m_head becomes 1; line(3) is then slot (1 +
    // 3) % 4 = 0, the fresh one. m_count stays as it is, and m_dropped moves the numbering on by
    // one.
    m_ring[m_head] = std::string(); // the oldest line's slot becomes the new last line
    m_head = (m_head + 1) % m_ring.size();
    ++m_dropped;
}

void LogView::appendText(std::string_view utf8) {
    if (utf8.empty()) {
        return;
    }
    // Keep the rows in view while lines drop off the top, or follow the end.
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    const qint64 topLine = rowLine(bar->value());
    insert(utf8);
    updateScrollBars();
    bar->setValue(atEnd ? bar->maximum() : int(lineRow(topLine)));
    viewport()->update();
    Q_EMIT textChanged();
}

// The first piece continues the last line, so output may arrive in arbitrary chunks: "ab" and then
// "c\nd" gives the lines "abc" and "d". A final line feed leaves an empty last line open. Bytes
// are stored undecoded, so a character split between two calls is whole again when its line is
// read.
void LogView::insert(std::string_view utf8) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = utf8.find('\n', from);
        const std::string_view piece =
            utf8.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!piece.empty()) {
            std::string& last = line(m_count - 1);
            last.append(piece);
            // Counted in bytes and not lowered when the widest line drops out; only resetText()
            // sets it back.
            m_widestLine = std::max(m_widestLine, last.size());
        }
        if (end == std::string_view::npos) {
            return;
        }
        pushLine();
        from = end + 1;
    }
}

void LogView::setPlainText(const QString& text) {
    resetText();
    const QByteArray utf8 = text.toUtf8();
    insert(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    updateScrollBars();
    // New text is shown from its start, whereas appendText() follows the end.
    verticalScrollBar()->setValue(0);
    viewport()->update();
    Q_EMIT textChanged();
}

void LogView::clear() {
    resetText();
    updateScrollBars();
    viewport()->update();
    Q_EMIT textChanged();
}

qsizetype LogView::rowCount() const { return qsizetype(m_count) + noteRows(); }

// A row outside the log gives an empty string rather than reaching into the ring.
QString LogView::rowText(qsizetype row) const {
    const qint64 l = rowLine(row);
    if (l == kNoteLine) {
        return droppedNote(m_dropped);
    }
    const qint64 index = l - m_dropped;
    return index >= 0 && index < qint64(m_count) ? fromUtf8(line(std::size_t(index))) : QString();
}

QString LogView::toPlainText() const {
    std::string text;
    // Starting at m_count reserves room for the line feeds between the lines.
    std::size_t size = m_count;
    for (std::size_t i = 0; i < m_count; ++i) {
        size += line(i).size();
    }
    text.reserve(size);
    for (std::size_t i = 0; i < m_count; ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += line(i);
    }
    QString all = fromUtf8(text);
    if (m_dropped > 0) {
        all.prepend(droppedNote(m_dropped) + u'\n');
    }
    return all;
}

qint64 LogView::rowLine(qsizetype row) const {
    if (noteRows() == 1 && row <= 0) {
        return kNoteLine;
    }
    return m_dropped + std::max<qsizetype>(0, row - noteRows());
}

qsizetype LogView::lineRow(qint64 l) const {
    if (l == kNoteLine) {
        return 0;
    }
    return std::clamp<qint64>(l - m_dropped, 0, qint64(m_count) - 1) + noteRows();
}

// Fits a stored position to the log as it is now. It is applied when the selection is read, not
// when lines drop, so pushLine() need not touch m_anchor or m_cursor; a selection whose first
// lines are gone simply begins at the oldest kept line.
LogView::Position LogView::clamped(Position p) const {
    if (p.line == kNoteLine) {
        if (m_dropped == 0) {
            return {m_dropped, 0};
        }
        return {kNoteLine, std::min(p.column, droppedNote(m_dropped).size())};
    }
    if (p.line < m_dropped) {
        return {m_dropped, 0}; // that line gave way to newer ones
    }
    const qint64 last = m_dropped + qint64(m_count) - 1;
    if (p.line > last) {
        return {last, rowText(lineRow(last)).size()};
    }
    return {p.line, std::min(p.column, rowText(lineRow(p.line)).size())};
}

std::pair<LogView::Position, LogView::Position> LogView::selection() const {
    const Position a = clamped(m_anchor);
    const Position b = clamped(m_cursor);
    // The cursor lies before the anchor after a drag upwards; callers rely on getting the earlier
    // end first.
    return a <= b ? std::pair{a, b} : std::pair{b, a};
}

bool LogView::hasSelection() const {
    const auto [from, to] = selection();
    return from != to;
}

// Needs ends that are in order and already clamped, as selection() returns them. The line feed
// after the last row is not included.
QString LogView::textBetween(Position from, Position to) const {
    const qsizetype first = lineRow(from.line);
    const qsizetype last = lineRow(to.line);
    if (first == last) {
        return rowText(first).mid(from.column, to.column - from.column);
    }
    QString text = rowText(first).mid(from.column);
    for (qsizetype row = first + 1; row < last; ++row) {
        text += u'\n';
        text += rowText(row);
    }
    text += u'\n';
    text += rowText(last).left(to.column);
    return text;
}

QString LogView::selectedText() const {
    const auto [from, to] = selection();
    return textBetween(from, to);
}

void LogView::selectAll() {
    // Clamping turns the note's position into the start of the first line when nothing has been
    // dropped.
    m_anchor = clamped({kNoteLine, 0});
    const qint64 last = m_dropped + qint64(m_count) - 1;
    m_cursor = {last, rowText(lineRow(last)).size()};
    viewport()->update();
}

void LogView::copy() const {
    // Without a selection the clipboard keeps its present content.
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

int LogView::rowHeight() const { return fontMetrics().lineSpacing(); }

// Counts whole rows only, and at least one, so that the page step is never zero in a tiny
// viewport.
int LogView::visibleRows() const {
    return std::max(1, (viewport()->height() - 2 * kMargin) / rowHeight());
}

qsizetype LogView::shownPrefix(qsizetype length) const {
    // Laying out a line of many kilobytes on every paint would be slow; only the characters up
    // to the right edge can show. A character is at least half an average one wide here, except
    // for combining marks, which a log rarely has.
    const int average = std::max(1, fontMetrics().averageCharWidth());
    const qint64 reach = horizontalScrollBar()->value() + viewport()->width();
    // With a viewport 800 pixels wide, no scrolling and an average width of 8, this gives 2 * 800
    // / 8 + 64 = 264 characters.
    return std::min<qint64>(length, 2 * reach / average + 64);
}

void LogView::updateScrollBars() {
    QScrollBar* v = verticalScrollBar();
    const int rows = visibleRows();
    v->setRange(0, int(std::max<qsizetype>(0, rowCount() - rows)));
    v->setPageStep(rows);
    v->setSingleStep(1);

    // The font is fixed-width: the longest line's bytes give a width that is never too small
    // for text that shows one cell per byte or less.
    QScrollBar* h = horizontalScrollBar();
    // A longest line of 200 bytes at 8 pixels each needs 200 * 8 + 8 = 1608 pixels, so an 800
    // pixel viewport scrolls from 0 to 808. The cap at half of int's range leaves room for adding
    // the viewport width to the bar's value, as shownPrefix() does.
    const qint64 widest =
        qint64(std::max<std::size_t>(m_widestLine, size_t(droppedNote(m_dropped).size()))) *
            fontMetrics().horizontalAdvance(QLatin1Char('0')) +
        2 * kMargin;
    h->setRange(0, int(std::min<qint64>(std::max<qint64>(0, widest - viewport()->width()),
                                        std::numeric_limits<int>::max() / 2)));
    h->setPageStep(viewport()->width());
    h->setSingleStep(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 4);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    QScrollBar* bar = verticalScrollBar();
    // Read before the range changes: a shorter viewport raises the maximum, and the old value
    // would no longer count as the end.
    const bool atEnd = bar->value() >= bar->maximum();
    updateScrollBars();
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

// The vertical bar counts rows, not pixels, so the contents are painted anew instead of being
// shifted.
void LogView::scrollContentsBy(int, int) { viewport()->update(); }

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateScrollBars();
    }
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const int height = rowHeight();
    const int x = kMargin - horizontalScrollBar()->value();

    // A single row means there is no note either, so the log is empty and the placeholder takes
    // its place.
    if (rowCount() == 1 && line(0).empty()) {
        painter.setPen(pal.color(QPalette::PlaceholderText));
        const QStringList rows = m_placeholder.split(u'\n');
        for (qsizetype i = 0; i < rows.size(); ++i) {
            painter.drawText(QPoint(x, kMargin + int(i) * height + fontMetrics().ascent()),
                             rows[i]);
        }
        return;
    }

    const auto [from, to] = selection();
    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    painter.setPen(pal.color(QPalette::Text));

    const qsizetype first = verticalScrollBar()->value();
    // One row more than fits whole, for the part of a row at the bottom edge.
    const qsizetype last = std::min<qsizetype>(rowCount(), first + visibleRows() + 1);
    for (qsizetype row = first; row < last; ++row) {
        const QString full = rowText(row);
        const int y = kMargin + int(row - first) * height;
        QTextLayout layout(full.left(shownPrefix(full.size())), font());
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        if (textLine.isValid()) {
            textLine.setPosition(QPointF(0, 0));
        }
        layout.endLayout();

        QList<QTextLayout::FormatRange> ranges;
        const qint64 l = rowLine(row);
        const bool inSelection = from != to && l >= from.line && l <= to.line;
        if (inSelection) {
            const qsizetype start = l == from.line ? from.column : 0;
            const qsizetype end = l == to.line ? to.column : full.size();
            if (end > start) {
                ranges.append({int(start), int(end - start), selected});
            }
        }
        layout.draw(&painter, QPointF(x, y), ranges);
        if (inSelection && l < to.line && textLine.isValid()) {
            // The selected line break shows as a space-wide mark after the text.
            const int after = x + int(textLine.naturalTextWidth());
            painter.fillRect(QRect(after, y, fontMetrics().horizontalAdvance(u' '), height),
                             pal.brush(QPalette::Highlight));
        }
    }
}

// Points outside the viewport are valid, as a drag produces them: the row is held within the log,
// and a point right of the text gives the end of the full line. The layout must match the one in
// paintEvent(), or clicks would land beside the characters drawn.
LogView::Position LogView::positionAt(const QPoint& point) const {
    const qsizetype row = std::clamp<qsizetype>(
        verticalScrollBar()->value() + (point.y() - kMargin) / rowHeight(), 0, rowCount() - 1);
    const qint64 l = rowLine(row);
    const QString full = rowText(row);
    // Dragging above the first row selects back to its very start, whatever the horizontal
    // position.
    if (point.y() < kMargin && row == 0) {
        return {l, 0};
    }
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
    QTextLayout layout(full.left(shownPrefix(full.size())), font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    if (!textLine.isValid()) {
        return {l, 0};
    }
    qsizetype column = textLine.xToCursor(std::max<qreal>(0, x));
    if (x > textLine.naturalTextWidth()) {
        column = full.size();
    }
    return {l, column};
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position().toPoint());
    // With Shift held the old anchor stays, so the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        m_anchor = at;
    }
    m_cursor = at;
    m_selecting = true;
    m_lastMouse = event->position().toPoint();
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting) {
        return;
    }
    m_lastMouse = event->position().toPoint();
    m_cursor = positionAt(m_lastMouse);
    const bool outside = !viewport()->rect().contains(m_lastMouse);
    // Starting an active timer again would restart its interval, and steady mouse movement could
    // then hold off the ticks.
    if (outside && !m_scrollTimer.isActive()) {
        m_scrollTimer.start();
    } else if (!outside) {
        m_scrollTimer.stop();
    }
    viewport()->update();
}

// A mouse resting outside the viewport sends no move events, so the last known point is used
// again. The cursor is worked out after the bars have moved, because positionAt() depends on their
// values.
void LogView::autoScroll() {
    if (!m_selecting) {
        m_scrollTimer.stop();
        return;
    }
    QScrollBar* v = verticalScrollBar();
    if (m_lastMouse.y() < 0) {
        v->setValue(v->value() - 1);
    } else if (m_lastMouse.y() > viewport()->height()) {
        v->setValue(v->value() + 1);
    }
    QScrollBar* h = horizontalScrollBar();
    if (m_lastMouse.x() < 0) {
        h->setValue(h->value() - h->singleStep());
    } else if (m_lastMouse.x() > viewport()->width()) {
        h->setValue(h->value() + h->singleStep());
    }
    m_cursor = positionAt(m_lastMouse);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    m_scrollTimer.stop();
    m_cursor = positionAt(event->position().toPoint());
    viewport()->update();
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Platforms with a separate mouse selection, such as X11, get the text for middle-click
    // pasting; the ordinary clipboard is left to copy().
    if (hasSelection() && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const Position at = clamped(positionAt(event->position().toPoint()));
    const QString text = rowText(lineRow(at.line));
    // Grows both ways from the clicked column: in "foo_bar baz", column 5 selects 0 to 7. Column
    // 7, just before the space, selects the same word, and a spot with no word character on either
    // side gives an empty selection. m_selecting stays false, so moving the mouse before the
    // release does not alter the result.
    qsizetype start = std::min(at.column, text.size());
    qsizetype end = start;
    while (start > 0 && isWordChar(text[start - 1])) {
        --start;
    }
    while (end < text.size() && isWordChar(text[end])) {
        ++end;
    }
    m_anchor = {at.line, start};
    m_cursor = {at.line, end};
    viewport()->update();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu.addAction(tr("Select All"), this, &LogView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

} // namespace ambertrove
