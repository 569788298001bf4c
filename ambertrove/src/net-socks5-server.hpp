#pragma once
// The SOCKS5 proxy server: no authentication, CONNECT only, destinations as IPv4, IPv6 or
// domain name; every accepted request is logged and its bytes relayed both ways.
#include "net-server.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace ambertrove {

// Bounds of the handshake. A client that sends nothing useful is closed once either is passed;
// tunnels have no time limit.
struct SocksLimits {
    // From accepting the connection to a complete request.
    std::chrono::milliseconds HandshakeTimeout{std::chrono::seconds(60)};
    // Bytes kept while neither a greeting nor a complete request is recognised: the longest
    // request (a 255-byte name: 262 bytes) and 1 KiB of slack.
    std::size_t MaxPending = 262 + 1024;
    // Background threads of the server; 0 picks two per core (at least 4, at most 64).
    unsigned Threads = 0;
};

// Listens on host:port and serves every connection on background threads; returns at once
// with the function that closes the listener (open tunnels run on until their peers end them),
// or with an empty function when it could not listen and nothing runs.
// A non-empty blockList names a file of destination host names and addresses that are refused.
StopFunction runSocksServer(const std::string& blockList, const std::string& host,
                            const std::string& port, LogCallback log, SocksLimits limits = {});

} // namespace ambertrove
