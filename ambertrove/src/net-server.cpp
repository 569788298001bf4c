#include "net-server.hpp"

#include "gui-thread.hpp"
#include "log-view.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>

namespace ambertrove {
namespace {

// A flood of lines reaches the widget at most this often; a quiet server's line shows at once.
constexpr int kBatchMs = 250;

// The text that server threads have appended and the GUI thread has not yet put in.
struct PendingLog {
    std::mutex mutex;
    std::string text;       // UTF-8, as the servers write it
    bool scheduled = false; // a flush is on its way
};

// Puts the text that server threads append into the log in batches.
class LogBatcher : public QObject {
public:
    static constexpr char kName[] = "ambertroveLogBatcher";

    explicit LogBatcher(LogView* log)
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
        std::string text;
        {
            std::lock_guard lock(m_pending->mutex);
            text.swap(m_pending->text);
            m_pending->scheduled = false;
        }
        m_lastFlush.start();
        m_log->appendText(text);
    }

private:
    LogView* m_log;
    QTimer m_timer;
    QElapsedTimer m_lastFlush;
    std::shared_ptr<PendingLog> m_pending;
};

} // namespace

std::function<void(const std::string&)> appendToLog(LogView* log) {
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
            pending->text += text;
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

LogCallback logCallbackFor(LogView* log) {
    return [append = appendToLog(log)](const std::string& line) { append(line + "\n"); };
}

} // namespace ambertrove
