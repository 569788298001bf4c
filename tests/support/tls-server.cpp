/*
 * Runs openssl s_server as a child process and publishes its port only after a TCP connection to
 * it has succeeded. If the child does not start or accept in time, the port stays 0 and running()
 * is false.
 */
#include "tls-server.hpp"

#include "net-peers.hpp"

namespace testing_support {
namespace {

QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

TlsServer::TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                     const std::filesystem::path& chain) {
    const std::uint16_t port = freePort();
    m_process.start("openssl",
                    {"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert", q(cert),
                     "-key", q(key), "-cert_chain", q(chain), "-quiet"});
    if (m_process.waitForStarted(10000) &&
        waitUntil([&] { return TcpClient("127.0.0.1", port).connected(); })) {
        m_port = port;
    }
}

TlsServer::~TlsServer() {
    m_process.kill();
    // Gives the killed child up to five seconds to end before its QProcess goes.
    m_process.waitForFinished(5000);
}

} // namespace testing_support
