#include "net-http-server.hpp"

#include "gui-thread.hpp"
#include "net-http-server-run.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

namespace ambertrove {
namespace {

constexpr auto dirKey = "httpServerDir";
constexpr auto shutdownLimit = std::chrono::seconds(2);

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

QWidget* httpServerScreen(App& app, QMainWindow* window) {
    auto* directory = lineEntry("Enter directory path to serve");
    if (app.prefs != nullptr) {
        directory->setText(QString::fromStdString(app.prefs->string(dirKey)));
    }
    auto* host = lineEntry();
    host->setText("0.0.0.0");
    auto* port = lineEntry();
    port->setText("8080");
    auto* log = multiLineEntry("Log will appear here");
    setMinimumRows(log, 15);

    auto* browse = button("Browse", [&app, window, directory] {
        const QString chosen = QFileDialog::getExistingDirectory(window);
        if (chosen.isEmpty()) {
            return;
        }
        const std::string path = pathFromLocation(chosen.toStdString());
        directory->setText(QString::fromStdString(path));
        if (app.prefs != nullptr) {
            app.prefs->setString(dirKey, path);
        }
    });

    auto* serve = new QPushButton("Serve");
    // The running flag and the current server record; touched on the GUI thread only.
    struct State {
        bool Running = false;
        std::shared_ptr<HttpServer> Server;
    };
    auto state = std::make_shared<State>();
    const QList<QWidget*> inputs = {directory, browse, host, port};

    QObject::connect(serve, &QPushButton::clicked, serve, [=] {
        if (state->Running) {
            // The serving task puts the page back when the server has ended.
            state->Server->shutdown(shutdownLimit, [](const std::string& error) {
                if (!error.empty()) {
                    std::cout << "Server shutdown error: " << error << std::endl;
                }
            });
            return;
        }
        if (directory->text().isEmpty()) {
            std::error_code ec;
            const auto current = std::filesystem::current_path(ec);
            if (ec) {
                log->setPlainText(QString::fromStdString(ec.message()));
                return;
            }
            directory->setText(QString::fromStdString(current.string()));
        }
        state->Running = true;
        log->setPlainText("Serving " + directory->text() + " on port " + port->text() + "\n");
        auto server = std::make_shared<HttpServer>(
            host->text().toStdString() + ":" + port->text().toStdString(),
            directory->text().toStdString(), logCallbackFor(log));
        state->Server = server;
        QPointer<QPushButton> guard(serve);
        auto ended = [append = appendToLog(log), guard, state, inputs](const std::string& reason) {
            append(reason);
            runOnGui([guard, state, inputs] {
                if (guard.isNull()) {
                    return;
                }
                state->Running = false;
                guard->setText("Serve");
                for (QWidget* input : inputs) {
                    input->setEnabled(true);
                }
            });
        };
        startBackground([server, ended] { server->serve(ended); });
        serve->setText("Stop");
        for (QWidget* input : inputs) {
            input->setEnabled(false);
        }
    });

    QWidget* top = vbox(
        {border(nullptr, nullptr, nullptr, browse, directory), equalColumns({host, port, serve})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
