/*
 * Exercises the parsing of a server entry into host and port, and the fetching of a certificate
 * chain over TLS from servers on the local machine. The parsing test is a plain table and needs no
 * fixture. The fetching tests share one temporary folder of certificates, made once per suite with
 * the openssl command, and start their own TLS servers or bare TCP peers. Trust is steered by
 * pointing SSL_CERT_FILE at different files, so one server can give different verdicts.
 */
#include "crypto-cert-fetch.hpp"

#include "support/http-peer.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"
#include "support/tls-server.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace ambertrove;
using namespace testing_support;

namespace {

QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

class Fetch : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // Has to run before the signing step below, which reads ca.key and the CA certificate.
        s_certs = makeTestCertificates(s_dir->path().toStdString());
        // A leaf of the same CA for another name only.
        const std::filesystem::path d = s_dir->path().toStdString();
        // openssl x509 -req does not carry extensions over from a request by default, so the
        // alternative name is handed to the signing step in a file.
        writeFile(d / "other.ext", "subjectAltName=DNS:other.example\n");
        runCommand("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-keyout", q(d / "other.key"), "-out", q(d / "other.csr"),
                               "-subj", "/CN=other.example"});
        runCommand("openssl", {"x509", "-req", "-in", q(d / "other.csr"), "-CA", q(s_certs.CaFile),
                               "-CAkey", q(d / "ca.key"), "-CAcreateserial", "-out",
                               q(d / "other.pem"), "-days", "2", "-extfile", q(d / "other.ext")});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // A fatal failure in SetUp skips the test body, so no server is started with empty paths.
    void SetUp() override { ASSERT_FALSE(s_certs.CaFile.empty()) << "openssl failed"; }
    static std::filesystem::path file(const char* name) {
        return std::filesystem::path(s_dir->path().toStdString()) / name;
    }

    // A pointer, so that the folder is made and removed by the two suite functions and not at
    // program start and exit. Deleting it removes the files as well.
    static inline QTemporaryDir* s_dir = nullptr;
    static inline TestCertificates s_certs;
};

} // namespace

TEST(FetchTarget, HostAndPortForms) {
    struct Case {
        std::string text, host, port, error;
    };
    const Case cases[] = {
        {"example.org", "example.org", "443", ""},
        {"  example.org:8443 ", "example.org", "8443", ""},
        {"127.0.0.1:4433", "127.0.0.1", "4433", ""},
        {"[::1]:4433", "::1", "4433", ""},
        {"[::1]", "::1", "443", ""},
        {"::1", "::1", "443", ""},
        {"https://example.org:444/path?q", "example.org", "444", ""},
        {"", "", "", "enter a host, host:port or [IPv6 address]:port"},
        {"host:0", "", "", "invalid port \"0\": give 1 to 65535"},
        {"host:65536", "", "", "invalid port \"65536\": give 1 to 65535"},
        {"host:", "", "", "invalid port \"\": give 1 to 65535"},
        {"host:https", "", "", "invalid port \"https\": give 1 to 65535"},
        {"[::1", "", "", "missing \"]\" in [::1"},
        {"[::1]x", "", "", "unexpected text after \"]\" in [::1]x"},
        {"a b:443", "", "", "not a host name or address: a b:443"},
    };
    for (const Case& c : cases) {
        const auto target = parseFetchTarget(c.text);
        if (c.error.empty()) {
            // ASSERT, because the next lines read through target, which is valid only when it
            // holds a value.
            ASSERT_TRUE(target) << c.text << ": " << target.error();
            EXPECT_EQ(target->Host, c.host) << c.text;
            EXPECT_EQ(target->Port, c.port) << c.text;
        } else {
            ASSERT_FALSE(target) << c.text;
            EXPECT_EQ(target.error(), c.error) << c.text;
        }
    }
}

