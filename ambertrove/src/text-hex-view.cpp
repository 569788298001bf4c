/*
 * Shows a block of bytes as a scrolling hex dump in which the user can select, copy and jump. A
 * byte source, either an owned array or a mapped file, goes to setSource, which resets the
 * selection and the vertical position; painting then formats just the rows on screen, straight
 * from the source. Mouse, keyboard and goTo change the selection through select, which clamps it,
 * repaints and fires the callback. Painting and hit testing share one set of column formulas,
 * which must stay in step with the layout written by appendDumpRow. Vertical scrolling goes
 * through a scale, because a scroll bar counts in int.
 */
#include "text-hex-view.hpp"

#include "text-hex.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace ambertrove {
namespace {

class MemoryBytes : public ByteSource {
public:
    explicit MemoryBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    const unsigned char* data() const override {
        return reinterpret_cast<const unsigned char*>(m_bytes.constData());
    }
    std::uint64_t size() const override { return static_cast<std::uint64_t>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// Owns both the open file and its mapping. data() is null for an empty file, so look at size()
// before using the pointer.
class MappedFile : public ByteSource {
public:
    MappedFile(std::unique_ptr<QFile> file, const unsigned char* data, std::uint64_t size)
        : m_file(std::move(file)), m_data(data), m_size(size) {}
    ~MappedFile() override {
        // This body runs before the members are destroyed, so the file object still exists when
        // its mapping is released.
        if (m_data != nullptr) {
            m_file->unmap(const_cast<unsigned char*>(m_data));
        }
    }
    const unsigned char* data() const override { return m_data; }
    std::uint64_t size() const override { return m_size; }

private:
    std::unique_ptr<QFile> m_file;
    const unsigned char* m_data;
    std::uint64_t m_size;
};

// Columns of a row (in characters) after an offset of d digits.
int hexColumn(int d, std::uint64_t k) { return d + 2 + static_cast<int>(3 * k + (k >= 8 ? 1 : 0)); }
// 53 is two spaces, 48 characters of hex cells, the gap between the halves, a space and the
// opening bar. With 8 offset digits the text of byte 0 is at column 61, and the hex digits of byte
// 8 are at column 35.
int textColumn(int d, std::uint64_t k) { return d + 53 + static_cast<int>(k); }
int rowWidth(int d) { return d + 53 + 16 + 1; }

} // namespace

std::expected<std::shared_ptr<const ByteSource>, std::string> mapFile(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        return std::unexpected(fmt::format("Cannot open {}: {}", path.toStdString(),
                                           file->errorString().toStdString()));
    }
    const qint64 size = file->size();
    // A range of length zero cannot be mapped, so an empty file becomes a source without data
    // instead of an error.
    if (size == 0) {
        return std::shared_ptr<const ByteSource>(
            std::make_shared<MappedFile>(std::move(file), nullptr, 0));
    }
    uchar* data = file->map(0, size);
    if (data == nullptr) {
        return std::unexpected(fmt::format("Cannot read {}: {}", path.toStdString(),
                                           file->errorString().toStdString()));
    }
    return std::shared_ptr<const ByteSource>(
        std::make_shared<MappedFile>(std::move(file), data, static_cast<std::uint64_t>(size)));
}

std::shared_ptr<const ByteSource> memoryBytes(QByteArray bytes) {
    return std::make_shared<MemoryBytes>(std::move(bytes));
}

std::int64_t findBytes(const ByteSource& source, std::string_view needle, std::uint64_t from) {
    // The range test keeps the unsigned size() - from below from wrapping around, and keeps the
    // null data of an empty file away from memmem.
    if (needle.empty() || from >= source.size()) {
        return -1;
    }
    const void* found =
        memmem(source.data() + from, source.size() - from, needle.data(), needle.size());
    if (found == nullptr) {
        return -1;
    }
    return static_cast<const unsigned char*>(found) - source.data();
}

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    viewport()->setFont(font);
    setFocusPolicy(Qt::StrongFocus);
    setSource(memoryBytes({}));
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
}

// The selection goes back to nothing at offset 0, since old offsets may lie past the new end. The
// scroll bars are updated first because range and m_rowScale depend on the new size.
void HexView::setSource(std::shared_ptr<const ByteSource> source) {
    m_source = std::move(source);
    m_selStart = 0;
    m_selLength = 0;
    m_anchor = 0;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (onSelectionChanged) {
        onSelectionChanged();
    }
}

std::uint64_t HexView::size() const { return m_source ? m_source->size() : 0; }

// Rounds up so that a partly filled last row counts: 17 bytes make 2 rows.
std::uint64_t HexView::rowCount() const { return (size() + kDumpRowBytes - 1) / kDumpRowBytes; }

