#pragma once
// The forwarding DNS server: UDP and TCP on one listen address, every request checked, logged,
// answered NXDOMAIN when its name is blocked and otherwise passed to the upstream server.
#include "net-server-io.hpp"
#include "net-server.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

struct DnsServerLimits {
    // Each step of an upstream exchange: connecting, sending, receiving.
    std::chrono::milliseconds Upstream{std::chrono::seconds(2)};
    // A TCP connection's first request must arrive within FirstRequest of the accept, each
    // further one within NextRequest of the previous reply; after MaxTcpRequests it is closed.
    std::chrono::milliseconds FirstRequest{std::chrono::seconds(2)};
    std::chrono::milliseconds NextRequest{std::chrono::seconds(8)};
    int MaxTcpRequests = 128;
    // Connections to the upstream for queries over TCP: at most UpstreamConnections per
    // thread, each closed after UpstreamQueriesPerConnection queries or after UpstreamIdle with
    // none in flight.
    std::size_t UpstreamConnections = 4;
    int UpstreamQueriesPerConnection = 100;
    std::chrono::milliseconds UpstreamIdle{std::chrono::seconds(5)};
    // Writing a reply to a TCP client.
    std::chrono::milliseconds TcpWrite{std::chrono::seconds(2)};
    // Background threads; 0 picks one per core (at most four).
    unsigned Threads = 0;
};

// The upstream server as typed: "host:port", or an IP address alone for port 53. An empty or
// malformed text, or one that names no port, is an error that says what to enter.
std::expected<ListenAddress, std::string> parseUpstream(std::string_view text);

// Loads the block list (when blockList is not empty), starts the UDP and the TCP server on
// listen ("host:port"; empty for port 53 on every address), forwarding to upstream, and returns
// at once with the stop function, or with an empty function when neither server started (the
// upstream is not usable or is this server itself, or neither could listen). Every outcome is
// reported through log. The stop function ends both servers, waiting for the requests in flight
// (bounded by the upstream limits), and logs "Server stopped".
StopFunction runDnsServer(const std::string& blockList, const std::string& listen,
                          const std::string& upstream, LogCallback log,
                          DnsServerLimits limits = {});

} // namespace ambertrove
