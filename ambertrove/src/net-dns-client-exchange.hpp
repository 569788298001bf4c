#pragma once
// The client side of DNS: one query and its reply over UDP, TCP or DNS over TLS, each exchange
// within one time limit that covers connecting, sending and receiving.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

enum class DnsTransport { Udp, Tcp, Tls };

// "TCP" is DNS over TCP, "TCP-TLS" DNS over TLS, any other text UDP.
DnsTransport dnsTransport(std::string_view protocol);
// "UDP", "TCP", "TCP-TLS".
std::string_view dnsTransportName(DnsTransport transport);

// A reply in wire form, or the text of the error that ended the exchange.
using DnsReply = std::expected<std::vector<std::uint8_t>, std::string>;

inline constexpr std::chrono::milliseconds dnsExchangeLimit{1000};

// A message ID from the secure random source.
std::uint16_t dnsRandomId();

// Sends every query (wire form, ID in its first two bytes) to server, "host:port" with an IPv6
// literal in brackets, and returns the replies in the order of the queries. At most parallel
// exchanges are in flight at once. Over UDP a reply is read into a 512-byte buffer and replies
// with another ID are skipped; over TCP and TLS another ID is the error "dns: id mismatch".
// Over TLS the server's certificate is checked against the system's trusted roots and the host
// part of server. progress(done) is called on this thread after each exchange ends.
std::vector<DnsReply> dnsExchangeAll(std::string_view server, DnsTransport transport,
                                     const std::vector<std::vector<std::uint8_t>>& queries,
                                     unsigned parallel = 8,
                                     std::chrono::milliseconds limit = dnsExchangeLimit,
                                     const std::function<void(std::size_t done)>& progress = {});

// One query and its reply.
DnsReply dnsExchange(std::string_view server, DnsTransport transport,
                     std::span<const std::uint8_t> query,
                     std::chrono::milliseconds limit = dnsExchangeLimit);

} // namespace ambertrove
