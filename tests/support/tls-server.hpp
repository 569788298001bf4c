#pragma once
// openssl s_server on a free loopback port: a TLS server that sends a certificate and the
// chain after it, for the tests that fetch a server's certificates.
#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class TlsServer {
public:
    TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key,
              const std::filesystem::path& chain);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool running() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    std::string portText() const { return std::to_string(m_port); }

private:
    QProcess m_process;
    std::uint16_t m_port = 0;
};

} // namespace testing_support
