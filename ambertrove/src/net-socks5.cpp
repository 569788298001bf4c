/*
 * Builds the page that runs the SOCKS5 server: entries for block list file, host and port, a
 * toggle and a log. Starting clears the log and passes the texts the entries hold at that moment
 * to runSocksServer, so later edits count only at the next start. The toggle receives what that
 * call returns, the function that stops the server.
 */
#include "net-socks5.hpp"

#include "log-view.hpp"
#include "net-socks5-server.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QMainWindow>

namespace ambertrove {
namespace {

constexpr auto kBlockListKey = "socksBlockList";

} // namespace

QWidget* socksScreen(App& app, QMainWindow* window) {
    auto* blockList = lineEntry("Block list file path");
    // Without a preference store the entry stays as lineEntry made it.
    if (app.prefs != nullptr) {
        blockList->setText(QString::fromStdString(app.prefs->string(kBlockListKey)));
    }
    auto* host = lineEntry();
    host->setText("0.0.0.0");
    auto* port = lineEntry();
    port->setText("1080");
    auto* log = new LogView("Log will appear here");
    log->setMinimumRows(15);

    auto* browse = browseButton(blockList, window, app.prefs, kBlockListKey);

    // A start that could not listen returns no stop function: the page stays stopped.
    auto* start = new ServerToggle("Start", {blockList, browse, host, port}, [=] {
        log->clear();
        return runSocksServer(blockList->text().toStdString(), host->text().toStdString(),
                              port->text().toStdString(), logCallbackFor(log));
    });

    QWidget* top = vbox(
        {border(nullptr, nullptr, nullptr, browse, blockList), equalColumns({host, port, start})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
