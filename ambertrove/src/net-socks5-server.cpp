#include "net-socks5-server.hpp"

#include "log.hpp"
#include "net-server-io.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <expected>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

namespace ambertrove {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);
// Relay buffer per direction: large reads keep the syscalls per byte low.
constexpr std::size_t relayBufferSize = 32 * 1024;

struct Destination {
    std::string Host; // as logged: dotted decimal, [IPv6] or the name as sent
    std::uint16_t Port = 0;
};

// What every connection gets, fixed for the life of the server.
struct ConnectionConfig {
    std::string BlockListPath;
    std::set<std::string> Blocked;
    LogCallback Log;
    SocksLimits Limits;
};

// Host names and addresses compare in one form: lower case, no brackets, no final dot, and an
// address in its standard text.
std::string blockKey(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.ends_with('.')) {
        host.remove_suffix(1);
    }
    std::string key(host);
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    error_code ec;
    const auto address = asio::ip::make_address(key, ec);
    return ec ? key : addressText(address);
}

// One destination per line; blank lines and lines starting with "#" are skipped.
std::expected<std::set<std::string>, std::string> loadBlockList(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format(
            "open {}: {}", path, netReason(error_code(errno, boost::system::generic_category()))));
    }
    std::set<std::string> blocked;
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const auto last = line.find_last_not_of(" \t\r\v\f");
        blocked.insert(blockKey(std::string_view(line).substr(first, last - first + 1)));
    }
    if (in.bad()) {
        return std::unexpected(fmt::format("read {}: input/output error", path));
    }
    return blocked;
}

bool isGreeting(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes == "\x05\x01\x00"sv || bytes == "\x05\x02\x00\x01"sv ||
           bytes == "\x05\x02\x00\x02"sv || bytes == "\x05\x03\x00\x01\x02"sv;
}

std::uint16_t portAt(std::string_view bytes, std::size_t at) {
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

// "127.0.0.1:1080->127.0.0.1:51234", as read and write errors name a connection.
std::string connectionText(const tcp::socket& socket) {
    error_code ec;
    const auto local = socket.local_endpoint(ec);
    const auto remote = socket.remote_endpoint(ec);
    return endpointText(local) + "->" + endpointText(remote);
}

// The greeting and request exchange, without a time limit of its own.
awaitable<std::expected<Destination, std::string>>
exchange(tcp::socket& client, std::size_t maxPending, const std::string& connText) {
    std::array<char, 1024> buffer;
    std::string received;
    received.reserve(1024);
    for (;;) {
        auto [readError, n] = co_await client.async_read_some(asio::buffer(buffer), useTuple);
        if (readError) {
            co_return std::unexpected(netError("read", "tcp", connText, "", readError));
        }
        if (n == 0) {
            co_return std::unexpected(std::string("read 0 bytes"));
        }
        received.append(buffer.data(), n);

        if (isGreeting(received)) {
            static constexpr std::array<char, 2> noAuth{5, 0};
            auto [writeError, written] =
                co_await asio::async_write(client, asio::buffer(noAuth), useTuple);
            if (writeError) {
                co_return std::unexpected(netError("write", "tcp", connText, "", writeError));
            }
            received.clear();
            continue;
        }
        if (received[0] == 4) {
            co_return std::unexpected(std::string("SOCKS4 not supported"));
        }
        if (received[0] == 5 && received.size() >= 4) {
            const int command = std::uint8_t(received[1]);
            const int addressType = std::uint8_t(received[3]);
            if (command != 1) {
                co_return std::unexpected(fmt::format("unsupported SOCKS5 command: {}", command));
            }
            std::size_t complete = 0;
            if (addressType == 1) {
                complete = 10;
            } else if (addressType == 4) {
                complete = 22;
            } else if (addressType == 3) {
                complete = received.size() >= 5 ? std::uint8_t(received[4]) + 7U : 7U;
            } else {
                co_return std::unexpected(
                    fmt::format("unsupported SOCKS5 address type: {}", addressType));
            }
            if (received.size() >= complete) {
                break;
            }
            continue; // a request never exceeds the bound, so wait for the rest
        }
        if (received.size() > maxPending) {
            co_return std::unexpected(
                fmt::format("no SOCKS greeting or request within {} bytes", maxPending));
        }
    }

    // Bytes after the complete request are dropped; the reply goes out before dialing.
    const std::string_view request = received;
    const int addressType = std::uint8_t(request[3]);
    std::array<char, 22> reply{5, 0, 0, 1};
    std::size_t replySize = 10;
    Destination destination;
    if (addressType == 1) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy_n(request.begin() + 4, 4, bytes.begin());
        destination.Host = asio::ip::make_address_v4(bytes).to_string();
        destination.Port = portAt(request, 8);
    } else if (addressType == 4) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy_n(request.begin() + 4, 16, bytes.begin());
        destination.Host = "[" + asio::ip::make_address_v6(bytes).to_string() + "]";
        destination.Port = portAt(request, 20);
        reply[3] = 4;
        replySize = 22;
    } else {
        const std::size_t length = std::uint8_t(request[4]);
        destination.Host = std::string(request.substr(5, length));
        destination.Port = portAt(request, 5 + length);
    }
    auto [writeError, written] =
        co_await asio::async_write(client, asio::buffer(reply.data(), replySize), useTuple);
    if (writeError) {
        co_return std::unexpected(netError("write", "tcp", connText, "", writeError));
    }
    co_return destination;
}

