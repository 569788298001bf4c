#pragma once
// Loopback peers for the server tests: free ports, a blocking TCP client, small TCP servers on
// a thread of their own, a thread-safe collector of server log lines, and running a real
// client program (curl, logger) with a time limit.
#include "test-support.hpp"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A port that was free on host a moment ago (TCP or UDP).
std::uint16_t freePort(const std::string& host = "127.0.0.1", bool udp = false);

// Sends all of bytes on a blocking socket; false when the peer is gone first.
bool sendAll(int fd, const std::string& bytes);

// A connected TCP socket with blocking I/O and a receive time limit; closed on destruction.
class TcpClient {
public:
    TcpClient(const std::string& host, std::uint16_t port);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool send(const std::string& bytes);
    // Exactly n bytes, or fewer when the stream ends or the time limit passes.
    std::string receive(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Waits for the end of the stream; false when bytes arrive or the limit passes first.
    bool endsWithin(std::chrono::milliseconds limit = std::chrono::seconds(5));
    void shutdownWrite();
    void close();
    // "127.0.0.1:51234", the client's own side.
    std::string localText() const;

private:
    int m_fd = -1;
};

// A TCP server on a thread of its own that hands every accepted connection (a blocking
// socket) to serve on a thread of its own; closes everything on destruction.
class TcpPeer {
public:
    TcpPeer(const std::string& host, std::function<void(int fd)> serve);
    ~TcpPeer();
    std::uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::function<void(int)> m_serve;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_fds;
};

// Serves "HTTP/1.1 200 OK" with body to every request.
void serveHttp(int fd, const std::string& body);
// Sends back whatever arrives until the stream ends.
void serveEcho(int fd);

// Log lines handed over by a server's log callback, from any thread.
class LineCollector {
public:
    std::function<void(const std::string&)> callback();
    std::vector<std::string> lines() const;
    // The first line containing needle, waiting up to limit for it.
    std::optional<std::string> waitFor(const std::string& needle,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    // Shared with the callback, which a server may still call after the collector is gone.
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::vector<std::string> Lines;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Runs program with args, killing it after limit.
ProcessResult runCommand(const QString& program, const QStringList& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// Open file descriptors and threads of this process, from /proc/self.
int openDescriptors();
int processThreads();

} // namespace testing_support
