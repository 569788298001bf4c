#pragma once
// What the DNS server does with one request once it passed the checks: log it, answer a blocked
// name with NXDOMAIN, pass anything else to the upstream and relay its reply. The sockets sit
// behind two small interfaces, so this runs in tests without any.
#include "net-dns-server-wire.hpp"
#include "net-server.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ambertrove {

// Lower-case, fully qualified names ("example.com."), built before the server starts and only
// read while it runs.
using BlockSet = std::unordered_set<std::string>;

// The lines of a file in file order, split at line feeds, with white space around each removed
// and empty lines and lines beginning with "#" left out; or the error of reading it.
std::expected<std::vector<std::string>, std::string> readFileLines(const std::string& path);

// The block set of a block-list file's lines: each lower-cased with "." appended.
BlockSet blockSetOf(const std::vector<std::string>& lines);

// The way back to the client that sent a request.
class DnsReplyChannel {
public:
    virtual ~DnsReplyChannel() = default;
    // Sends one message to the client; done gets the error's text, empty when it was sent.
    virtual void send(std::string message, std::function<void(const std::string& error)> done) = 0;
};

using UpstreamReply = std::expected<std::string, std::string>;

// One exchange with the upstream server per call.
class DnsUpstream {
public:
    virtual ~DnsUpstream() = default;
    // Sends query over protocol ("udp" or "tcp") and hands the reply, or the error's text, to
    // done. A UDP reply is read into udpBuffer bytes.
    virtual void exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                          std::function<void(UpstreamReply)> done) = 0;
};

// Answers one request that arrived over protocol ("udp" or "tcp"). log and blocked must
// outlive the exchange the handler may start.
void dnsHandler(std::shared_ptr<DnsReplyChannel> client, DnsRequest request,
                std::string_view protocol, DnsUpstream& upstream, const LogCallback& log,
                const BlockSet& blocked);

} // namespace ambertrove
