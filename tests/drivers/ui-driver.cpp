// Loaded into the real executable with LD_PRELOAD by tests that act in its window as a user
// would. With AMBERTROVE_DRIVE_CHECKSUM=<path> it waits for the checksum page, types the path,
// presses "Start", and once "Cancel" is usable writes "driver: checksum running" to standard
// error, so the test knows a run is going on.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace {

template <typename T> T* findWidget(const QString& text) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* found = qobject_cast<T*>(w)) {
            if constexpr (std::is_same_v<T, QLineEdit>) {
                if (found->placeholderText() == text) {
                    return found;
                }
            } else if (found->text() == text) {
                return found;
            }
        }
    }
    return nullptr;
}

void driveChecksum() {
    const char* path = std::getenv("AMBERTROVE_DRIVE_CHECKSUM");
    if (path == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, path, started = false]() mutable {
        auto* entry = findWidget<QLineEdit>("Enter file or directory path to checksum");
        auto* start = findWidget<QPushButton>("Start");
        auto* cancel = findWidget<QPushButton>("Cancel");
        if (entry == nullptr || start == nullptr || cancel == nullptr) {
            return; // the page is not built yet
        }
        if (!started) {
            entry->setText(QString::fromLocal8Bit(path));
            start->click();
            started = true;
        }
        if (cancel->isEnabled()) {
            std::fputs("driver: checksum running\n", stderr);
            std::fflush(stderr);
            timer->stop();
        }
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(driveChecksum)
