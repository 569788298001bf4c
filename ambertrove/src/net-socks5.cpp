#include "net-socks5.hpp"

#include "net-socks5-server.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <utility>

namespace ambertrove {
namespace {

constexpr auto blockListKey = "socksBlockList";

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

QWidget* socksScreen(App& app, QMainWindow* window) {
    auto* blockList = lineEntry("Block list file path");
    if (app.prefs != nullptr) {
        blockList->setText(QString::fromStdString(app.prefs->string(blockListKey)));
    }
    auto* host = lineEntry();
    host->setText("0.0.0.0");
    auto* port = lineEntry();
    port->setText("1080");
    auto* log = multiLineEntry("Log will appear here");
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

    // Set while the server runs (a failed start too: its stop function does nothing).
    auto stop = std::make_shared<StopFunction>();
    auto* start = new QPushButton("Start");
    QObject::connect(start, &QPushButton::clicked, start, [=] {
        const bool starting = !*stop;
        if (starting) {
            log->clear();
            *stop = runSocksServer(blockList->text().toStdString(), host->text().toStdString(),
                                   port->text().toStdString(), logCallbackFor(log));
        } else {
            std::exchange(*stop, nullptr)();
        }
        start->setText(starting ? "Stop" : "Start");
        for (QWidget* input : {static_cast<QWidget*>(blockList), static_cast<QWidget*>(browse),
                               static_cast<QWidget*>(host), static_cast<QWidget*>(port)}) {
            input->setEnabled(!starting);
        }
    });

    QWidget* top = vbox(
        {border(nullptr, nullptr, nullptr, browse, blockList), equalColumns({host, port, start})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
