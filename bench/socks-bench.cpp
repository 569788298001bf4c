// Load for the SOCKS5 benchmark, all on loopback:
//   socks-bench proxy PORT [THREADS] [copy] runs Ambertrove's proxy on 127.0.0.1:PORT until
//                                          SIGTERM; "copy" refuses splice, so every tunnel
//                                          relays by copying (the fallback)
//   socks-bench bulk PROXYPORT BYTES       one transfer of BYTES from a local source to this
//                                          client through the proxy (PROXYPORT 0: direct);
//                                          prints MB/s
//   socks-bench short PROXYPORT COUNT CONC COUNT connections, CONC at a time: connect, 1 KiB
//                                          request, 1 KiB reply, close; prints connections/s
//   socks-bench floor PORT                 the smallest relay that splices (see floorRelay), on
//                                          127.0.0.1:PORT until killed: what any relay costs
#include "net-socks5-relay.hpp"
#include "net-socks5-server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono;

namespace {

const auto loopback = asio::ip::make_address("127.0.0.1");

// Greeting, then CONNECT to 127.0.0.1:port, as common clients do.
awaitable<void> handshake(tcp::socket& socket, std::uint16_t port) {
    const std::array<std::uint8_t, 13> hello{
        5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(port >> 8), std::uint8_t(port)};
    co_await asio::async_write(socket, asio::buffer(hello.data(), 3), asio::use_awaitable);
    std::array<char, 10> reply;
    co_await asio::async_read(socket, asio::buffer(reply.data(), 2), asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(hello.data() + 3, 10), asio::use_awaitable);
    co_await asio::async_read(socket, asio::buffer(reply), asio::use_awaitable);
}

awaitable<tcp::socket> open(std::uint16_t proxyPort, std::uint16_t targetPort) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({loopback, proxyPort != 0 ? proxyPort : targetPort},
                                  asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    if (proxyPort != 0) {
        co_await handshake(socket, targetPort);
    }
    co_return socket;
}

// The far end: sends `bytes` to each connection (bulk) or answers 1 KiB with 1 KiB (short).
awaitable<void> source(tcp::socket socket, std::uint64_t bytes) {
    std::vector<char> chunk(256 * 1024, 'x');
    socket.set_option(tcp::no_delay(true));
    if (bytes == 0) {
        std::array<char, 1024> request;
        auto [e1, n] = co_await asio::async_read(socket, asio::buffer(request),
                                                 asio::as_tuple(asio::use_awaitable));
        if (!e1) {
            co_await asio::async_write(socket, asio::buffer(chunk.data(), 1024),
                                       asio::as_tuple(asio::use_awaitable));
        }
        co_return;
    }
    while (bytes > 0) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes, chunk.size()));
        auto [ec, written] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n),
                                                        asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        bytes -= n;
    }
}

awaitable<void> serve(tcp::acceptor& acceptor, std::uint64_t bytes) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), source(std::move(socket), bytes), asio::detached);
    }
}

// A far end on its own thread, so that client and source do not share one core's turn.
struct Source {
    asio::io_context io{1};
    tcp::acceptor acceptor{io, {loopback, 0}};
    std::thread thread;
    explicit Source(std::uint64_t bytes) {
        acceptor.listen(1024);
        asio::co_spawn(io, serve(acceptor, bytes), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~Source() {
        asio::post(io, [this] { acceptor.close(); });
        io.stop();
        thread.join();
    }
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

int bulk(std::uint16_t proxyPort, std::uint64_t bytes) {
    Source far(bytes);
    asio::io_context io(1);
    std::uint64_t received = 0;
    const auto start = steady_clock::now();
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            tcp::socket socket = co_await open(proxyPort, far.port());
            std::vector<char> buffer(256 * 1024);
            for (;;) {
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer),
                                                               asio::as_tuple(asio::use_awaitable));
                received += n;
                if (ec) {
                    break;
                }
            }
        },
        asio::detached);
    io.run();
    const double seconds = duration<double>(steady_clock::now() - start).count();
    if (received != bytes) {
        std::cerr << "bulk: received " << received << " of " << bytes << " bytes\n";
        return 1;
    }
    std::cout << fmt::format("{:.1f}\n", double(bytes) / seconds / 1e6);
    return 0;
}

// The short-connection load is plain non-blocking sockets and epoll rather than Asio: the
// client's own cost per connection is part of every figure, and the leaner it is, the more
// the rates show the proxies' difference.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = f;
    }
};

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

// The far end of the short connections: answers 1 KiB with 1 KiB and closes. The listener
// defers accepting until the request is there, so a connection is one accept, one read, one
// write and a close.
struct ShortSource {
    Fd listener;
    Fd wake;
    std::uint16_t port = 0;
    std::thread thread;

