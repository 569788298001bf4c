#pragma once
// What the HTTP server's listener and start and stop (net-http-server-run) share with its
// connections (net-http-server-session): the record of one running server.
#include "net-http-server-run.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ambertrove {

namespace detail {
// One client connection (net-http-server-session.cpp).
class Session;
} // namespace detail

// Shared by the server record, the listener and every connection.
struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
    std::string Address;
    std::string Root;
    LogCallback Log;
    HttpServerLimits Limits;

    std::shared_ptr<IoThreads> Threads;                  // set by serve()
    std::shared_ptr<TcpListener> Listener;               // set by serve() once listening
    std::unique_ptr<boost::asio::steady_timer> Deadline; // the shutdown's limit, on context(0)
    std::function<void(const std::string&)> OnEnded;
    std::function<void(const std::string&)> OnShutdown;

    std::mutex Mutex;       // guards the start against a concurrent shutdown
    bool Listening = false; // under Mutex
    std::atomic<bool> Stopping = false;
    std::atomic<bool> ShutdownReported = false;
    std::atomic<std::uint16_t> Port = 0;
    std::atomic<std::size_t> Live = 0; // connections being served
    // Accepted connections beyond Limits.MaxConnections, served as others end.
    std::mutex WaitingMutex;
    std::deque<std::pair<boost::asio::ip::tcp::socket, std::size_t>> Waiting;
    // Connections of each server thread, touched only on that thread.
    std::vector<std::unordered_set<detail::Session*>> Sessions;

    void accepted(boost::asio::ip::tcp::socket socket);
    void startSession(boost::asio::ip::tcp::socket socket, std::size_t context);
    void sessionEnded();
    void closeSessions(bool idleOnly);
    void reportShutdown(const std::string& error);
};

} // namespace ambertrove
