#pragma once
// Raw DNS exchanges for the server tests: a small blocking client that sends one message as it
// is, over UDP or TCP, to a server on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A port free for both UDP and TCP on 127.0.0.1 a moment ago.
std::uint16_t freeDnsPort();

// One exchange with a DNS server on 127.0.0.1: the reply, or nothing within limit.
std::optional<std::string> udpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));
std::optional<std::string> tcpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace testing_support