TEST_F(Fetch, TakesTheChainAndSaysWhetherItVerifies) {
    const std::string ca = readFile(s_certs.CaFile);
    const std::string leaf = readFile(s_certs.ServerCert);
    TlsServer server(s_certs.ServerCert, s_certs.ServerKey, s_certs.CaFile);
    TlsServer other(file("other.pem"), file("other.key"), s_certs.CaFile);
    ASSERT_TRUE(server.running() && other.running());
    {
        ScopedEnv trust("SSL_CERT_FILE", q(s_certs.CaFile));
        const auto fetched = fetchCertificateChain({"localhost", server.portText()});
        ASSERT_TRUE(fetched) << fetched.error();
        EXPECT_EQ(fetched->Count, 2);
        // The server sends its leaf first and then the CA, and the PEM text must match the two
        // files byte for byte.
        EXPECT_EQ(fetched->Pem, leaf + ca);
        EXPECT_EQ(fetched->Verification, "the chain verifies against the system's trusted roots "
                                         "and is valid for localhost");
        // The certificate names 127.0.0.1 too, but not other.example's server.
        EXPECT_EQ(fetchCertificateChain({"127.0.0.1", server.portText()})->Verification,
                  "the chain verifies against the system's trusted roots and is valid for "
                  "127.0.0.1");
        // This leaf comes from the trusted CA too, so the name is the one thing left to fail.
        const auto wrongName = fetchCertificateChain({"localhost", other.portText()});
        ASSERT_TRUE(wrongName) << wrongName.error();
        EXPECT_EQ(wrongName->Verification, "the chain does not verify: hostname mismatch (the "
                                           "certificate is not valid for localhost)");
        EXPECT_EQ(fetchCertificateChain({"127.0.0.1", other.portText()})->Verification,
                  "the chain does not verify: IP address mismatch (the certificate is not valid "
                  "for 127.0.0.1)");
    }
    {
        // Trusting another CA only: the chain is still taken and shown.
        ScopedEnv trust("SSL_CERT_FILE", q(s_certs.SelfSignedCert));
        const auto untrusted = fetchCertificateChain({"localhost", server.portText()});
        ASSERT_TRUE(untrusted) << untrusted.error();
        EXPECT_EQ(untrusted->Count, 2);
        // The CA arrives in the chain but is not a trusted root. It sits at depth 1 above the
        // leaf, which is certificate 2 when counting from one.
        EXPECT_EQ(untrusted->Verification, "the chain does not verify: self-signed certificate "
                                           "in certificate chain (at certificate 2)");
    }
}

TEST_F(Fetch, FailuresSayWhichStepAndWhy) {
    const std::string closed = std::to_string(freePort());
    const auto refused = fetchCertificateChain({"127.0.0.1", closed});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "connect 127.0.0.1:" + closed + ": connection refused");

    // A server that takes the connection and never answers.
    TcpPeer silent("127.0.0.1", [](int fd) {
        // Reading and dropping the bytes keeps the connection open until the client hangs up, so
        // the fetch can end only by its own time limit.
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
    });
    const std::string port = std::to_string(silent.port());
    const auto start = std::chrono::steady_clock::now();
    const auto timedOut =
        fetchCertificateChain({"127.0.0.1", port}, std::chrono::milliseconds(300));
    // Ten times the limit of 300ms: loose enough for a slow machine, tight enough to notice a
    // fetch that ignores its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error(), "no answer from 127.0.0.1:" + port + " within 300ms");

    // Plain HTTP where TLS was expected.
    TcpPeer http("127.0.0.1", [](int fd) {
        sendAll(fd, "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
    });
    const auto plain = fetchCertificateChain({"127.0.0.1", std::to_string(http.port())});
    ASSERT_FALSE(plain);
    // Only the start is compared, since the reason after it is the TLS library's wording and may
    // differ between versions.
    EXPECT_TRUE(plain.error().starts_with(
        "TLS handshake with 127.0.0.1:" + std::to_string(http.port()) + ": "))
        << plain.error();
}
