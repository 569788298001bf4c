#pragma once
// The read-only log of the server pages. A busy server writes hundreds of thousands of lines, so
// the view keeps each line once, as UTF-8 in a ring of the newest lines, and lays out only the
// rows that show. Older lines give way to one first row "[N older lines dropped]".
//
// Text can be selected with the mouse (Shift+click extends, a double click takes a word) or with
// Ctrl+A, and copied with Ctrl+C or the context menu. Tab moves focus on, as from any read-only
// output. The view follows new lines while it shows the end and stays put otherwise.
#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // How many of the newest complete lines are kept.
    static constexpr std::size_t kKeptLines = 100'000;

    explicit LogView(const QString& placeholder = {}, QWidget* parent = nullptr);

    QString placeholderText() const { return m_placeholder; }
    void setPlaceholderText(const QString& text);
    // Makes the view at least tall enough for the given number of rows in its font.
    void setMinimumRows(int rows);

    // Appends text exactly as given (UTF-8, no line break added): each "\n" ends a line.
    void appendText(std::string_view utf8);
    // Replaces the whole log; the count of dropped lines starts afresh.
    void setPlainText(const QString& text);
    void clear();

    // The whole log as text, the dropped-lines row included; rows are joined by "\n".
    QString toPlainText() const;
    // Rows shown: the dropped-lines row (if any), the kept lines and the unfinished last line
    // (empty after a final "\n").
    qsizetype rowCount() const;
    QString rowText(qsizetype row) const;
    // Lines given way to newer ones since the log was last cleared or replaced.
    qint64 droppedLines() const { return m_dropped; }

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    // Puts the selected text on the clipboard.
    void copy() const;

Q_SIGNALS:
    // The text changed (once per append, clear or replacement).
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A place in the text: a line by its number since the last clear (kNoteLine for the
    // dropped-lines row) and a column in UTF-16 units of that line.
    struct Position {
        qint64 line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position&) const = default;
    };
    static constexpr qint64 kNoteLine = -1;

    const std::string& line(std::size_t index) const;
    std::string& line(std::size_t index);
    void insert(std::string_view utf8);
    void pushLine();
    int noteRows() const { return m_dropped > 0 ? 1 : 0; }
    qint64 rowLine(qsizetype row) const;
    qsizetype lineRow(qint64 line) const;
    Position clamped(Position p) const;
    QString textBetween(Position from, Position to) const;
    std::pair<Position, Position> selection() const;

    int rowHeight() const;
    int visibleRows() const;
    // How many leading characters of a row can show at the current horizontal scroll.
    qsizetype shownPrefix(qsizetype length) const;
    Position positionAt(const QPoint& point) const;
    void updateScrollBars();
    void autoScroll();
    void resetText();

    std::vector<std::string> m_ring; // grows to kKeptLines + 1 slots, then wraps
    std::size_t m_head = 0;          // slot of the oldest kept line
    std::size_t m_count = 0;         // kept lines, the unfinished last one included
    qint64 m_dropped = 0;
    std::size_t m_widestLine = 0; // bytes of the longest line since the last clear

    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    QPoint m_lastMouse;
    QTimer m_scrollTimer;

    QString m_placeholder;
};

} // namespace ambertrove
