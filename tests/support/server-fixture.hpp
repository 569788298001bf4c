#pragma once
// A server under test on a free loopback port: started with a log that the test can wait on,
// stopped when the fixture goes (a server left running would keep its port and threads).
#include "net-peers.hpp"

#include "net-server.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace testing_support {

class ServerFixture {
public:
    // Starts the server on port with log as its log callback; returns its stop function, or
    // an empty one when it did not start.
    using Start =
        std::function<ambertrove::StopFunction(std::uint16_t port, ambertrove::LogCallback log)>;

    ServerFixture() = default;
    ~ServerFixture() { stop(); }
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;

    // Starts on a free port of 127.0.0.1 (UDP or TCP). With a readyLine, the server counts as
    // started once a log line containing it appears. Another program may take the free port
    // before the server does, so a few ports are tried. False when none worked.
    bool start(Start starter, bool udp = false, const std::string& readyLine = {});
    // Stops the server now; does nothing when it is not running.
    void stop();

    bool running() const { return static_cast<bool>(m_stop); }
    std::uint16_t port() const { return m_port; }
    // "127.0.0.1:" and the port.
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    LineCollector& log() { return m_log; }
    const LineCollector& log() const { return m_log; }

private:
    ambertrove::StopFunction m_stop;
    std::uint16_t m_port = 0;
    LineCollector m_log;
};

// Turns appended text (lines with their "\n", possibly in pieces) into one call of lines per
// complete line, without its "\n"; for servers that append to their log rather than log lines.
// Safe to call from any thread.
std::function<void(const std::string& text)> splitIntoLines(ambertrove::LogCallback lines);

} // namespace testing_support
