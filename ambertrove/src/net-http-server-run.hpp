#pragma once
// The HTTP server's network side: the listening socket, HTTP/1.1 keep-alive connections on the
// server threads, the log line of every request and the graceful shutdown. What a request is
// answered with is the file handler's business (net-http-server-files).
#include "net-server.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ambertrove {

// What keeps one client from taking the server down; no well-behaved client meets them.
struct HttpServerLimits {
    std::size_t MaxHeaderBytes = 1 << 20;
    // Request bodies are read (and ignored) up to this size; a larger one ends the connection.
    std::size_t MaxBodyBytes = 1 << 20;
    // From the start of waiting for a request to its complete header (and body).
    std::chrono::milliseconds RequestTimeout{std::chrono::seconds(60)};
    // A reply of which the client takes no byte for this long ends the connection.
    std::chrono::milliseconds ReplyStallTimeout{std::chrono::seconds(60)};
    // Connections served at once; more are accepted but wait, unread, until one ends.
    std::size_t MaxConnections = 10000;
    // Server threads; 0 picks one per core (at most four).
    unsigned Threads = 0;
};

// The text that serving ends with after a shutdown.
inline constexpr auto kServerClosedText = "http: Server closed";

// The server record: made first, then served on a background task, and shut down from anywhere
// (also before it listens, which then ends serving at once).
class HttpServer {
public:
    // address: "host:port". Every response carries the no-cache headers; every request is
    // logged through log ("2024-03-05 14:07:09 127.0.0.1:51234 GET /a b.txt").
    HttpServer(std::string address, std::string root, LogCallback log,
               HttpServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket and returns; serving goes on on the server threads.
    // onEnded(reason) is called once, from any thread, when serving ends: with
    // kServerClosedText after shutdown(), or with the network error ("listen tcp
    // 0.0.0.0:8080: bind: address already in use"), possibly before serve() returns.
    void serve(std::function<void(const std::string& reason)> onEnded);

    // Stops listening at once, closes idle connections and lets requests in progress finish.
    // Connections still open when limit runs out are closed. onDone gets "" or the error
    // ("context deadline exceeded"), from any thread. Returns at once.
    void shutdown(std::chrono::milliseconds limit,
                  std::function<void(const std::string& error)> onDone = {});

    // The port listened on, once serve() has opened it (0 before); for a port of 0 the one
    // the system chose.
    std::uint16_t port() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// "2024-03-05 14:07:09 127.0.0.1:51234 GET /a b.txt": the local time, the client, the method
// and the decoded path; control characters in the path are shown as %XX.
std::string requestLogLine(std::int64_t unixSeconds, const std::string& client,
                           std::string_view method, std::string_view path);

} // namespace ambertrove
