#pragma once
// The dump view of the hex tool: rows of the canonical dump drawn only for what is on screen,
// over bytes in memory or a file mapped into memory, so that a file of gigabytes opens at once.
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ambertrove {

// Bytes the view shows; shared with background searches, which keep it alive.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual const unsigned char* data() const = 0;
    virtual std::uint64_t size() const = 0;
};

// A file opened for the view: mapped, never read whole.
std::expected<std::shared_ptr<const ByteSource>, std::string> mapFile(const QString& path);
std::shared_ptr<const ByteSource> memoryBytes(QByteArray bytes);

// The first offset at or after from where needle occurs, or -1.
std::int64_t findBytes(const ByteSource& source, std::string_view needle, std::uint64_t from);

class HexView : public QAbstractScrollArea {
public:
    explicit HexView(QWidget* parent = nullptr);

    void setSource(std::shared_ptr<const ByteSource> source);
    std::shared_ptr<const ByteSource> source() const { return m_source; }
    std::uint64_t size() const;

    // Scrolls the byte at offset into view and selects it.
    void goTo(std::uint64_t offset);
    void select(std::uint64_t start, std::uint64_t length);
    std::uint64_t selectionStart() const { return m_selStart; }
    std::uint64_t selectionLength() const { return m_selLength; }
    std::string selectedBytes() const;

    // The rows on screen as they are drawn (without line feeds), for what the user sees.
    QStringList shownRows() const;
    std::uint64_t firstShownRow() const;

    // Called after every change of the selection.
    std::function<void()> onSelectionChanged;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::uint64_t rowCount() const;
    int visibleRows() const;
    int offsetDigits() const;
    QString rowText(std::uint64_t row) const;
    std::int64_t byteAt(const QPoint& pos) const;
    void updateScrollBars();
    void setFirstRow(std::uint64_t row);

    std::shared_ptr<const ByteSource> m_source;
    std::uint64_t m_rowScale = 1; // rows per scroll-bar step, for files past the bar's range
    std::uint64_t m_selStart = 0;
    std::uint64_t m_selLength = 0;
    std::uint64_t m_anchor = 0;
};

} // namespace ambertrove