// Opens the destination connection the way the dial address names it: an address literal
// directly, a name through the system's resolver, trying each address it gives.
awaitable<error_code> dial(tcp::socket& upstream, const std::string& host, std::uint16_t port,
                           std::string& failure) {
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    std::string dialAddress = (host.find(':') != std::string::npos && !host.starts_with('['))
                                  ? "[" + host + "]:" + std::to_string(port)
                                  : host + ":" + std::to_string(port);
    error_code ec;
    const auto literal = asio::ip::make_address(bare, ec);
    if (!ec) {
        auto [connectError] =
            co_await upstream.async_connect(tcp::endpoint(literal, port), useTuple);
        if (connectError) {
            failure = netError("dial", "tcp", dialAddress, "connect", connectError);
        }
        co_return connectError;
    }
    if (bare.find('\0') != std::string::npos) {
        failure = "dial tcp: lookup " + bare + ": no such host";
        co_return asio::error::host_not_found;
    }
    tcp::resolver resolver(upstream.get_executor());
    auto [lookupError, endpoints] =
        co_await resolver.async_resolve(bare, std::to_string(port), useTuple);
    if (lookupError) {
        failure = "dial tcp: lookup " + bare + ": " + netReason(lookupError);
        co_return lookupError;
    }
    auto [connectError, endpoint] = co_await asio::async_connect(upstream, endpoints, useTuple);
    if (connectError) {
        failure = netError("dial", "tcp", dialAddress, "connect", connectError);
    }
    co_return connectError;
}

// Copies one direction until end of stream or an error, through one buffer.
awaitable<void> copyStream(tcp::socket& from, tcp::socket& to) {
    std::unique_ptr<char[]> buffer(new char[relayBufferSize]);
    for (;;) {
        auto [readError, n] =
            co_await from.async_read_some(asio::buffer(buffer.get(), relayBufferSize), useTuple);
        if (readError) {
            co_return;
        }
        auto [writeError, written] =
            co_await asio::async_write(to, asio::buffer(buffer.get(), n), useTuple);
        if (writeError) {
            co_return;
        }
    }
}

void closeQuietly(tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
}

} // namespace

awaitable<std::expected<Destination, std::string>> readRequest(tcp::socket& client,
                                                               const SocksLimits& limits) {
    const std::string connText = connectionText(client);
    // The deadline cancels the pending read or write; both run on this connection's thread, and
    // an expiry already queued when the exchange ends finds it over and leaves the socket alone.
    struct Handshake {
        bool over = false;
        bool timedOut = false;
    };
    auto handshake = std::make_shared<Handshake>();
    asio::steady_timer deadline(co_await asio::this_coro::executor, limits.HandshakeTimeout);
    deadline.async_wait([&client, handshake](error_code ec) {
        if (!ec && !handshake->over) {
            handshake->timedOut = true;
            error_code ignored;
            client.cancel(ignored);
        }
    });
    auto outcome = co_await exchange(client, limits.MaxPending, connText);
    handshake->over = true;
    deadline.cancel();
    if (handshake->timedOut) {
        co_return std::unexpected(netError("read", "tcp", connText, "", asio::error::timed_out));
    }
    co_return outcome;
}

awaitable<void> runTunnel(tcp::socket& client, tcp::socket& upstream) {
    using namespace asio::experimental::awaitable_operators;
    // The first direction to end cancels the other: there is no half-close.
    co_await (copyStream(upstream, client) || copyStream(client, upstream));
    closeQuietly(upstream);
    closeQuietly(client);
}

