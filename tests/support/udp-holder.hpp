#pragma once
// Another program holding a UDP port on 127.0.0.1 the way many DNS servers do, with
// SO_REUSEPORT: a python3 child that answers every datagram with its first two bytes and "held".
#include <QProcess>

#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

class SharedUdpHolder {
public:
    SharedUdpHolder();
    ~SharedUdpHolder();
    SharedUdpHolder(const SharedUdpHolder&) = delete;
    SharedUdpHolder& operator=(const SharedUdpHolder&) = delete;

    // 0 when python3 did not start or bind.
    std::uint16_t port() const { return m_port; }
    // What the holder sends back for a datagram that begins with prefix (two bytes).
    static std::string answerTo(const std::string& prefix) { return prefix.substr(0, 2) + "held"; }

private:
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
};

} // namespace testing_support
