/*
 * Gives tests real sockets and processes to work with: ports claimed across parallel test
 * processes, a TCP client with time limits, a threaded TCP server with HTTP and echo handlers, a
 * log line collector and a runner for external programs. Client, server and port search share
 * makeAddress and boundPort. TcpPeer owns the descriptors it accepts, so handlers such as
 * serveHttp and serveEcho may shut one down but leave closing it to the peer's destructor.
 */
#include "net-peers.hpp"

#include <QProcess>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace testing_support {
namespace {

// Fills a sockaddr for a literal IPv4 or IPv6 address.
socklen_t makeAddress(const std::string& host, std::uint16_t port, sockaddr_storage& out) {
    // The two families differ in size, so the returned length must go to bind or connect together
    // with out. Names are not looked up: "localhost" ends in the exception.
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    throw std::runtime_error("not an address literal: " + host);
}

// Asks the kernel for the port of a socket, which is how a port chosen by binding to 0 becomes
// known.
std::uint16_t boundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// One file shared by the test processes of this user, opened at start (so that tests counting
// descriptors see it among the ones they started with); each claimed port is a locked byte.
const int portLocks = [] {
    // The user id keeps users apart, as mode 0600 would bar one from another's file. The
    // descriptor must stay open: closing any descriptor of this file in the process would drop all
    // of the process's locks on it.
    const std::string path = "/tmp/ambertrove-test-ports-" + std::to_string(::geteuid()) + ".lock";
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}();

// Claims port for the rest of this process among all test processes of this user. The servers
// under test listen with SO_REUSEPORT, which lets two of them in parallel test processes share
// one port without an error: the kernel would then spread one test's clients over both. A port
// handed out once is never handed out again while its holder runs (the lock ends with it).
bool reservePort(std::uint16_t port) {
    // A record lock never conflicts with its own process, so a second claim of the same port here
    // would succeed. This set is what refuses it, and the mutex guards it between threads.
    static std::mutex mutex;
    static std::set<std::uint16_t> mine;
    std::lock_guard lock(mutex);
    if (port == 0 || mine.contains(port)) {
        return false;
    }
    // Without the lock file the claim still holds within this process, through the set alone.
    if (portLocks >= 0) {
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        // Port 25000 locks byte 25000. The file needs no content, since a lock may lie beyond its
        // end.
        byte.l_start = port;
        byte.l_len = 1;
        if (::fcntl(portLocks, F_SETLK, &byte) != 0) {
            return false; // another test process holds it
        }
    }
    mine.insert(port);
    return true;
}

} // namespace

std::uint16_t freePort(const std::string& host, bool udp) {
    // Ports below the system's range for outgoing connections: a port from that range can be
    // taken by any client's connect between the moment it is found free and a server's bind
    // (or between a server's stop and its next start on the same port).
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto candidate = std::uint16_t(below(random));
        sockaddr_storage address{};
        const socklen_t size = makeAddress(host, candidate, address);
        const int fd = ::socket(address.ss_family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
        ::close(fd);
        // Binding comes first so that a port some other program uses is not claimed for nothing. A
        // port that binds but cannot be claimed belongs to another test process that may not be
        // listening on it yet.
        if (bound && reservePort(candidate)) {
            return candidate;
        }
    }
    // After 200 misses the kernel picks the port, through a bind to 0. The loop repeats until a
    // pick can be claimed; if none of the 100 can, the last one is returned.
    sockaddr_storage address{};
    const socklen_t size = makeAddress(host, 0, address);
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(address.ss_family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
        port = boundPort(fd);
        ::close(fd);
        if (reservePort(port)) {
            break;
        }
    }
    return port;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return, where SIGPIPE would end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += std::size_t(n);
    }
    return true;
}

TcpClient::TcpClient(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    const socklen_t size = makeAddress(host, port, address);
    m_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A refused connection does not throw. close() sets the descriptor back to -1, which
    // connected() reports.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        close();
    }
}

TcpClient::~TcpClient() { close(); }

bool TcpClient::send(const std::string& bytes) { return sendAll(m_fd, bytes); }

