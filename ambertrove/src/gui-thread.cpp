#include "gui-thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <mutex>

namespace ambertrove {

namespace {

std::atomic<bool> quitting = false;

// Never destroyed: it is drained at quit, before static destruction begins.
QThreadPool& backgroundPool() {
    static auto* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

void drainAtQuit() {
    static std::once_flag once;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    std::call_once(once, [app] {
        QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
            quitting = true;
            backgroundPool().clear();
            backgroundPool().waitForDone(1000);
        });
    });
}

} // namespace

void runOnGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Events posted from one thread to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void startBackground(std::function<void()> task) {
    drainAtQuit();
    backgroundPool().start(std::move(task));
}

bool backgroundQuitting() { return quitting.load(std::memory_order_relaxed); }

} // namespace ambertrove
