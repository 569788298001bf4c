#include "gui-thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ambertrove {

void runOnGui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Events posted from one thread to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace ambertrove
