#pragma once
// The forwarding DNS server: UDP and TCP on one listen address, every request checked, logged,
// answered NXDOMAIN when its name is blocked and otherwise passed to the upstream server.
#include "net-server.hpp"

#include <chrono>
#include <string>

namespace ambertrove {

struct DnsServerLimits {
    // Each step of an upstream exchange: connecting, sending, receiving.
    std::chrono::milliseconds Upstream{std::chrono::seconds(2)};
    // A TCP connection's first request must arrive within FirstRequest of the accept, each
    // further one within NextRequest of the previous reply; after MaxTcpRequests it is closed.
    std::chrono::milliseconds FirstRequest{std::chrono::seconds(2)};
    std::chrono::milliseconds NextRequest{std::chrono::seconds(8)};
    int MaxTcpRequests = 128;
    // Writing a reply to a TCP client.
    std::chrono::milliseconds TcpWrite{std::chrono::seconds(2)};
    // Background threads; 0 picks one per core (at most four).
    unsigned Threads = 0;
};

// Loads the block list (when blockList is not empty), starts the UDP and the TCP server on
// listen ("host:port"; empty for port 53 on every address), forwarding to upstream, and returns
// at once with the stop function. Every outcome is reported through log. The stop function ends
// both servers, waiting for the requests in flight (bounded by the upstream limits), and logs
// "Server stopped".
StopFunction runDnsServer(const std::string& blockList, const std::string& listen,
                          const std::string& upstream, LogCallback log,
                          DnsServerLimits limits = {});

} // namespace ambertrove