// Counts whole rows, and at least one even in a tiny viewport. Drawing adds one more for the row
// cut off at the bottom edge.
int HexView::visibleRows() const {
    const int line = fontMetrics().lineSpacing();
    return std::max(1, viewport()->height() / std::max(1, line));
}

// Starts at 8 digits and adds one for each further hex digit of the size: 5 GiB, 0x140000000
// bytes, gives 9. Stopping at 16 keeps the shift at 60 bits or less.
int HexView::offsetDigits() const {
    int digits = 8;
    while (digits < 16 && (size() >> (4 * digits)) != 0) {
        ++digits;
    }
    return digits;
}

void HexView::updateScrollBars() {
    const std::uint64_t rows = rowCount();
    const std::uint64_t shown = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t last = rows > shown ? rows - shown : 0;
    // The bar's range is an int, so a very long dump moves several rows per step. For last =
    // 5000000000 the division gives 2, the scale becomes 3, and the maximum below rounds up to
    // 1666666667.
    m_rowScale = last / INT_MAX + 1;
    verticalScrollBar()->setRange(0, static_cast<int>((last + m_rowScale - 1) / m_rowScale));
    verticalScrollBar()->setPageStep(
        static_cast<int>(std::max<std::uint64_t>(1, shown / m_rowScale)));
    verticalScrollBar()->setSingleStep(1);
    const int width =
        fontMetrics().horizontalAdvance(QLatin1Char('0')) * (rowWidth(offsetDigits()) + 1);
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

// Since the bar's maximum is rounded up, multiplying back can overshoot: 1666666667 steps of 3
// rows give 5000000001, which is cut to last = 5000000000.
std::uint64_t HexView::firstShownRow() const {
    const std::uint64_t rows = rowCount();
    const std::uint64_t shown = static_cast<std::uint64_t>(visibleRows());
    const std::uint64_t last = rows > shown ? rows - shown : 0;
    return std::min(last, static_cast<std::uint64_t>(verticalScrollBar()->value()) * m_rowScale);
}

// Rounds down to a whole step, so with a scale above 1 the view may start slightly before the
// requested row.
void HexView::setFirstRow(std::uint64_t row) {
    verticalScrollBar()->setValue(static_cast<int>(row / m_rowScale));
}

// row must be below rowCount(), or size() - offset wraps around. Formatting with offset 0 yields
// exactly 8 digits, which are then replaced by the real offset padded to offsetDigits(), so that
// all rows line up. The line feed is dropped.
QString HexView::rowText(std::uint64_t row) const {
    const std::uint64_t offset = row * kDumpRowBytes;
    const std::uint64_t count = std::min<std::uint64_t>(kDumpRowBytes, size() - offset);
    std::string line;
    appendDumpRow(line, 0, m_source->data() + offset, count);
    line.pop_back();
    line.replace(0, 8, fmt::format("{:0{}x}", offset, offsetDigits()));
    return QString::fromLatin1(line);
}

QStringList HexView::shownRows() const {
    QStringList rows;
    const std::uint64_t first = firstShownRow();
    const std::uint64_t end =
        std::min(rowCount(), first + static_cast<std::uint64_t>(visibleRows()) + 1);
    for (std::uint64_t r = first; r < end; ++r) {
        rows << rowText(r);
    }
    return rows;
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.lineSpacing();
    const int cw = metrics.horizontalAdvance(QLatin1Char('0'));
    const int x0 = 4 - horizontalScrollBar()->value();
    const int digits = offsetDigits();
    const std::uint64_t first = firstShownRow();
    const std::uint64_t end =
        std::min(rowCount(), first + static_cast<std::uint64_t>(visibleRows()) + 1);
    const QColor selection = palette().color(QPalette::Highlight);
    const QColor selectedText = palette().color(QPalette::HighlightedText);
    const std::uint64_t selEnd = m_selStart + m_selLength;
    for (std::uint64_t r = first; r < end; ++r) {
        const int y = static_cast<int>(r - first) * line;
        const QString text = rowText(r);
        // The whole row is drawn in the normal colour first; selected bytes are then painted over
        // it, once in hex and once as text.
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(x0, y + metrics.ascent(), text);
        const std::uint64_t rowStart = r * kDumpRowBytes;
        // Clips the selection to this row. For a row outside it, from is not below to and the loop
        // does nothing.
        const std::uint64_t from = std::max(rowStart, m_selStart);
        const std::uint64_t to = std::min(rowStart + kDumpRowBytes, selEnd);
        for (std::uint64_t b = from; b < to && b < size(); ++b) {
            const std::uint64_t k = b - rowStart;
            for (const auto& [column, width] :
                 {std::pair{hexColumn(digits, k), 2}, std::pair{textColumn(digits, k), 1}}) {
                const QRect cell(x0 + column * cw, y, width * cw, line);
                painter.fillRect(cell, selection);
                painter.setPen(selectedText);
                painter.drawText(cell.x(), y + metrics.ascent(), text.mid(column, width));
            }
        }
    }
}

void HexView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

// Returns -1 only when there are no bytes. A position beside the columns goes to the nearest byte
// of its row, and one below the last row goes to the last byte, so a drag may leave the dump.
std::int64_t HexView::byteAt(const QPoint& pos) const {
    if (size() == 0) {
        return -1;
    }
    const QFontMetrics metrics = fontMetrics();
    const int cw = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    const std::uint64_t row =
        firstShownRow() +
        static_cast<std::uint64_t>(std::max(0, pos.y()) / std::max(1, metrics.lineSpacing()));
    const int column = (pos.x() - 4 + horizontalScrollBar()->value()) / cw;
    const int digits = offsetDigits();
    std::uint64_t k = 0;
    if (column >= textColumn(digits, 0)) {
        k = static_cast<std::uint64_t>(std::min(15, column - textColumn(digits, 0)));
    } else {
        int rel = std::max(0, column - hexColumn(digits, 0));
        // From byte 8 on, cells sit one column further right. Column 28 becomes 27 and gives byte
        // 9; the gap itself, 24, stays 24 and gives byte 8.
        if (rel >= 24) {
            rel = std::max(24, rel - 1);
        }
        k = static_cast<std::uint64_t>(std::min(15, rel / 3));
    }
    return static_cast<std::int64_t>(std::min(row * kDumpRowBytes + k, size() - 1));
}

void HexView::mousePressEvent(QMouseEvent* event) {
    const std::int64_t at = byteAt(event->position().toPoint());
    if (at < 0 || event->button() != Qt::LeftButton) {
        return;
    }
    // Shift keeps the anchor and stretches the existing selection from it. With the anchor at
    // 0x20, a Shift click on 0x1c selects 5 bytes starting at 0x1c, as both ends are included.
    if (!(event->modifiers() & Qt::ShiftModifier) || m_selLength == 0) {
        m_anchor = static_cast<std::uint64_t>(at);
    }
    const std::uint64_t b = static_cast<std::uint64_t>(at);
    select(std::min(m_anchor, b), std::max(m_anchor, b) - std::min(m_anchor, b) + 1);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const std::int64_t at = byteAt(event->position().toPoint());
    if (at < 0) {
        return;
    }
    const std::uint64_t b = static_cast<std::uint64_t>(at);
    select(std::min(m_anchor, b), std::max(m_anchor, b) - std::min(m_anchor, b) + 1);
}

void HexView::keyPressEvent(QKeyEvent* event) {
    // With nothing selected the key goes on to the base class, so the clipboard is not overwritten
    // with empty text.
    if (event->matches(QKeySequence::Copy) && m_selLength > 0) {
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(bytesToHex(selectedBytes(), HexGrouping::Bytes, false)));
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select(0, size());
        return;
    }
    if (event->key() == Qt::Key_Home && (event->modifiers() & Qt::ControlModifier)) {
        setFirstRow(0);
        return;
    }
    if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Clamps start first and then length to what remains, so the end cannot overflow or pass the data.
// The anchor is left as it is, and the callback fires even if the range stays the same.
void HexView::select(std::uint64_t start, std::uint64_t length) {
    start = std::min(start, size());
    m_selStart = start;
    m_selLength = std::min(length, size() - start);
    viewport()->update();
    if (onSelectionChanged) {
        onSelectionChanged();
    }
}

void HexView::goTo(std::uint64_t offset) {
    if (size() == 0) {
        return;
    }
    offset = std::min(offset, size() - 1);
    const std::uint64_t row = offset / kDumpRowBytes;
    const std::uint64_t first = firstShownRow();
    const std::uint64_t shown = static_cast<std::uint64_t>(visibleRows());
    // Scrolls only when the row is not among the whole rows on screen. With 30 rows shown, a jump
    // to row 100 puts row 90 at the top.
    if (row < first || row >= first + shown) {
        // The row a third of the way down, so that what precedes it shows too.
        setFirstRow(row > shown / 3 ? row - shown / 3 : 0);
    }
    // Moving the anchor lets a later Shift click extend from this byte.
    m_anchor = offset;
    select(offset, 1);
}

// Returns a copy, which stays valid after the source is replaced.
std::string HexView::selectedBytes() const {
    if (m_selLength == 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(m_source->data() + m_selStart), m_selLength);
}

} // namespace ambertrove
