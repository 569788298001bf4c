#include "net-dns-server-run.hpp"

#include "net-dns-server-parts.hpp"

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <utility>

namespace ambertrove {
namespace {

using namespace dns_server;

// True when address belongs to this host (a socket can be bound to it).
bool isLocalAddress(const asio::ip::address& address) {
    if (address.is_unspecified() || address.is_loopback()) {
        return true;
    }
    asio::io_context io;
    udp::socket probe(io);
    error_code ec;
    probe.open(udp::endpoint(address, 0).protocol(), ec);
    if (!ec) {
        probe.bind(udp::endpoint(address, 0), ec);
    }
    return !ec;
}

asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// Whether a query sent to upstream would come back to this very server.
bool upstreamIsSelf(const ListenAddress& listen, const ListenAddress& upstream) {
    if (listen.Port == 0 || upstream.Port != listen.Port) {
        return false;
    }
    const auto own = plain(listen.Host);
    const auto to = plain(upstream.Host);
    if (own == to) {
        return true;
    }
    if (own.is_unspecified()) {
        return isLocalAddress(to);
    }
    return to.is_unspecified() && isLocalAddress(own);
}

void stopServer(const std::shared_ptr<Server>& server) {
    server->Stopping = true;
    const std::size_t threads = server->Threads->size();
    if (server->Listener != nullptr) {
        server->Listener->close(); // the port is free again once this returns
    }
    // Stop taking requests: the receive loops and the accept end, idle connections close.
    for (std::size_t i = 0; i < threads; ++i) {
        asio::post(server->Threads->context(i), [server, i] {
            if (i < server->Udp.size()) {
                error_code ignored;
                server->Udp[i]->cancel(ignored);
            }
            stopSessions(*server, i);
        });
    }
    // Requests in flight end within the upstream limits (connect, send, receive) and a write.
    server->waitIdle(3 * server->Limits.Upstream + server->Limits.TcpWrite +
                     std::chrono::seconds(1));
    // Then the listening sockets close on their own threads, so no reply races the close.
    for (std::size_t i = 0; i < threads; ++i) {
        asio::post(server->Threads->context(i), [activity = Activity(server), i] {
            if (i < activity.server().Udp.size()) {
                error_code ignored;
                activity.server().Udp[i]->close(ignored);
            }
            activity.server().Upstreams[i]->close();
        });
    }
    server->waitIdle(std::chrono::seconds(1));
    server->Threads->release();
}

} // namespace

std::expected<ListenAddress, std::string> parseUpstream(std::string_view typed) {
    constexpr std::string_view hint = "give host:port, or an IP address for port 53";
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) {
        typed.remove_prefix(1);
    }
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) {
        typed.remove_suffix(1);
    }
    if (typed.empty()) {
        return std::unexpected("enter an upstream server: " + std::string(hint));
    }
    const std::string text = withDefaultPort(typed, 53, false);
    const std::string named = "upstream server " + std::string(typed) + ": ";
    if (text.find(':') == std::string::npos) {
        return std::unexpected(named + std::string(hint));
    }
    auto parsed = parseListenAddress("udp", text);
    if (!parsed) {
        // "listen udp: address X: why" reads as a listening error; keep only the why.
        const std::string& error = parsed.error();
        const std::size_t at = error.find(": ", error.find("address "));
        return std::unexpected(named +
                               (error.starts_with("listen udp: address ") && at != std::string::npos
                                    ? error.substr(at + 2)
                                    : error.substr(error.find(": ") + 2)));
    }
    if (parsed->Port == 0) {
        return std::unexpected(named + std::string(hint));
    }
    return parsed;
}

StopFunction runDnsServer(const std::string& blockList, const std::string& listen,
                          const std::string& upstream, LogCallback log, DnsServerLimits limits) {
    // An upstream that cannot be asked would turn every query into SERVFAIL: refuse it now.
    const auto to = parseUpstream(upstream);
    if (!to) {
        log("Not started: " + to.error());
        return nullptr;
    }
    auto server = std::make_shared<Server>();
    server->Log = std::move(log);
    server->Limits = limits;
    server->UpstreamText = upstream;

    if (!blockList.empty()) {
        server->Log("Loading block list: " + blockList);
        auto lines = readFileLines(blockList);
        if (!lines) {
            server->Log("Failed to load block list: " + lines.error());
        } else {
            server->Log(fmt::format("Loaded {} blocked domains", lines->size()));
            server->Blocked = blockSetOf(*lines);
        }
    }

    // The upstream is looked up once, above.
    server->UpstreamUdp = udp::endpoint(to->Host, to->Port);
    server->UpstreamTcp = tcp::endpoint(to->Host, to->Port);

    server->ListenText = listen.empty() ? ":53" : listen;
    const auto udpAt = parseListenAddress("udp", server->ListenText);
    const auto tcpAt = parseListenAddress("tcp", server->ListenText);
    server->Threads = IoThreads::start(limits.Threads);
    for (std::size_t i = 0; i < server->Threads->size(); ++i) {
        server->Upstreams.push_back(
            std::make_unique<ThreadUpstream>(*server, server->Threads->context(i)));
    }
    server->Sessions.resize(server->Threads->size());

    if (udpAt && to && upstreamIsSelf(*udpAt, *to)) {
        server->Log("Upstream " + upstream + " is this server's own address " + server->ListenText +
                    ": not started");
    } else {
        if (!udpAt) {
            server->Log("srvUDP.ListenAndServe: " + udpAt.error());
        } else {
            server->UsePktInfo = udpAt->Host.is_unspecified();
            if (auto opened = openUdp(*server, *udpAt); !opened) {
                server->Log("srvUDP.ListenAndServe: " + opened.error());
                server->Udp.clear();
            } else {
                server->UdpStarted = true;
            }
        }
        if (!tcpAt) {
            server->Log("srvTCP.ListenAndServe: " + tcpAt.error());
        } else {
            ListenAddress at = *tcpAt;
            // With a port of the system's choice, TCP takes the one UDP was given.
            if (at.Port == 0 && server->UdpStarted) {
                error_code ec;
                at.Port = server->Udp.front()->local_endpoint(ec).port();
            }
            auto listener = TcpListener::open(server->Threads, at, server->ListenText);
            if (!listener) {
                server->Log("srvTCP.ListenAndServe: " + listener.error());
            } else {
                server->Listener = std::move(*listener);
                server->TcpStarted = true;
            }
        }
    }

    if (!server->UdpStarted && !server->TcpStarted) {
        // Nothing to stop later: the lines above say why, and the page stays stopped.
        stopServer(server);
        return nullptr;
    }
    if (server->UdpStarted) {
        serveUdp(server);
    }
    if (server->TcpStarted) {
        acceptConnections(server);
    }

    return [held = std::make_shared<std::shared_ptr<Server>>(std::move(server))] {
        std::shared_ptr<Server> server = std::exchange(*held, nullptr);
        if (server == nullptr) {
            return;
        }
        stopServer(server);
        if (!server->UdpStarted) {
            server->Log("srvUDP.Shutdown: dns: server not started");
        }
        if (!server->TcpStarted) {
            server->Log("srvTCP.Shutdown: dns: server not started");
        }
        server->Log("Server stopped");
    };
}

} // namespace ambertrove