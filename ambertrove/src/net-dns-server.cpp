#include "net-dns-server.hpp"

#include "net-dns-server-run.hpp"
#include "prefs.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <utility>

namespace ambertrove {
namespace {

constexpr auto blockListKey = "dnsBlockList";

QWidget* equalColumns(std::initializer_list<QWidget*> items) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    for (QWidget* item : items) {
        grid->addWidget(item, 0, column);
        grid->setColumnStretch(column, 1);
        ++column;
    }
    return holder;
}

} // namespace

QWidget* dnssScreen(App& app, QMainWindow* window) {
    auto* blockList = lineEntry("Block list file path");
    if (app.prefs != nullptr) {
        blockList->setText(QString::fromStdString(app.prefs->string(blockListKey)));
    }
    auto* listen = lineEntry("Listen address");
    listen->setText("0.0.0.0:5300");
    auto* upstream = lineEntry("Upstream server");
    upstream->setText("8.8.8.8:53");
    auto* log = multiLineEntry("Log will appear here\n"
                               "\n"
                               "Using dig to test:\n"
                               "dig @127.0.0.1 -p5300 example.com. a\n"
                               "dig @127.0.0.1 -p5300 +tcp example.com. aaaa\n");
    setMinimumRows(log, 15);

    auto* browse = button("Browse", [&app, window, blockList] {
        const QString chosen = QFileDialog::getOpenFileName(window);
        if (chosen.isEmpty()) {
            return;
        }
        const std::string path = pathFromLocation(chosen.toStdString());
        blockList->setText(QString::fromStdString(path));
        if (app.prefs != nullptr) {
            app.prefs->setString(blockListKey, path);
        }
    });

    // Held while the server runs, a start that failed to listen included.
    auto stop = std::make_shared<StopFunction>();
    auto* serve = new QPushButton("Serve");
    QObject::connect(serve, &QPushButton::clicked, serve, [=] {
        const bool starting = !*stop;
        if (starting) {
            log->clear();
            *stop = runDnsServer(blockList->text().toStdString(), listen->text().toStdString(),
                                 upstream->text().toStdString(), logCallbackFor(log));
        } else {
            std::exchange(*stop, nullptr)();
        }
        serve->setText(starting ? "Stop" : "Serve");
        for (QWidget* input : {static_cast<QWidget*>(blockList), static_cast<QWidget*>(browse),
                               static_cast<QWidget*>(listen), static_cast<QWidget*>(upstream)}) {
            input->setEnabled(!starting);
        }
    });

    QWidget* top = vbox({border(nullptr, nullptr, nullptr, browse, blockList),
                         equalColumns({listen, upstream, serve})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