awaitable<void> handleSocksConnection(tcp::socket client,
                                      std::shared_ptr<const ConnectionConfig> config) {
    error_code ec;
    const std::string clientText = endpointText(client.remote_endpoint(ec));
    client.set_option(tcp::no_delay(true), ec);
    auto destination = co_await readRequest(client, config->Limits);
    if (!destination) {
        config->Log("Failed to read request: " + destination.error());
        co_return;
    }
    config->Log(fmt::format("{} -> {}:{}", clientText, destination->Host, destination->Port));
    if (!config->BlockListPath.empty() && config->Blocked.contains(blockKey(destination->Host))) {
        config->Log("Blocked " + destination->Host);
        co_return;
    }
    tcp::socket upstream(client.get_executor());
    std::string failure;
    if (co_await dial(upstream, destination->Host, destination->Port, failure)) {
        config->Log("Failed to connect to upstream: " + failure);
        co_return;
    }
    upstream.set_option(tcp::no_delay(true), ec);
    co_await runTunnel(client, upstream);
}

namespace {

// The listener and the context it runs on; the stop function and the accept task share it.
struct Listener {
    std::shared_ptr<IoThreads> Threads;
    tcp::acceptor Acceptor;
    std::string Address;
    explicit Listener(std::shared_ptr<IoThreads> threads)
        : Threads(std::move(threads)), Acceptor(Threads->context()) {}
};

awaitable<void> acceptLoop(std::shared_ptr<Listener> listener,
                           std::shared_ptr<const ConnectionConfig> config) {
    for (;;) {
        auto [ec, socket] =
            co_await listener->Acceptor.async_accept(listener->Threads->nextContext(), useTuple);
        if (ec) {
            config->Log("accept error: " + netError("accept", "tcp", listener->Address, "", ec));
            co_return;
        }
        // A connection stays on the one-thread context it was accepted for: its two
        // directions never race.
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, handleSocksConnection(std::move(socket), config), asio::detached);
    }
}

std::expected<void, std::string> openListener(tcp::acceptor& acceptor, const ListenAddress& at,
                                              const std::string& address) {
    const tcp::endpoint endpoint(at.Host, at.Port);
    error_code ec;
    auto fail = [&](std::string_view step) {
        return std::unexpected(netError("listen", "tcp", address, step, ec));
    };
    if (acceptor.open(endpoint.protocol(), ec)) {
        return fail("socket");
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (acceptor.bind(endpoint, ec)) {
        return fail("bind");
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) {
        return fail("listen");
    }
    return {};
}

} // namespace

StopFunction runSocksServer(const std::string& blockList, const std::string& host,
                            const std::string& port, LogCallback log, SocksLimits limits) {
    // An IPv6 host typed without brackets still names one address.
    const bool bareIPv6 = host.find(':') != std::string::npos && !host.starts_with('[');
    const std::string address = (bareIPv6 ? "[" + host + "]" : host) + ":" + port;
    auto config = std::make_shared<ConnectionConfig>();
    config->BlockListPath = blockList;
    config->Log = std::move(log);
    config->Limits = limits;
    if (!blockList.empty()) {
        auto blocked = loadBlockList(blockList);
        if (!blocked) {
            // A block list that cannot be read must not leave its destinations open.
            config->Log("Failed to load block list: " + blocked.error());
            return [] {};
        }
        config->Blocked = std::move(*blocked);
        config->Log(fmt::format("Loaded {} blocked destinations", config->Blocked.size()));
    }

    auto fail = [&](const std::string& reason) -> StopFunction {
        AT_LOG_ERROR("Failed to listen on " + address, reason);
        config->Log("Failed to listen on " + address);
        return [] {};
    };
    const auto at = parseListenAddress("tcp", address);
    if (!at) {
        return fail(at.error());
    }
    auto listener = std::make_shared<Listener>(IoThreads::start(limits.Threads));
    listener->Address = address;
    if (auto opened = openListener(listener->Acceptor, *at, address); !opened) {
        listener->Threads->release();
        return fail(opened.error());
    }
    error_code ec;
    const auto bound = listener->Acceptor.local_endpoint(ec);
    if (!ec && at->Port == 0) {
        listener->Address =
            address.substr(0, address.rfind(':') + 1) + std::to_string(bound.port());
    }
    config->Log("Listening on " + listener->Address);
    asio::co_spawn(listener->Acceptor.get_executor(), acceptLoop(listener, config), asio::detached);

    // The stop function lets go of the listener, so nothing of the server outlives its work.
    return [held = std::make_shared<std::shared_ptr<Listener>>(std::move(listener))] {
        std::shared_ptr<Listener> listener = std::exchange(*held, nullptr);
        if (listener == nullptr) {
            return;
        }
        listener->Threads->release();
        asio::post(listener->Acceptor.get_executor(), [listener] {
            error_code ignored;
            listener->Acceptor.close(ignored);
        });
    };
}

} // namespace ambertrove
