#pragma once
// The syslog receiver: one UDP socket and one background task that turns every datagram into a
// log line with its arrival time and sender.
#include "net-server.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace ambertrove {

// The time form of the receiver's lines: local date and time with up to nine fraction digits,
// the zone's offset and abbreviation, then " m=+" and the seconds since the program started,
// for example "2024-03-05 14:07:09.5 +0100 CET m=+12.250000000".
std::string syslogTime(std::chrono::system_clock::time_point at);

// Binds a UDP socket to address ("host:port", empty host for every address) and starts the
// receive task, which hands each line (with its "\n") to append, and after the socket is
// closed a last line ending in "use of closed network connection". Datagrams longer than
// 1024 bytes are cut to their first 1024. The error text says why binding failed.
std::expected<StopFunction, std::string>
startSyslogReceiver(const std::string& address, std::function<void(const std::string&)> append);

} // namespace ambertrove
