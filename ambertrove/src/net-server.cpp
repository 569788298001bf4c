#include "net-server.hpp"

#include "gui-thread.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <memory>
#include <mutex>

namespace ambertrove {
namespace {

// A log keeps this many of its newest lines; the older ones are replaced by one note line.
constexpr int kKeptLines = 100'000;
// A flood of lines reaches the widget at most this often; a quiet server's line shows at once.
constexpr int kBatchMs = 250;

QString droppedNote(qint64 dropped) {
    return QStringLiteral("[%1 older lines dropped]").arg(dropped);
}

// The text that server threads have appended and the GUI thread has not yet put in.
struct PendingLog {
    std::mutex mutex;
    QString text;
    bool scheduled = false; // a flush is on its way
};

// Puts the text that server threads append into the log in batches.
class LogBatcher : public QObject {
public:
    static constexpr char kName[] = "ambertroveLogBatcher";

    explicit LogBatcher(QPlainTextEdit* log)
        : QObject(log), m_log(log), m_pending(std::make_shared<PendingLog>()) {
        setObjectName(kName);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &LogBatcher::flush);
    }

    const std::shared_ptr<PendingLog>& pending() const { return m_pending; }

    // A flush soon, but not sooner than kBatchMs after the last one.
    void schedule() {
        const qint64 since = m_lastFlush.isValid() ? m_lastFlush.elapsed() : kBatchMs;
        m_timer.start(static_cast<int>(std::max<qint64>(0, kBatchMs - since)));
    }

    void flush() {
        QString text;
        {
            std::lock_guard lock(m_pending->mutex);
            text.swap(m_pending->text);
            m_pending->scheduled = false;
        }
        m_lastFlush.start();
        if (!text.isEmpty()) {
            put(std::move(text));
        }
    }

private:
    void put(QString text) {
        QTextDocument* doc = m_log->document();
        if (!m_note.isEmpty() && doc->firstBlock().text() != m_note) {
            m_dropped = 0; // the page cleared or replaced the log
            m_note.clear();
        }
        qint64 dropped = trimBatch(text);

        // Follow new lines while the view is at the end; leave it where the user scrolled.
        QScrollBar* bar = m_log->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        // Blocks past the kept lines (plus the note and the unfinished last line) go.
        const int noteBlocks = m_note.isEmpty() ? 0 : 1;
        const int excess = doc->blockCount() - noteBlocks - 1 - kKeptLines;
        if (excess > 0) {
            QTextCursor top(doc->findBlockByNumber(noteBlocks));
            top.setPosition(doc->findBlockByNumber(noteBlocks + excess).position(),
                            QTextCursor::KeepAnchor);
            top.removeSelectedText();
            dropped += excess;
        }
        if (dropped > 0) {
            m_dropped += dropped;
            const QString note = droppedNote(m_dropped);
            QTextCursor head(doc);
            if (m_note.isEmpty()) {
                head.insertText(note + u'\n');
            } else {
                head.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                head.insertText(note);
            }
            m_note = note;
        }
        cursor.endEditBlock();
        if (atEnd) {
            bar->setValue(bar->maximum());
        }
    }

    // A batch longer than the kept lines loses its oldest lines before it is put in.
    qint64 trimBatch(QString& text) const {
        qint64 lines = 0;
        for (qsizetype i = text.size() - 1; i >= 0; --i) {
            if (text[i] == u'\n' && ++lines > kKeptLines) {
                qint64 dropped = 1;
                for (qsizetype j = 0; j < i; ++j) {
                    dropped += text[j] == u'\n' ? 1 : 0;
                }
                text.remove(0, i + 1);
                return dropped;
            }
        }
        return 0;
    }

    QPlainTextEdit* m_log;
    QTimer m_timer;
    QElapsedTimer m_lastFlush;
    qint64 m_dropped = 0;
    QString m_note; // the note line as last written, empty before any line was dropped

    std::shared_ptr<PendingLog> m_pending;
};

} // namespace

std::function<void(const std::string&)> appendToLog(QPlainTextEdit* log) {
    // Made on the GUI thread, where the page builds the callback.
    auto* batcher = log->findChild<LogBatcher*>(LogBatcher::kName, Qt::FindDirectChildrenOnly);
    if (batcher == nullptr) {
        batcher = new LogBatcher(log);
    }
    // The batcher is only touched on the GUI thread; server threads share the pending text.
    QPointer<LogBatcher> target(batcher);
    return [target, pending = batcher->pending()](const std::string& text) {
        const QCoreApplication* app = QCoreApplication::instance();
        const bool onGui = app == nullptr || QThread::currentThread() == app->thread();
        bool post = false;
        {
            std::lock_guard lock(pending->mutex);
            pending->text += QString::fromUtf8(text.data(), qsizetype(text.size()));
            post = !pending->scheduled;
            pending->scheduled = true;
        }
        if (onGui) {
            // The page's own lines keep their place among its other changes.
            if (!target.isNull()) {
                target->flush();
            }
        } else if (post) {
            runOnGui([target] {
                if (!target.isNull()) {
                    target->schedule();
                }
            });
        }
    };
}

LogCallback logCallbackFor(QPlainTextEdit* log) {
    return [append = appendToLog(log)](const std::string& line) { append(line + "\n"); };
}

} // namespace ambertrove
