#include "net-http-server.hpp"

#include "gui-thread.hpp"
#include "log-view.hpp"
#include "net-http-server-run.hpp"
#include "widgets.hpp"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

namespace ambertrove {
namespace {

constexpr auto kDirKey = "httpServerDir";
constexpr auto kShutdownLimit = std::chrono::seconds(2);

} // namespace

QWidget* httpServerScreen(App& app, QMainWindow* window) {
    auto* directory = lineEntry("Enter directory path to serve");
    if (app.prefs != nullptr) {
        directory->setText(QString::fromStdString(app.prefs->string(kDirKey)));
    }
    auto* host = lineEntry();
    host->setText("0.0.0.0");
    auto* port = lineEntry();
    port->setText("8080");
    auto* log = new LogView("Log will appear here");
    log->setMinimumRows(15);

    auto* browse = browseButton(directory, window, app.prefs, kDirKey, true);

    // The current server record and its start's number: a server that ends after a newer one
    // has started must leave the page alone. Touched on the GUI thread only.
    struct State {
        std::shared_ptr<HttpServer> Server;
        unsigned Generation = 0;
    };
    auto state = std::make_shared<State>();
    auto toggleRef = std::make_shared<QPointer<ServerToggle>>();

    auto* serve = new ServerToggle("Serve", {directory, browse, host, port}, [=]() -> StopFunction {
        if (directory->text().isEmpty()) {
            std::error_code ec;
            const auto current = std::filesystem::current_path(ec);
            if (ec) {
                log->setPlainText(QString::fromStdString(ec.message()));
                return nullptr;
            }
            directory->setText(QString::fromStdString(current.string()));
        }
        log->setPlainText("Serving " + directory->text() + " on port " + port->text() + "\n");
        auto server = std::make_shared<HttpServer>(
            host->text().toStdString() + ":" + port->text().toStdString(),
            directory->text().toStdString(), logCallbackFor(log));
        const unsigned generation = ++state->Generation;
        state->Server = server;
        // Serving ends with "http: Server closed" after a stop, or at once with the network
        // error (a port in use): the page then shows "Serve" again by itself.
        // A server stopped just before a new start must not write into the new log.
        auto ended = [append = appendToLog(log), toggleRef, state,
                      generation](const std::string& reason) {
            runOnGui([append, reason, toggleRef, state, generation] {
                if (!toggleRef->isNull() && state->Generation == generation) {
                    append(reason);
                    (*toggleRef)->serverEnded();
                }
            });
        };
        startBackground([server, ended] { server->serve(ended); });
        return [server] {
            server->shutdown(kShutdownLimit, [](const std::string& error) {
                if (!error.empty()) {
                    std::cout << "Server shutdown error: " << error << std::endl;
                }
            });
        };
    });
    *toggleRef = serve;

    QWidget* top = vbox(
        {border(nullptr, nullptr, nullptr, browse, directory), equalColumns({host, port, serve})});
    return border(top, nullptr, nullptr, nullptr, log);
}

} // namespace ambertrove
