/*
 * Checks that a failed TLS handshake is explained in plain words, with the library's own text kept
 * in brackets. A table tests the wording function by itself; then two local TCP servers, which
 * fail the client in different ways, are contacted through the HTTP client, certificate and DNS
 * pages. The page tests look for just the start of the explanation, since the bracketed text
 * depends on what the library reports.
 */
#include "tls-error.hpp"

#include "crypto-cert.hpp"
#include "net-dns-client.hpp"
#include "net-http-client.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Both end in an open bracket, so a full message is the constant, the library's text and a closing
// bracket.
const std::string kClosed = "the server closed the connection during the TLS handshake (";
const std::string kPlain = "the server did not answer with TLS: it may speak plain HTTP (";

TEST(TlsHandshakeReason, CommonCausesInWordsWithTheLibrarysText) {
    // The telling phrase may stand at the start or further in, and the library's text is copied
    // whole, trailing space included. The certificate failure, which has no wording of its own,
    // and the empty text come back unchanged.
    const struct {
        std::string library;
        std::string words;
    } cases[] = {
        {"EOF", kClosed + "EOF)"},
        {"stream truncated", kClosed + "stream truncated)"},
        {"openSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443 ",
         kClosed + "openSSL SSL_connect: SSL_ERROR_SYSCALL in connection to 127.0.0.1:443 )"},
        {"connection reset by peer", kClosed + "connection reset by peer)"},
        {"error:0A00010B:SSL routines::wrong version number",
         kPlain + "error:0A00010B:SSL routines::wrong version number)"},
        {"wrong version number (SSL routines)", kPlain + "wrong version number (SSL routines))"},
        {"packet length too long", kPlain + "packet length too long)"},
        {"certificate verify failed", "certificate verify failed"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tlsHandshakeReason(c.library), c.words) << c.library;
    }
}

// Two peers that fail a TLS client: one reads the client's hello and hangs up, one answers in
// plain HTTP.
class TlsPeers : public testing::Test {
protected:
    // Waiting for the first bytes makes the hang-up fall inside the handshake. Whether the client
    // then sees an end of stream or a reset, the table above words both alike.
    TcpPeer m_hangsUp{"127.0.0.1", [](int fd) {
                          char hello[64];
                          ::recv(fd, hello, sizeof hello, 0);
                          ::shutdown(fd, SHUT_RDWR);
                      }};
    // The client takes the opening bytes of the HTTP answer for a TLS record header and rejects
    // them. Shutting just the sending side ends the stream after the answer has gone out.
    TcpPeer m_plain{"127.0.0.1", [](int fd) {
                        char request[64];
                        ::recv(fd, request, sizeof request, 0);
                        sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n");
                        ::shutdown(fd, SHUT_WR);
                    }};

    std::string hangsUp() const { return "127.0.0.1:" + std::to_string(m_hangsUp.port()); }
    std::string plain() const { return "127.0.0.1:" + std::to_string(m_plain.port()); }
};

// Types the target into entry, presses Enter and waits for the page's button to come back.
std::string runWith(QLineEdit* entry, QPushButton* button, QPlainTextEdit* output,
                    const std::string& target) {
    entry->clear();
    entry->setFocus();
    QTest::keyClicks(entry, QString::fromStdString(target));
    QTest::keyClick(entry, Qt::Key_Return);
    // Enter must have disabled the button by the time keyClick returns, or the wait ends at once
    // and the old output is read. After 15 s without success the test is marked failed, but the
    // output is still returned for the caller to print.
    EXPECT_TRUE(waitUntil([&] { return button->isEnabled(); }, 15s));
    return output->toPlainText().toStdString();
}

TEST_F(TlsPeers, HttpClientSaysWhatTheServerDid) {
    App app;
    std::unique_ptr<QWidget> page(httpClientScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "Enter URL");
    auto* send = findByText<QPushButton>(page.get(), "Send");
    auto* log = findByText<QPlainTextEdit>(page.get(), "Log will appear here");
    ASSERT_TRUE(entry && send && log);
    const std::string closed = runWith(entry, send, log, "https://" + hangsUp() + "/");
    EXPECT_NE(closed.find(": tls: handshake failed: " + kClosed), std::string::npos) << closed;
    // Should the log still hold lines of the first run, they cannot satisfy the check below,
    // because kPlain and kClosed differ.
    const std::string plainText = runWith(entry, send, log, "https://" + plain() + "/");
    EXPECT_NE(plainText.find(": tls: handshake failed: " + kPlain), std::string::npos) << plainText;
}

TEST_F(TlsPeers, CertificateFetchSaysWhatTheServerDid) {
    App app;
    std::unique_ptr<QWidget> page(certScreen(app, nullptr));
    auto* host =
        findByText<QLineEdit>(page.get(), "host[:port] of a TLS server (port 443 unless given)");
    auto* fetch = findByText<QPushButton>(page.get(), "Fetch from server");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    ASSERT_TRUE(host && fetch && output);
    const std::string closed = runWith(host, fetch, output, hangsUp());
    EXPECT_TRUE(closed.starts_with("Error: TLS handshake with " + hangsUp() + ": " + kClosed))
        << closed;
    const std::string plainText = runWith(host, fetch, output, plain());
    EXPECT_TRUE(plainText.starts_with("Error: TLS handshake with " + plain() + ": " + kPlain))
        << plainText;
}

TEST_F(TlsPeers, DnsLookupOverTlsSaysWhatTheServerDid) {
    App app;
    std::unique_ptr<QWidget> page(dnscScreen(app, nullptr));
    auto* domain = findByText<QLineEdit>(page.get(), "Enter domain");
    auto* server = findByText<QLineEdit>(page.get(), "Enter server");
    auto* send = findByText<QPushButton>(page.get(), "Send");
    auto* log = findByText<QPlainTextEdit>(page.get(), "Log will appear here");
    const auto combos = page->findChildren<QComboBox*>();
    // The combo boxes are told apart by position alone, so exactly two must exist: the first picks
    // the transport, the second the record type.
    ASSERT_TRUE(domain && server && send && log && combos.size() == 2);
    combos[0]->setCurrentText("TCP-TLS");
    combos[1]->setCurrentText("A");
    // runWith types just the domain, so the server has to be set before each call. The handshake
    // fails before a question can be sent, so the domain need not exist.
    server->setText(QString::fromStdString(hangsUp()));
    const std::string closed = runWith(domain, send, log, "www.example.test");
    EXPECT_NE(closed.find("tls: handshake: " + kClosed), std::string::npos) << closed;
    server->setText(QString::fromStdString(plain()));
    const std::string plainText = runWith(domain, send, log, "www.example.test");
    EXPECT_NE(plainText.find("tls: handshake: " + kPlain), std::string::npos) << plainText;
}

} // namespace