std::string TcpClient::receive(std::size_t n, std::chrono::milliseconds limit) {
    std::string got;
    // One deadline covers the whole call, however many pieces the bytes arrive in.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
            break;
        }
        char buffer[65536];
        // Never asks for more than is still missing, as surplus bytes would be lost to the next
        // call. tcpExchange relies on this when it reads a two-byte length and then the body.
        const ssize_t r = ::recv(m_fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0) {
            break;
        }
        got.append(buffer, std::size_t(r));
    }
    return got;
}

// A readable socket means data, the end of the stream or an error, and the one-byte read tells
// them apart. A reset counts as an end too. A byte that does arrive is consumed.
bool TcpClient::endsWithin(std::chrono::milliseconds limit) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, int(limit.count())) <= 0) {
        return false;
    }
    char byte;
    return ::recv(m_fd, &byte, 1, 0) <= 0;
}

// Signals the end of the stream to the peer, while its reply can still be received.
void TcpClient::shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

// May be called repeatedly: the -1 keeps the destructor from closing a number that the system has
// since given to another descriptor.
void TcpClient::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// IPv6 addresses get brackets to set the port apart, as in "[::1]:51234".
std::string TcpClient::localText() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(boundPort(m_fd));
    }
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(boundPort(m_fd));
}

TcpPeer::TcpPeer(const std::string& host, std::function<void(int)> serve)
    : m_serve(std::move(serve)) {
    sockaddr_storage address{};
    const socklen_t size = makeAddress(host, 0, address);
    m_listener = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 128) != 0) {
        throw std::runtime_error("TcpPeer: cannot listen");
    }
    m_port = boundPort(m_listener);
    // Started last, when the listener and port are set. Clients that connect before the thread
    // runs wait in the listen queue.
    m_acceptor = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return; // the listener was shut down
            }
            // The descriptor is recorded before its handler starts, so the destructor can
            // interrupt every handler.
            std::lock_guard lock(m_mutex);
            m_fds.push_back(fd);
            m_connections.emplace_back([this, fd] { m_serve(fd); });
        }
    });
}

// The order matters. Shutting down the listener wakes accept4, and once the acceptor is joined no
// connection can be added. Shutting down the connections then wakes handlers blocked in recv so
// that they can be joined. Descriptors are closed last, so that no number is reused under a
// running handler. A handler that waits on something other than its socket would hold up the join.
TcpPeer::~TcpPeer() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        connections.swap(m_connections);
    }
    for (auto& t : connections) {
        t.join();
    }
    for (int fd : m_fds) {
        ::close(fd);
    }
}

// Answers one request per connection. Input is gathered until the blank line that ends the
// headers, so a marker split over two reads is still found. The request itself is not examined.
void serveHttp(int fd, const std::string& body) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        request.append(buffer, std::size_t(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

void serveEcho(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        if (::send(fd, buffer, std::size_t(n), MSG_NOSIGNAL) != n) {
            return;
        }
    }
}

std::function<void(const std::string&)> LineCollector::callback() {
    // Captures the shared state and not this, so the callback stays valid without the collector.
    return [state = m_state](const std::string& line) {
        std::lock_guard lock(state->Mutex);
        state->Lines.push_back(line);
        state->Changed.notify_all();
    };
}

std::vector<std::string> LineCollector::lines() const {
    std::lock_guard lock(m_state->Mutex);
    return m_state->Lines;
}

std::optional<std::string> LineCollector::waitFor(const std::string& needle,
                                                  std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->Mutex);
    std::optional<std::string> found;
    // The lines are searched before the first wait, so one that came earlier is found at once.
    // Each wake-up searches from the start, and found stays empty when the limit passes.
    m_state->Changed.wait_for(lock, limit, [&] {
        for (const auto& line : m_state->Lines) {
            if (line.find(needle) != std::string::npos) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

ProcessResult runCommand(const QString& program, const QStringList& args,
                         std::chrono::milliseconds limit) {
    QProcess process;
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(5000)) {
        result.err = "could not start " + program.toStdString();
        return result;
    }
    // After a timeout the killed program gets up to 2 s to end, and whatever it printed until then
    // is still collected below.
    if (!process.waitForFinished(int(limit.count()))) {
        process.kill();
        process.waitForFinished(2000);
    }
    // A program ended by a signal, as after the kill above, has no exit code of its own and
    // reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// The count includes the descriptor that the directory iterator itself holds open, so compare two
// calls and do not read one as an exact number.
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Each thread has one entry, the main thread included, so a process without other threads gives 1.
int processThreads() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

} // namespace testing_support
