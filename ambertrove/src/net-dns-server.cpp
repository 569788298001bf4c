#include "net-dns-server.hpp"

#include "log-view.hpp"
#include "net-dns-server-run.hpp"
#include "prefs.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QMainWindow>

namespace ambertrove {
namespace {

constexpr auto kBlockListKey = "dnsBlockList";

} // namespace

QWidget* dnssScreen(App& app, QMainWindow* window) {
    auto* blockList = lineEntry("Block list file path");
    if (app.prefs != nullptr) {
        blockList->setText(QString::fromStdString(app.prefs->string(kBlockListKey)));
    }
    auto* listen = lineEntry("Listen address");
    listen->setText("0.0.0.0:5300");
    auto* upstream = lineEntry("Upstream server");
    upstream->setText("8.8.8.8:53");
    auto* log = new LogView("Log will appear here\n"
                            "\n"
                            "Using dig to test:\n"
                            "dig @127.0.0.1 -p5300 example.com. a\n"
                            "dig @127.0.0.1 -p5300 +tcp example.com. aaaa\n");
    log->setMinimumRows(15);

    auto* browse = browseButton(blockList, window, app.prefs, kBlockListKey);

    // A start where neither server runs returns no stop function: the page stays stopped, with
    // the reasons in the log. When one of the two runs, "Stop" later names the other.
    auto* serve = new ServerToggle("Serve", {blockList, browse, listen, upstream}, [=] {
        log->clear();
        return runDnsServer(blockList->text().toStdString(), listen->text().toStdString(),
                            upstream->text().toStdString(), logCallbackFor(log));
    });

    QWidget* top = vbox({border(nullptr, nullptr, nullptr, browse, blockList),
                         equalColumns({listen, upstream, serve})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
