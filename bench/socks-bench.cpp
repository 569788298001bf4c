// Load for the SOCKS5 benchmark, all on loopback:
//   socks-bench proxy PORT                 runs Ambertrove's proxy on 127.0.0.1:PORT until SIGTERM
//   socks-bench bulk PROXYPORT BYTES       one transfer of BYTES from a local source to this
//                                          client through the proxy (PROXYPORT 0: direct);
//                                          prints MB/s
//   socks-bench short PROXYPORT COUNT CONC COUNT connections, CONC at a time: connect, 1 KiB
//                                          request, 1 KiB reply, close; prints connections/s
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
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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

int shortConnections(std::uint16_t proxyPort, int count, int concurrency) {
    Source far(0);
    asio::io_context io(1);
    std::atomic<int> next = 0;
    int done = 0;
    int failed = 0;
    auto worker = [&]() -> awaitable<void> {
        const std::vector<char> request(1024, 'q');
        std::array<char, 1024> reply;
        while (next++ < count) {
            try {
                tcp::socket socket = co_await open(proxyPort, far.port());
                co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
                co_await asio::async_read(socket, asio::buffer(reply), asio::use_awaitable);
                ++done;
            } catch (const std::exception&) {
                ++failed;
            }
        }
    };
    const auto start = steady_clock::now();
    for (int i = 0; i < concurrency; ++i) {
        asio::co_spawn(io, worker(), asio::detached);
    }
    io.run();
    const double seconds = duration<double>(steady_clock::now() - start).count();
    if (failed > 0) {
        std::cerr << "short: " << failed << " of " << count << " connections failed\n";
        return 1;
    }
    std::cout << fmt::format("{:.0f}\n", done / seconds);
    return 0;
}

int proxy(const std::string& port) {
    // Served until SIGTERM or SIGINT; the server threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::atomic<long> lines = 0;
    auto stop = ambertrove::runSocksServer("", "127.0.0.1", port,
                                           [&lines](const std::string&) { ++lines; });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "proxy") {
            return proxy(args[1]);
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
    std::cerr << "usage: socks-bench proxy PORT | bulk PROXYPORT BYTES | short PROXYPORT COUNT "
                 "CONCURRENCY\n";
    return 2;
}
