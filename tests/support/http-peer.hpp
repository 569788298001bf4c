#pragma once
// The HTTP(S) server of the client tests (http-peer.py under python3) on a loopback port, and a
// small certificate authority made with openssl for its HTTPS side.
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// Certificates made in dir: a test CA and a server certificate it signed for localhost and
// 127.0.0.1, and a self-signed certificate for the same names.
struct TestCertificates {
    std::filesystem::path CaFile;
    std::filesystem::path ServerCert, ServerKey;
    std::filesystem::path SelfSignedCert, SelfSignedKey;
};
// Empty paths when openssl fails.
TestCertificates makeTestCertificates(const std::filesystem::path& dir);

class HttpPeer {
public:
    struct Tls {
        std::filesystem::path Cert, Key;
        std::string Version; // "1.2", "1.3" or empty for either
        std::string Host = "127.0.0.1";
    };
    HttpPeer();
    explicit HttpPeer(const Tls& tls);
    ~HttpPeer();

    bool running() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    // "http://HOST:PORT" (or https)
    std::string base() const;

private:
    void start(const QStringList& args, bool https);
    std::unique_ptr<QProcess> m_process;
    std::uint16_t m_port = 0;
    bool m_https = false;
    std::string m_host = "127.0.0.1";
};

// A test suite whose tests share one plain HTTP peer, started before the first of them.
class HttpPeerSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { peer = new HttpPeer; }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(peer->running()); }

    static inline HttpPeer* peer = nullptr;
};

} // namespace testing_support