    ShortSource() {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        check(listener.fd >= 0, "socket");
        const int one = 1;
        ::setsockopt(listener.fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(listener.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0, "bind");
        check(::listen(listener.fd, 4096) == 0, "listen");
        socklen_t size = sizeof at;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        wake.reset(::eventfd(0, EFD_CLOEXEC));
        thread = std::thread([this] { run(); });
    }
    ~ShortSource() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake.fd, &one, sizeof one);
        thread.join();
    }

    void run() {
        Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = listener.fd;
        ::epoll_ctl(epoll.fd, EPOLL_CTL_ADD, listener.fd, &ev);
        ev.data.fd = wake.fd;
        ::epoll_ctl(epoll.fd, EPOLL_CTL_ADD, wake.fd, &ev);
        std::array<char, 1024> request;
        const std::vector<char> reply(1024, 'x');
        // Connections whose request came in pieces: bytes still expected.
        std::unordered_map<int, std::size_t> partial;
        std::array<epoll_event, 64> events;
        for (;;) {
            const int n = ::epoll_wait(epoll.fd, events.data(), int(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake.fd) {
                    for (auto& [open, left] : partial) {
                        ::close(open);
                    }
                    return;
                }
                if (fd == listener.fd) {
                    for (;;) {
                        const int conn =
                            ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (conn < 0) {
                            break;
                        }
                        partial[conn] = request.size();
                        serve(epoll.fd, conn, request, reply, partial, true);
                    }
                    continue;
                }
                serve(epoll.fd, fd, request, reply, partial, false);
            }
        }
    }

    static void serve(int epoll, int fd, std::array<char, 1024>& buffer,
                      const std::vector<char>& reply, std::unordered_map<int, std::size_t>& partial,
                      bool fresh) {
        const auto found = partial.find(fd);
        if (found == partial.end()) {
            return;
        }
        std::size_t& left = found->second;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), left, 0);
            if (n > 0) {
                left -= std::size_t(n);
                if (left > 0) {
                    continue;
                }
                [[maybe_unused]] auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (fresh) {
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLET;
                    ev.data.fd = fd;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
                }
                return;
            }
            partial.erase(fd);
            ::close(fd);
            return;
        }
    }
};

// One client connection's steps: connect, greeting, CONNECT request, 1 KiB each way.
struct ShortClient {
    enum class Step { Connecting, Greeted, Requested, Sent } step = Step::Connecting;
    Fd socket;
    std::size_t expected = 0; // reply bytes still to come in this step
};

