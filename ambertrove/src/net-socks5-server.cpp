#include "net-socks5-server.hpp"

#include "log.hpp"
#include "net-server-io.hpp"
#include "net-socks5-relay.hpp"
#include "net-socks5-session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <sched.h>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace detail {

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

} // namespace detail

namespace {
using detail::blockKey;
using detail::ConnectionConfig;
using detail::handleSocksConnection;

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

// Threads for the server's connections. A connection is a handful of short steps, each of which
// waits for its thread to get a core. With one thread per core, each thread serves many
// connections and is always busy, so on a machine busy with other programs it waits its turn like
// any of theirs, and every connection on it waits too. Many threads that each serve a few
// connections get a core soon after they wake, but on a quiet machine every step then costs a
// switch between threads. Two per core keeps a spare thread awake for the busy machine and few
// switches for the quiet one.
unsigned serverThreads(unsigned asked) {
    if (asked != 0) {
        return asked;
    }
    // The cores this process may run on (taskset, a container's cpuset).
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0
                               ? unsigned(CPU_COUNT(&set))
                               : std::thread::hardware_concurrency();
    return std::clamp(2 * cores, 4U, 64U);
}

} // namespace

StopFunction runSocksServer(const std::string& blockList, const std::string& host,
                            const std::string& port, LogCallback log, SocksLimits limits) {
    // An IPv6 host typed without brackets still names one address.
    const bool bareIPv6 = host.find(':') != std::string::npos && !host.starts_with('[');
    const std::string address = (bareIPv6 ? "[" + host + "]" : host) + ":" + port;
    ignoreBrokenPipes();
    auto config = std::make_shared<ConnectionConfig>();
    config->BlockListPath = blockList;
    config->Log = std::move(log);
    config->Limits = limits;
    if (!blockList.empty()) {
        auto blocked = loadBlockList(blockList);
        if (!blocked) {
            // A block list that cannot be read must not leave its destinations open.
            config->Log("Failed to load block list: " + blocked.error());
            return nullptr;
        }
        config->Blocked = std::move(*blocked);
        config->Log(fmt::format("Loaded {} blocked destinations", config->Blocked.size()));
    }

    auto fail = [&](const std::string& reason) -> StopFunction {
        AT_LOG_ERROR("Failed to listen on " + address, reason);
        config->Log("Failed to listen on " + address);
        return nullptr; // nothing runs: the page stays stopped
    };
    const auto at = parseListenAddress("tcp", address);
    if (!at) {
        return fail(at.error());
    }
    auto threads = IoThreads::start(serverThreads(limits.Threads));
    auto opened = TcpListener::open(threads, *at, address);
    if (!opened) {
        threads->release();
        return fail(opened.error());
    }
    std::shared_ptr<TcpListener> listener = std::move(*opened);
    config->Log("Listening on " + listener->address());
    listener->start(
        [config](tcp::socket socket, const tcp::endpoint& peer) {
            handleSocksConnection(std::move(socket), peer, config);
        },
        [config](const std::string& error) { config->Log("accept error: " + error); },
        // The closing line comes once every listening socket is closed.
        [config, closed = netError("accept", "tcp", listener->address(), "",
                                   asio::error::operation_aborted)] {
            config->Log("accept error: " + closed);
        });

    // The stop function lets go of the listener, so nothing of the server outlives its work.
    return [held = std::make_shared<std::shared_ptr<TcpListener>>(std::move(listener)),
            threads = std::move(threads)] {
        std::shared_ptr<TcpListener> listener = std::exchange(*held, nullptr);
        if (listener == nullptr) {
            return;
        }
        listener->close();
        threads->release();
    };
}

} // namespace ambertrove
