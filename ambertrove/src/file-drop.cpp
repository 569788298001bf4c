/*
 * Lets a page take files dragged from a file manager. An event filter on the page and its input
 * widgets turns a drop into a list of local paths and passes it to a callback. loadTextOnDrop
 * builds on this: its callback reads the file on the background pool, then either fills the entry
 * or reports the reason on the GUI thread.
 */
#include "file-drop.hpp"

#include "gui-thread.hpp"
#include "large-text.hpp"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>

#include <fmt/format.h>

namespace ambertrove {
namespace {

// One filter serves the page and its watched widgets, and the page owns it as its parent.
// Returning true keeps the event from the widget; returning false leaves the widget's own handling
// in place, for instance for dragged text.
class FileDropFilter : public QObject {
public:
    FileDropFilter(QObject* parent, std::function<void(const QStringList&)> onDrop)
        : QObject(parent), m_onDrop(std::move(onDrop)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast fits both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedPaths(drag->mimeData()).isEmpty()) {
                return false;
            }
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = droppedPaths(drop->mimeData());
            if (paths.isEmpty()) {
                return false;
            }
            drop->acceptProposedAction();
            m_onDrop(paths);
            return true;
        }
        default:
            return false;
        }
    }

private:
    std::function<void(const QStringList&)> m_onDrop;
};

void watch(QWidget* widget, FileDropFilter* filter) {
    widget->setAcceptDrops(true);
    widget->installEventFilter(filter);
}

} // namespace

QStringList droppedPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) {
            // A single remote address rejects the whole drop, so a mixed drop is never taken in
            // part.
            return {};
        }
        paths << url.toLocalFile();
    }
    return paths;
}

void acceptFileDrops(QWidget* page, std::function<void(const QStringList& paths)> onDrop) {
    auto* filter = new FileDropFilter(page, std::move(onDrop));
    watch(page, filter);
    // Entries and text boxes take drops of their own (a file's address as text): theirs come
    // here first.
    for (QLineEdit* entry : page->findChildren<QLineEdit*>()) {
        watch(entry, filter);
    }
    for (QAbstractScrollArea* area : page->findChildren<QAbstractScrollArea*>()) {
        // A scroll area gets its drops on the viewport, not on itself. Viewports that do not
        // accept drops are left alone, and Qt offers the drop to the nearest ancestor that does.
        if (area->viewport()->acceptDrops()) {
            watch(area->viewport(), filter);
        }
    }
}

std::expected<QString, std::string> readDroppedText(const QStringList& paths) {
    if (paths.size() != 1) {
        return std::unexpected(
            fmt::format("Drop one file here; {} were dropped, nothing was loaded", paths.size()));
    }
    const QFileInfo info(paths.front());
    const std::string name = info.fileName().toStdString();
    if (info.isDir()) {
        return std::unexpected(fmt::format("{} is a folder: drop a text file", name));
    }
    QFile file(paths.front());
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(
            fmt::format("Cannot read {}: {}", name, file.errorString().toStdString()));
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own and may return fewer bytes, so the error state
    // tells a failed read from a short or empty file.
    if (file.error() != QFileDevice::NoError) {
        return std::unexpected(
            fmt::format("Cannot read {}: {}", name, file.errorString().toStdString()));
    }
    // Stateless: a sequence cut off at the end is an error, not something to wait for.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // A zero byte is valid UTF-8 and decodes without error, so it needs its own test to count as
    // binary data.
    if (utf8.hasError() || bytes.contains('\0')) {
        return std::unexpected(
            fmt::format("{} is not a text file (it holds binary data): nothing was loaded", name));
    }
    return text;
}

void loadTextOnDrop(QWidget* page, QPlainTextEdit* entry,
                    std::function<void(const QString& reason)> say) {
    // The guarded pointer becomes null if the entry is destroyed before or during the read. As
    // owner of the run, the entry also makes results arrive in drop order, so the last good drop
    // decides the text.
    acceptFileDrops(page, [entry = QPointer<QPlainTextEdit>(entry), say](const QStringList& paths) {
        runInBackground(
            entry.data(), [paths] { return readDroppedText(paths); },
            [entry, say](const std::expected<QString, std::string>& text) {
                // If the entry was already gone when the run started, the run had no owner and is
                // still delivered, so this test is needed.
                if (entry.isNull()) {
                    return;
                }
                if (!text) {
                    say(QString::fromStdString(text.error()));
                    return;
                }
                say({});
                setEntryText(entry, *text);
            });
    });
}

} // namespace ambertrove