int shortConnections(std::uint16_t proxyPort, int count, int concurrency) {
    ShortSource far;
    const bool direct = proxyPort == 0;
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    proxy.sin_port = htons(direct ? far.port : proxyPort);
    const std::array<std::uint8_t, 3> greeting{5, 1, 0};
    const std::array<std::uint8_t, 10> connectRequest{
        5, 1, 0, 1, 127, 0, 0, 1, std::uint8_t(far.port >> 8), std::uint8_t(far.port)};
    const std::vector<char> request(1024, 'q');
    std::array<char, 1024> buffer;

    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    std::vector<ShortClient> clients(std::size_t(std::max(concurrency, 1)));
    int started = 0;
    int done = 0;
    int failed = 0;
    auto send = [](int fd, const void* data, std::size_t size) {
        return ::send(fd, data, size, MSG_NOSIGNAL) == ssize_t(size);
    };
    auto open = [&](std::size_t slot) {
        ShortClient& c = clients[slot];
        c.socket.reset();
        if (started >= count) {
            return;
        }
        ++started;
        c.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        check(c.socket.fd >= 0, "socket");
        if (::connect(c.socket.fd, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) != 0 &&
            errno != EINPROGRESS) {
            check(false, "connect");
        }
        c.step = ShortClient::Step::Connecting;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
        ev.data.u64 = slot;
        check(::epoll_ctl(epoll.fd, EPOLL_CTL_ADD, c.socket.fd, &ev) == 0, "epoll_ctl");
    };
    auto finish = [&](std::size_t slot, bool ok) {
        (ok ? done : failed) += 1;
        open(slot);
    };

    const auto start = steady_clock::now();
    for (std::size_t slot = 0; slot < clients.size(); ++slot) {
        open(slot);
    }
    std::array<epoll_event, 64> events;
    while (done + failed < count) {
        const int n = ::epoll_wait(epoll.fd, events.data(), int(events.size()), 10000);
        if (n == 0) {
            std::cerr << "short: no progress for 10 s\n";
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            const std::size_t slot = events[i].data.u64;
            ShortClient& c = clients[slot];
            const int fd = c.socket.fd;
            if (fd < 0) {
                continue;
            }
            if (c.step == ShortClient::Step::Connecting) {
                if ((events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) {
                    continue;
                }
                if (direct) {
                    c.step = ShortClient::Step::Sent;
                    c.expected = buffer.size();
                    if (!send(fd, request.data(), request.size())) {
                        finish(slot, false);
                    }
                    continue;
                }
                c.step = ShortClient::Step::Greeted;
                c.expected = 2;
                if (!send(fd, greeting.data(), greeting.size())) {
                    finish(slot, false);
                }
                continue;
            }
            // A reply, possibly in pieces: take what is there.
            for (;;) {
                const ssize_t got = ::recv(fd, buffer.data(), c.expected, 0);
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                if (got <= 0) {
                    finish(slot, false);
                    break;
                }
                c.expected -= std::size_t(got);
                if (c.expected > 0) {
                    continue;
                }
                if (c.step == ShortClient::Step::Greeted) {
                    c.step = ShortClient::Step::Requested;
                    c.expected = 10;
                    if (!send(fd, connectRequest.data(), connectRequest.size())) {
                        finish(slot, false);
                    }
                } else if (c.step == ShortClient::Step::Requested) {
                    c.step = ShortClient::Step::Sent;
                    c.expected = buffer.size();
                    if (!send(fd, request.data(), request.size())) {
                        finish(slot, false);
                    }
                } else {
                    finish(slot, true);
                }
                break;
            }
        }
    }
    const double seconds = duration<double>(steady_clock::now() - start).count();
    if (failed > 0) {
        std::cerr << "short: " << failed << " of " << count << " connections failed\n";
        return 1;
    }
    std::cout << fmt::format("{:.0f}\n", done / seconds);
    return 0;
}

int proxy(const std::string& port, unsigned threads, bool copy) {
    if (copy) {
        ambertrove::setSpliceCall([](int, int, std::size_t, unsigned) -> ssize_t {
            errno = EINVAL;
            return -1;
        });
    }
    // Served until SIGTERM or SIGINT; the server threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<long> lines = 0;
    ambertrove::SocksLimits limits;
    limits.Threads = threads;
    auto stop = ambertrove::runSocksServer(
        "", "127.0.0.1", port, [&lines](const std::string&) { ++lines; }, limits);
    if (!stop) {
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stop();
    return 0;
}

// The least a relay can do on loopback, as a yardstick for the bulk figure: no SOCKS5 beyond the
// two fixed messages of a no-auth IPv4 CONNECT, a thread per direction, blocking splice through
// a 1 MiB pipe, no timeouts, no limits, no log. What it costs beside the direct transfer is the
// second TCP hop, which no relay avoids.
void floorDirection(int from, int to) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return;
    }
    ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
    for (;;) {
        ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE);
        if (n <= 0) {
            break;
        }
        while (n > 0) {
            const ssize_t out =
                ::splice(pipe[0], nullptr, to, nullptr, std::size_t(n), SPLICE_F_MOVE);
            if (out <= 0) {
                n = -1;
                break;
            }
            n -= out;
        }
        if (n < 0) {
            break;
        }
    }
    ::shutdown(to, SHUT_WR);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

void floorConnection(int client) {
    std::array<unsigned char, 10> request{};
    sockaddr_in target{};
    target.sin_family = AF_INET;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::recv(client, request.data(), 3, MSG_WAITALL) == 3 && ::send(client, "\5\0", 2, 0) == 2 &&
        ::recv(client, request.data(), 10, MSG_WAITALL) == 10) {
        std::memcpy(&target.sin_addr, &request[4], 4);
        std::memcpy(&target.sin_port, &request[8], 2);
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
            ::send(client, "\5\0\0\1\0\0\0\0\0\0", 10, 0) == 10) {
            std::thread up(floorDirection, client, upstream);
            floorDirection(upstream, client);
            up.join();
        }
    }
    ::close(upstream);
    ::close(client);
}

int floorRelay(std::uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1024) != 0) {
        std::cerr << "socks-bench: floor relay cannot listen on " << port << "\n";
        return 1;
    }
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
            std::thread(floorConnection, client).detach();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 2 && args.size() <= 4 && args[0] == "proxy") {
            return proxy(args[1], args.size() >= 3 ? unsigned(std::stoul(args[2])) : 0U,
                         args.size() == 4 && args[3] == "copy");
        }
        if (args.size() == 2 && args[0] == "floor") {
            return floorRelay(std::uint16_t(std::stoi(args[1])));
        }
        if (args.size() == 3 && args[0] == "bulk") {
            return bulk(std::uint16_t(std::stoi(args[1])), std::stoull(args[2]));
        }
        if (args.size() == 4 && args[0] == "short") {
            return shortConnections(std::uint16_t(std::stoi(args[1])), std::stoi(args[2]),
                                    std::stoi(args[3]));
        }
    } catch (const std::exception& e) {
        std::cerr << "socks-bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: socks-bench proxy PORT [THREADS] [copy] | bulk PROXYPORT BYTES | short "
                 "PROXYPORT COUNT CONCURRENCY | floor PORT\n";
    return 2;
}
