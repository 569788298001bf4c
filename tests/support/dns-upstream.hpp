#pragma once
// DNS peers on loopback for the server tests: a local dnsmasq that answers fixed host records
// and nothing else, and a small blocking client that sends one message over UDP or TCP.
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// dnsmasq on 127.0.0.1 and a free port, authoritative for the given "name,address" host
// records, with no upstream of its own; stopped on destruction.
class LocalDnsmasq {
public:
    explicit LocalDnsmasq(const std::vector<std::string>& hostRecords,
                          const std::vector<std::string>& extraArgs = {});
    ~LocalDnsmasq();
    bool running() const { return m_ready; }
    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    std::uint16_t m_port = 0;
    bool m_ready = false;
};

// A port free for both UDP and TCP on 127.0.0.1 a moment ago.
std::uint16_t freeDnsPort();

// One exchange with a DNS server on 127.0.0.1: the reply, or nothing within limit.
std::optional<std::string> udpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));
std::optional<std::string> tcpExchange(std::uint16_t port, const std::string& message,
                                       std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace testing_support
