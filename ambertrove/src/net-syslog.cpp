/*
 * Builds the syslog receiver's page: an address entry, a toggle and a log. Starting tries to bind
 * the typed address; a failure puts the error text in the log, and success gives the toggle the
 * function that closes the socket.
 */
#include "net-syslog.hpp"

#include "log-view.hpp"
#include "net-syslog-server.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace ambertrove {

QWidget* syslogScreen(App&, QMainWindow*) {
    auto* address = lineEntry("Listen address");
    // Linux usually reserves ports below 1024 for privileged programs, so binding 514 can fail.
    address->setText("0.0.0.0:514");
    auto* log = new LogView("Log will appear here");
    log->setMinimumRows(15);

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

    return border(border(nullptr, nullptr, nullptr, serve, address), nullptr, nullptr, nullptr,
                  log);
}

} // namespace ambertrove
