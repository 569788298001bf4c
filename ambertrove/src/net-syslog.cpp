#include "net-syslog.hpp"

#include "net-syslog-server.hpp"
#include "widgets.hpp"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <utility>

namespace ambertrove {

QWidget* syslogScreen(App&, QMainWindow*) {
    auto* address = lineEntry("Listen address");
    address->setText("0.0.0.0:514");
    auto* log = multiLineEntry("Log will appear here");
    setMinimumRows(log, 15);

    auto* serve = new ServerToggle("Serve", {address}, [=]() -> StopFunction {
        auto started = startSyslogReceiver(address->text().toStdString(), appendToLog(log));
        if (!started) {
            log->setPlainText(QString::fromStdString(started.error()));
            return {};
        }
        // Lines of the receive task are queued behind this handler, so none is cleared away.
        log->clear();
        return std::move(*started);
    });
    QObject::connect(address, &QLineEdit::returnPressed, serve, &QPushButton::click);

    return border(border(nullptr, nullptr, nullptr, serve, address), nullptr, nullptr, nullptr,
                  log);
}

} // namespace ambertrove
