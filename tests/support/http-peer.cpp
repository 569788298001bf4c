/*
 * Makes short-lived test certificates with the openssl program and runs a Python HTTP(S) server as
 * a child process. The certificate paths can be handed to HttpPeer through its Tls struct, and
 * both constructors end in start(), which learns the port from the child's output. A failed start
 * throws nothing: the port stays 0, so check running() before using base().
 */
#include "http-peer.hpp"

#include "net-peers.hpp"

namespace testing_support {
namespace {

bool openssl(const QStringList& args) {
    return runCommand("openssl", args, std::chrono::seconds(30)).exitCode == 0;
}

QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

} // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& dir) {
    TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "self.pem",
                       dir / "self.key"};
    const auto caKey = dir / "ca.key";
    const auto request = dir / "server.csr";
    const auto extensions = dir / "server.ext";
    {
        // The signing request below carries no alternative names, so the server certificate gets
        // them from this file.
        std::FILE* f = std::fopen(extensions.c_str(), "w");
        if (f == nullptr) {
            return {};
        }
        std::fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", f);
        std::fclose(f);
    }
    const QString names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    // The order matters, since the third command signs the second one's request with the first
    // one's key. The && chain stops at the first failure, and the caller then gets empty paths,
    // not a partial set. With -nodes the keys are written unencrypted, so no command stops to ask
    // for a passphrase.
    const bool made =
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", q(caKey), "-out", q(c.CaFile), "-days", "2", "-subj",
                 "/CN=Ambertrove Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 q(c.ServerKey), "-out", q(request), "-subj", "/CN=localhost"}) &&
        openssl({"x509", "-req", "-in", q(request), "-CA", q(c.CaFile), "-CAkey", q(caKey),
                 "-CAcreateserial", "-out", q(c.ServerCert), "-days", "2", "-extfile",
                 q(extensions)}) &&
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", q(c.SelfSignedKey), "-out", q(c.SelfSignedCert), "-days", "2", "-subj",
                 "/CN=localhost", "-addext", names});
    return made ? c : TestCertificates{};
}

HttpPeer::HttpPeer() { start({}, false); }

HttpPeer::HttpPeer(const Tls& tls) {
    m_host = tls.Host;
    QStringList args = {"--cert",   q(tls.Cert), "--key",
                        q(tls.Key), "--host",    QString::fromStdString(tls.Host)};
    if (!tls.Version.empty()) {
        args << "--tls" << QString::fromStdString(tls.Version);
    }
    start(args, true);
}

void HttpPeer::start(const QStringList& args, bool https) {
    m_https = https;
    m_process = std::make_unique<QProcess>();
    // The child's error output goes to the test's own, which leaves standard output for the port
    // line.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start("python3",
                     QStringList{QString(AMBERTROVE_TEST_SUPPORT_DIR) + "/http-peer.py"} + args);
    if (!m_process->waitForStarted(10000)) {
        return;
    }
    // "listening PORT"
    while (m_process->waitForReadyRead(10000)) {
        // One read may bring several lines or part of one. Only whole lines are taken here; a
        // partial one stays buffered until more arrives.
        while (m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (line.startsWith("listening ")) {
                // Skips the ten characters of "listening ", so "listening 40123" gives 40123. Text
                // that is not a number gives 0, which counts as not running.
                m_port = std::uint16_t(line.mid(10).toUInt());
                return;
            }
        }
    }
}

HttpPeer::~HttpPeer() {
    // The wait lets the killed child end before its QProcess is destroyed.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

std::string HttpPeer::base() const {
    return std::string(m_https ? "https" : "http") + "://" + m_host + ":" + std::to_string(m_port);
}

} // namespace testing_support
