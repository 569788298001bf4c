/*
 * Serves a directory over HTTP in the foreground until a signal arrives or the server ends by
 * itself. The run callback blocks the termination signals, starts an HttpServer and then waits in
 * waitForTerminateSignal(). The server reports its end through a callback that fills a
 * mutex-guarded Ending, which the waiting side polls. After a signal it asks for a shutdown, waits
 * a bounded time for both callbacks and writes the closing line.
 */
#include "cli-http-server.hpp"

#include "cli-args.hpp"
#include "cli-server.hpp"
#include "net-http-server-run.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace ambertrove {

ToolCommand httpServerCommand() {
    ToolCommand command;
    command.id = "http-server";
    command.usage = R"usage(Usage: ambertrove http-server [--listen ADDR] [--root DIR]
Serves the files below a directory over HTTP as the HTTP server page's "Serve" does, in the
foreground.

Options:
  -l, --listen ADDR   host:port to listen on (default 0.0.0.0:8080, as on the page)
  -r, --root DIR      the directory to serve (default the current directory)
      --help          show this help

Writes the page's log lines ("Serving DIR on port PORT", one line per request) to standard
output as they happen. SIGINT or SIGTERM stops the server cleanly (status 0), letting
requests in progress finish. When it cannot listen the error goes to standard error and the
status is 1.

Example:
  ambertrove http-server --listen 127.0.0.1:8000 --root ./site
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"listen", 'l', true}, {"root", 'r', true}});
        if (!parsed) {
            return usageError("http-server", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("http-server",
                              "unexpected argument '" + parsed->positional.front() + "'");
        }
        const std::string listen = parsed->value("listen").value_or("0.0.0.0:8080");
        std::string root = parsed->value("root").value_or("");
        // An empty --root counts as absent. The error_code overload reports a missing working
        // directory as a normal failure instead of throwing.
        if (root.empty()) {
            std::error_code ec;
            root = std::filesystem::current_path(ec).string();
            if (ec) {
                return workFailed("http-server", ec.message());
            }
        }
        // The last colon is taken because an IPv6 host has colons of its own: "[::1]:8000" gives
        // "8000". Without a colon the whole text is shown. The port is used only in the log line;
        // the server gets the full address.
        const auto colon = listen.rfind(':');
        const std::string port = colon == std::string::npos ? listen : listen.substr(colon + 1);

        // Must come before the server is created: a new thread inherits the signal mask of its
        // creator, so a later call would leave threads started earlier open to the signals.
        blockTerminateSignals();
        ServerOutput out;
        out.write("Serving " + root + " on port " + port + "\n");
        // Ended and Reason change together under Mutex, so whoever sees Ended as true also finds
        // the matching Reason.
        struct Ending {
            std::mutex Mutex;
            bool Ended = false;
            std::string Reason;
        };
        // Shared with the serve callback, which keeps its own reference, so a late call still
        // finds the object after this function has returned.
        auto ending = std::make_shared<Ending>();
        auto server = std::make_shared<HttpServer>(listen, root, out.lineCallback());
        server->serve([ending](const std::string& reason) {
            std::lock_guard lock(ending->Mutex);
            ending->Ended = true;
            ending->Reason = reason;
        });
        // Takes and releases the lock itself. It must not be called with Mutex held, since
        // std::mutex cannot be locked twice by one thread.
        const auto ended = [ending] {
            std::lock_guard lock(ending->Mutex);
            return ending->Ended;
        };
        // Catches a server that ended during start-up, such as a failed listen, before started()
        // is called.
        if (ended()) {
            std::lock_guard lock(ending->Mutex);
            return workFailed("http-server", ending->Reason);
        }
        out.started();
        // A false result is treated as the server having ended without a signal, so its reason
        // becomes the error and the status is 1.
        if (!waitForTerminateSignal(ended)) {
            std::lock_guard lock(ending->Mutex);
            return workFailed("http-server", ending->Reason);
        }
        // Held by shared_ptr because the shutdown callback may run after the wait below has given
        // up.
        auto done = std::make_shared<std::atomic<bool>>(false);
        server->shutdown(std::chrono::seconds(5),
                         [done, write = out.textCallback()](const std::string& error) {
                             if (!error.empty()) {
                                 write("Server shutdown error: " + error + "\n");
                             }
                             *done = true;
                         });
        // Bounded: the shutdown closes what is still open when its limit runs out.
        for (int i = 0; i < 100 && !(*done && ended()); ++i) {
            // At most 100 rounds of 100 ms, about 10 s, which is twice the 5 s given to the
            // shutdown. Both flags are awaited: done for the shutdown's report, ended() for the
            // reason printed next.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        {
            std::lock_guard lock(ending->Mutex);
            // Falls back to the standard closing text if the serve callback has not delivered a
            // reason in time.
            out.write((ending->Ended ? ending->Reason : std::string(kServerClosedText)) + "\n");
        }
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
