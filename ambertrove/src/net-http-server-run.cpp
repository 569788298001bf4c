#include "net-http-server-run.hpp"

#include "log.hpp"
#include "net-http-server-fds.hpp"
#include "net-http-server-session.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <optional>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

void HttpServer::Core::accepted(tcp::socket socket) {
    // The socket belongs to the context of the thread that accepted it.
    std::size_t context = 0;
    while (context + 1 < Threads->size() &&
           &socket.get_executor().context() != &Threads->context(context)) {
        ++context;
    }
    {
        std::lock_guard lock(WaitingMutex);
        if (Live >= Limits.MaxConnections) {
            Waiting.emplace_back(std::move(socket), context);
            return;
        }
        ++Live;
    }
    startSession(std::move(socket), context);
}

void HttpServer::Core::sessionEnded() {
    std::optional<std::pair<tcp::socket, std::size_t>> next;
    std::size_t left = 0;
    {
        std::lock_guard lock(WaitingMutex);
        if (!Waiting.empty() && !Stopping) {
            next.emplace(std::move(Waiting.front())); // takes over this one's place
            Waiting.pop_front();
        } else {
            left = --Live;
        }
    }
    if (next) {
        auto& [socket, context] = *next;
        const auto executor = socket.get_executor();
        asio::post(executor,
                   [core = shared_from_this(), socket = std::move(socket), context]() mutable {
                       core->startSession(std::move(socket), context);
                   });
        return;
    }
    if (left == 0 && Stopping) {
        reportShutdown("");
    }
}

void HttpServer::Core::reportShutdown(const std::string& error) {
    if (ShutdownReported.exchange(true)) {
        return;
    }
    if (Deadline != nullptr) {
        // Weak: context 0 may have ended already when the deadline has passed.
        asio::post(Threads->context(0), [weak = weak_from_this()] {
            if (const auto core = weak.lock()) {
                core->Deadline->cancel();
            }
        });
    }
    if (OnShutdown) {
        OnShutdown(error);
    }
}

HttpServer::HttpServer(std::string address, std::string root, LogCallback log,
                       HttpServerLimits limits)
    : m_core(std::make_shared<Core>()) {
    m_core->Address = std::move(address);
    m_core->Root = std::move(root);
    m_core->Log = std::move(log);
    m_core->Limits = limits;
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return m_core->Port; }

void HttpServer::serve(std::function<void(const std::string&)> onEnded) {
    // sendfile has no flag to keep a closed connection from raising SIGPIPE, which would end
    // the program: the failed call's EPIPE is all the server needs.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    prepareDescriptors();
    Core& core = *m_core;
    std::unique_lock lock(core.Mutex);
    if (core.Stopping || core.Threads != nullptr) {
        lock.unlock();
        onEnded(kServerClosedText);
        return;
    }
    core.OnEnded = [once = std::make_shared<std::once_flag>(), onEnded = std::move(onEnded)](
                       const std::string& reason) { std::call_once(*once, onEnded, reason); };
    auto fail = [&](const std::string& reason) {
        if (core.Threads != nullptr) {
            core.Threads->release();
        }
        lock.unlock();
        core.OnEnded(reason);
    };
    const auto at = parseListenAddress("tcp", core.Address);
    if (!at) {
        return fail(at.error());
    }
    core.Threads = IoThreads::start(core.Limits.Threads);
    core.Sessions.resize(core.Threads->size());
    core.Deadline = std::make_unique<asio::steady_timer>(core.Threads->context(0));
    auto opened = TcpListener::open(core.Threads, *at, core.Address);
    if (!opened) {
        return fail(opened.error());
    }
    core.Listener = std::move(*opened);
    core.Port = core.Listener->port();
    core.Listening = true;
    core.Listener->start(
        // Weak: the listener keeps its callbacks, and the record keeps the listener.
        [weak = std::weak_ptr<Core>(m_core)](tcp::socket socket, const tcp::endpoint&) {
            if (const auto core = weak.lock()) {
                core->accepted(std::move(socket));
            }
        },
        // Accepting goes on after a failure (descriptors or memory running out): not the
        // serving's end, only the diagnostics' business.
        [](const std::string& error) { AT_LOG_ERROR("HTTP server", error); },
        [weak = std::weak_ptr<Core>(m_core)] {
            if (const auto core = weak.lock()) {
                core->OnEnded(kServerClosedText);
            }
        });
}

void HttpServer::shutdown(std::chrono::milliseconds limit,
                          std::function<void(const std::string&)> onDone) {
    Core& core = *m_core;
    std::lock_guard lock(core.Mutex);
    if (core.Stopping) {
        return;
    }
    // Set before Stopping: the last connection to end reports to it as soon as it sees Stopping.
    core.OnShutdown = std::move(onDone);
    core.Stopping = true;
    if (!core.Listening) {
        core.reportShutdown(""); // not listening: serve() ends at once if it comes
        return;
    }
    // Closed before this returns, so that the port can be taken again at once.
    core.Listener->close();
    {
        std::lock_guard waiting(core.WaitingMutex);
        core.Waiting.clear(); // not yet served, so not counted in Live
    }
    asio::post(core.Threads->context(0), [core = m_core, limit] {
        core->closeSessions(true);
        if (core->Live == 0) {
            core->reportShutdown("");
        }
        if (core->ShutdownReported) {
            return;
        }
        core->Deadline->expires_after(limit);
        core->Deadline->async_wait([core](error_code ec) {
            if (ec || core->ShutdownReported) {
                return;
            }
            // Reported first: the connections closed next report as they end.
            core->reportShutdown("context deadline exceeded");
            core->closeSessions(false);
        });
    });
    // After the post: the threads end once their work is done, and that is now part of it.
    core.Threads->release();
}

} // namespace ambertrove
