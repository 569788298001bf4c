/*
 * Runs the HTTP client against local peers and checks the text report it returns, from the status
 * line through the request, TLS, timing and header blocks to the body. The helpers cut a report
 * into parts, so fixed lines can be compared exactly while timings are matched by pattern.
 * HttpClient tests use the plain peer of HttpPeerSuite; HttpsClient makes its certificates once
 * per suite, and its tests point SSL_CERT_FILE at the test CA before asking for a report. A
 * failure before the response replaces the whole report, while one during the body is added after
 * the lines already gathered.
 */
#include "net-http-client-report.hpp"

#include "support/http-peer.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <regex>

using namespace ambertrove;
using namespace testing_support;

namespace {

// The report's lines from "Request:" up to (not including) "Headers:", with the timing block's
// numbers checked and left out.
std::vector<std::string> middleLines(const std::string& report) {
    std::vector<std::string> lines = splitLines(report);
    const auto from = std::ranges::find(lines, "Request:");
    const auto to = std::ranges::find(lines, "Headers:");
    std::vector<std::string> middle;
    // The pattern needs a number and ms, so "  TLS: 0.4 ms" is dropped while the request block's "
    // TLS: <nil>" and the title "Timing:" stay.
    const std::regex timing(R"(  (DNS|Connect|TLS|FirstByte|Total): \d+\.\d ms)");
    // Without a "Request:" line the result is empty; without "Headers:" it runs to the end of the
    // report.
    for (auto it = from; it != to && it != lines.end(); ++it) {
        if (std::regex_match(*it, timing)) {
            continue;
        }
        middle.push_back(*it);
    }
    return middle;
}

// The block has 17 lines, a number TlsBlockForBothVersions uses to split its report. The last line
// is <nil> for HTTPS too, where the TLS details follow as a block of their own.
std::vector<std::string> requestBlock(const std::string& url, const std::string& host) {
    return {"Request:",
            "  Method: GET",
            "  URL: " + url,
            "  Proto: HTTP/1.1",
            "  Header: map[]",
            "  Body: <nil>",
            "  ContentLength: 0",
            "  TransferEncoding: []",
            "  Close: false",
            "  Host: " + host,
            "  Form: map[]",
            "  PostForm: map[]",
            "  MultipartForm: <nil>",
            "  Trailer: map[]",
            "  RemoteAddr: ",
            "  RequestURI: ",
            "  TLS: <nil>"};
}

// Takes the first from and the first to after it. With "a[b]c", "[" and "]" the positions are 1
// and 3, so 3 - 1 - 1 = 1 character, b, is returned. A missing from gives an empty string, a
// missing to gives the rest of the text.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const auto a = text.find(from);
    if (a == std::string::npos) {
        return {};
    }
    const auto b = text.find(to, a + from.size());
    return text.substr(a + from.size(),
                       b == std::string::npos ? std::string::npos : b - a - from.size());
}

class HttpClient : public HttpPeerSuite {
protected:
    static std::string url(const std::string& path) { return peer->base() + path; }
    static std::string host() { return "127.0.0.1:" + std::to_string(peer->port()); }
};

TEST(HttpEntry, HttpPrefixRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"example.com", "http://example.com"},
        {"http://a", "http://a"},      // exactly 8 characters: sent as typed
        {"http://", "http://http://"}, // shorter than 8: prefixed even so
        {"https:/", "http://https:/"},
        {"", "http://"},
        {"https://example.com", "https://example.com"},
        {"ftp://example.com", "http://ftp://example.com"},
    };
    for (const auto& [typed, sent] : cases) {
        EXPECT_EQ(fixHttpEntry(typed), sent) << typed;
    }
}

TEST_F(HttpClient, PlainResponseLineByLine) {
    // Proxies in the environment are not used.
    ScopedEnv proxy("HTTP_PROXY", "http://127.0.0.1:9");
    // Both spellings are set, since programs differ in which one they read. A client that followed
    // either would not reach the peer.
    ScopedEnv lowerProxy("http_proxy", "http://127.0.0.1:9");
    const std::string report = httpClientReport(url("/ok"));
    const auto lines = splitLines(report);
    ASSERT_GE(lines.size(), 8U) << report;
    const std::vector<std::string> head(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(head,
              (std::vector<std::string>{"Status: 200 OK", "Proto: HTTP/1.1", "ContentLength: 6",
                                        "TransferEncoding: []", "Close: false",
                                        "Uncompressed: false", "Trailer: map[]", "Cookies: []"}));
    auto middle = middleLines(report);
    auto expected = requestBlock(url("/ok"), host());
    expected.push_back("Timing:");
    // TLS takes 0.0 ms on a plain connection, and the pattern below demands exactly that, while
    // the other times may be any number.
    EXPECT_EQ(middle, expected) << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("\nTiming:\n  DNS: \\d+\\.\\d ms\n"
                                                     "  Connect: \\d+\\.\\d ms\n  TLS: 0\\.0 ms\n"
                                                     "  FirstByte: \\d+\\.\\d ms\n"
                                                     "  Total: \\d+\\.\\d ms\nHeaders:\n")))
        << report;
    const std::string headers = between(report, "Headers:\n", "Body.length:");
    EXPECT_NE(headers.find("  Content-Type: text/plain; charset=utf-8\n"), std::string::npos);
    EXPECT_NE(headers.find("  X-Custom-Header: first\n"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("second"), std::string::npos);
    EXPECT_NE(headers.find("  Content-Length: 6\n"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\nBody.length: 6\nBody:\nhello\n")) << report;
}

TEST_F(HttpClient, SendsItsOwnHeadersOnly) {
    const std::string report = httpClientReport(url("/echo"));
    // 7 is the length of "\nBody:\n". The peer sends back the request it received, so this part
    // shows what really went over the wire.
    const std::string body = report.substr(report.find("\nBody:\n") + 7);
    EXPECT_NE(body.find("Host: " + host() + "\n"), std::string::npos) << body;
    EXPECT_NE(body.find("User-Agent: Ambertrove-HTTP/1.0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Accept-Encoding: gzip\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Connection: close\n"), std::string::npos) << body;
    // The colon keeps this from matching the Accept-Encoding: line expected above.
    EXPECT_EQ(body.find("Accept:"), std::string::npos) << body;
}

TEST_F(HttpClient, ResponsesOfEveryKind) {
    struct Case {
        std::string path;
        std::vector<std::string> contains;
        std::vector<std::string> absent = {};
    };
    // Body.length counts the bytes after unpacking: "unpacked text\n" is 14 bytes, three times 42.
    // The packed size no longer fits then, so ContentLength is -1 and both content headers are
    // gone. The binary body is not valid UTF-8 and must come through unchanged: 3 + 3 + 1 + 2 + 4
    // = 13 bytes. The redirect is reported, not followed.
    const Case cases[] = {
        {"/redirect",
         {"Status: 301 Moved Permanently\n", "ContentLength: 0\n", "  Location: /ok\n",
          "Body.length: 0\nBody:\n"},
         {"hello"}},
        {"/chunked",
         {"ContentLength: -1\n", "TransferEncoding: [chunked]\n",
          "Trailer: map[X-Checksum:[abc123]]\n", "Body.length: 12\nBody:\nfirst second"}},
        {"/gzip",
         {"ContentLength: -1\n", "Uncompressed: true\n", "Body.length: 42\n",
          "Body:\nunpacked text\nunpacked text\nunpacked text\n"},
         {"Content-Encoding", "Content-Length"}},
        {"/cookies",
         {"Cookies: [session=abc123; Path=/; HttpOnly; Secure; SameSite=Lax "
          "theme=dark; Domain=example.com; Max-Age=3600 "
          "old=; Expires=Thu, 01 Jan 1970 00:00:00 GMT]\n",
          "  Set-Cookie: session=abc123; Path=/; HttpOnly; Secure; SameSite=Lax\n"},
         {"bad name"}},
        {"/nothing-here",
         {"Status: 404 Not Found\n", "Body.length: 19\nBody:\n404 page not found\n"}},
        {"/binary", {"Body.length: 13\nBody:\nok \xff\xfe\x80 \xe2\x82 end"}},
        {"/badgzip", {"Uncompressed: true\n", "\nError reading body\ngzip: "}, {"Body:"}},
    };
    for (const Case& c : cases) {
        const std::string report = httpClientReport(url(c.path));
        for (const std::string& part : c.contains) {
            EXPECT_NE(report.find(part), std::string::npos) << c.path << ": " << part << "\n"
                                                            << report;
        }
        const std::string headers = between(report, "Headers:\n", "Body");
        for (const std::string& part : c.absent) {
            // "hello" is the body behind the redirect's target, so it is looked for in the whole
            // report; the other texts concern the header block.
            EXPECT_EQ((part == "hello" ? report : headers).find(part), std::string::npos)
                << c.path << ": " << part << "\n"
                << report;
        }
    }
}

TEST_F(HttpClient, BodiesPastTheCapAreCut) {
    for (const char* path : {"/big", "/bomb"}) {
        const std::string report = httpClientReport(url(path));
        // 67108864 is 64 * 1024 * 1024, the length of what was kept, not of what the peer offered.
        EXPECT_NE(report.find("\nBody.length: 67108864\nBody cut at 64 MiB: the rest was not "
                              "read\nBody:\n"),
                  std::string::npos)
            << path << ": " << report.substr(0, 2000);
        // With a body of 64 MiB this leaves less than 1 MiB for the other lines, so the body can
        // be in the report just once.
        EXPECT_LT(report.size(), std::size_t(65) << 20);
    }
}

// The peer's /sized bodies: the bytes 0 to 250 over and over.
std::string pattern(std::size_t size) {
    // 251 shares no factor with the usual power-of-two block sizes, so a block lost, repeated or
    // moved shows up: offset 4096 holds 4096 % 251 = 80, not 0 again.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = char(i % 251);
    }
    return bytes;
}

TEST_F(HttpClient, BodiesWholeWhateverTheirSizeAndFraming) {
    struct Case {
        const char* kind;
        std::size_t size;
    };
    // The sizes lie just below, at and just above kLargeHttpBody, where the handling changes, and
    // well clear of it on both sides.
    const Case cases[] = {
        {"length", 100},
        {"length", kLargeHttpBody - 1},
        {"length", 3 << 20},
        {"chunked", 100},
        {"chunked", kLargeHttpBody},
        {"chunked", 3 << 20},
        {"gzip", kLargeHttpBody + 1},
    };
    for (const Case& c : cases) {
        const std::string target = url(fmt::format("/sized/{}/{}", c.kind, c.size));
        // The session is used directly instead of httpClientReport, because the response's buffer
        // has to be seen before it becomes the report.
        HttpSession session(httpClientSettings());
        auto response = session.get(target);
        ASSERT_TRUE(response) << response.error();
        // Taken before the move below, as the response gives up its body there. The address is
        // later compared, never read through.
        const char* buffer = response->Body.data();
        const std::string report = httpReport(target, std::move(*response));
        EXPECT_TRUE(report.starts_with("Status: 200 OK\n")) << target;
        EXPECT_TRUE(
            report.ends_with(fmt::format("\nBody.length: {}\nBody:\n", c.size) + pattern(c.size)))
            << target;
        if (c.size >= kLargeHttpBody) {
            // A large body's buffer has room for the lines before it: the report is no copy.
            EXPECT_EQ(static_cast<const void*>(report.data()), static_cast<const void*>(buffer))
                << target;
        }
    }
}

TEST_F(HttpClient, FailuresBeforeTheResponse) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
    const std::pair<std::string, std::string> cases[] = {
        {refused, "Get \"" + refused + "\": dial tcp " + refused.substr(7, refused.size() - 8) +
                      ": connect: connection refused"},
        {"http://no..such/", "Get \"http://no..such/\": dial tcp: lookup no..such: no such host"},
        {url("/bigheader"), "Get \"" + url("/bigheader") + "\": server response headers too large"},
        {url("/manyheaders"),
         "Get \"" + url("/manyheaders") + "\": server response headers too large"},
    };
    for (const auto& [target, error] : cases) {
        EXPECT_EQ(httpClientReport(target), error);
    }
    const std::string garbage = httpClientReport(url("/badstatus"));
    // Just the start is compared, which leaves the wording of the parse error open.
    EXPECT_TRUE(garbage.starts_with("Get \"" + url("/badstatus") + "\": ")) << garbage;
    EXPECT_EQ(garbage.find("Status:"), std::string::npos) << garbage;
}

TEST_F(HttpClient, FiveSecondsInAll) {
    // No answer at all, then an answer whose body stalls.
    EXPECT_EQ(httpClientReport(url("/hang")),
              "Get \"" + url("/hang") + "\": timeout after 5s awaiting response headers");
    // The status had arrived before the time ran out, so the report keeps its lines and ends with
    // the error, unlike the bare error for /hang.
    const std::string slow = httpClientReport(url("/slow"));
    EXPECT_TRUE(slow.starts_with("Status: 200 OK\n")) << slow;
    EXPECT_TRUE(slow.ends_with("\nError reading body\ntimeout after 5s reading body")) << slow;
}

// The directory and certificates are shared by the tests of this suite. Deleting the QTemporaryDir
// removes the files, so nothing may use certs after TearDownTestSuite.
class HttpsClient : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        certs = makeTestCertificates(dir->path().toStdString());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test starts with empty
    // certificate paths.
    void SetUp() override { ASSERT_FALSE(certs.CaFile.empty()) << "openssl failed"; }

    static QTemporaryDir* dir;
    static TestCertificates certs;
};
QTemporaryDir* HttpsClient::dir = nullptr;
TestCertificates HttpsClient::certs;

TEST_F(HttpsClient, TlsBlockForBothVersions) {
    // The test CA is trusted through this variable, so it must be set before the first request and
    // stay set until the last.
    ScopedEnv trust("SSL_CERT_FILE", QString::fromStdString(certs.CaFile.string()));
    const std::regex certificate(R"(\{Subject: CN=localhost; Issuer: CN=Ambertrove Test CA; )"
                                 R"(Serial: \d+; NotBefore: [^;]+; NotAfter: [^;]+; )"
                                 R"(SHA256: [0-9a-f]{64}\})");
    const std::regex caCertificate(R"(\{Subject: CN=Ambertrove Test CA; Issuer: CN=Ambertrove )"
                                   R"(Test CA; [^}]+\})");
    for (const std::string version : {"1.2", "1.3"}) {
        HttpPeer peer({certs.ServerCert, certs.ServerKey, version});
        ASSERT_TRUE(peer.running());
        const std::string target = "https://localhost:" + std::to_string(peer.port()) + "/ok";
        const std::string report = httpClientReport(target);
        ASSERT_TRUE(report.starts_with("Status: 200 OK\n")) << report;

        auto middle = middleLines(report);
        // 17 request lines, 12 for TLS (its title and 11 fields) and the "Timing:" title. The
        // indexes below depend on this count, hence the ASSERT.
        ASSERT_EQ(middle.size(), 17U + 12U + 1U) << report;
        const std::vector<std::string> request(middle.begin(), middle.begin() + 17);
        EXPECT_EQ(request, requestBlock(target, "localhost:" + std::to_string(peer.port())));
        const std::vector<std::string> tls(middle.begin() + 17, middle.end());
        const bool v13 = version == "1.3";
        EXPECT_EQ(tls[0], "TLS:");
        // These are the protocol's version numbers in decimal: 0x0304 is 772 and 0x0303 is 771.
        EXPECT_EQ(tls[1], v13 ? "  Version: 772" : "  Version: 771");
        EXPECT_EQ(tls[2], "  HandshakeComplete: true");
        EXPECT_EQ(tls[3], "  DidResume: false");
        // TLS 1.3 suites are 0x1301..0x1303; 1.2 with an ECDSA key: ECDHE-ECDSA suites.
        const int suite = std::stoi(tls[4].substr(std::string("  CipherSuite: ").size()));
        if (v13) {
            EXPECT_TRUE(suite >= 0x1301 && suite <= 0x1303) << tls[4];
        } else {
            EXPECT_TRUE(suite == 0xc02b || suite == 0xc02c || suite == 0xcca9) << tls[4];
        }
        EXPECT_EQ(tls[5], "  NegotiatedProtocol: ");
        EXPECT_EQ(tls[6], "  ServerName: localhost");
        const std::string peers = tls[7].substr(std::string("  PeerCertificates: ").size());
        EXPECT_TRUE(peers.starts_with("[{") && peers.ends_with("}]")) << peers;
        // Without the outer brackets exactly one certificate must remain, as regex_match covers
        // the whole text. The chain below has to begin with this same certificate, followed by the
        // CA's.
        EXPECT_TRUE(std::regex_match(peers.substr(1, peers.size() - 2), certificate)) << peers;
        const std::string chains = tls[8].substr(std::string("  VerifiedChains: ").size());
        EXPECT_TRUE(chains.starts_with("[[" + peers.substr(1, peers.size() - 2) + " {")) << chains;
        EXPECT_TRUE(std::regex_search(chains, caCertificate)) << chains;
        EXPECT_EQ(tls[9], "  SignedCertificateTimestamps: []");
        EXPECT_EQ(tls[10], "  OCSPResponse: []");
        if (v13) {
            EXPECT_EQ(tls[11], "  TLSUnique: []");
        } else {
            // TLS 1.2 yields 12 bytes here, one number and eleven more after spaces. The
            // tls-unique value is not defined for TLS 1.3, so that list is empty.
            EXPECT_TRUE(std::regex_match(tls[11], std::regex(R"(  TLSUnique: \[\d+( \d+){11}\])")))
                << tls[11];
        }
        EXPECT_EQ(middle.back(), "Timing:");
        EXPECT_TRUE(std::regex_search(report, std::regex(R"(\n  TLS: \d+\.\d ms\n)")));
    }
}

TEST_F(HttpsClient, UntrustedOrWrongCertificatesAreRefused) {
    ScopedEnv trust("SSL_CERT_FILE", QString::fromStdString(certs.CaFile.string()));
    // The CA stays trusted here, so each refusal has its own cause: the first certificate was not
    // issued by that CA, and the second was but does not cover the address asked for.
    HttpPeer self({certs.SelfSignedCert, certs.SelfSignedKey, ""});
    HttpPeer otherHost({certs.ServerCert, certs.ServerKey, "", "127.0.0.2"});
    ASSERT_TRUE(self.running() && otherHost.running());
    const std::string selfUrl = "https://localhost:" + std::to_string(self.port()) + "/ok";
    EXPECT_EQ(httpClientReport(selfUrl),
              "Get \"" + selfUrl +
                  "\": tls: failed to verify certificate: x509: self-signed "
                  "certificate");
    // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
    const std::string otherName = otherHost.base() + "/ok";
    EXPECT_EQ(httpClientReport(otherName),
              "Get \"" + otherName +
                  "\": tls: failed to verify certificate: x509: certificate is not valid for "
                  "127.0.0.2");
}

TEST_F(HttpsClient, StapledOcspResponseFromOpensslServer) {
    ScopedEnv trust("SSL_CERT_FILE", QString::fromStdString(certs.CaFile.string()));
    // This local name hides the fixture's dir, which is why that one is written HttpsClient::dir.
    const std::filesystem::path dir = HttpsClient::dir->path().toStdString();
    auto openssl = [](const QStringList& args) {
        const ProcessResult r = runCommand("openssl", args, std::chrono::seconds(30));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
        // return the result.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    // A "good" OCSP response for the server certificate, signed by the CA itself.
    const QString d = QString::fromStdString(dir.string()) + "/";
    openssl({"ocsp", "-issuer", d + "ca.pem", "-cert", d + "server.pem", "-no_nonce", "-reqout",
             d + "ocsp-request.der"});
    std::string serial = openssl({"x509", "-in", d + "server.pem", "-noout", "-serial"}).out;
    // openssl prints a line like "serial=0A1B"; what follows the equals sign is kept and the line
    // ending cut off, leaving 0A1B for the index.
    serial = serial.substr(serial.find('=') + 1);
    serial.erase(serial.find_last_not_of("\r\n") + 1);
    // The index has six fields separated by tabs. V marks a valid certificate, and the empty third
    // field is where a revocation date would stand. The serial must be the certificate's own, or
    // the responder would not know it and could not answer "good".
    writeFile(dir / "index.txt", "V\t301231000000Z\t\t" + serial + "\tunknown\t/CN=localhost\n");
    openssl({"ocsp", "-index", d + "index.txt", "-CA", d + "ca.pem", "-rsigner", d + "ca.pem",
             "-rkey", d + "ca.key", "-reqin", d + "ocsp-request.der", "-respout", d + "ocsp.der",
             "-ndays", "1"});
    const std::string response = readFile(dir / "ocsp.der");
    ASSERT_FALSE(response.empty());
    writeFile(dir / "page", "stapled\n");

    const std::uint16_t port = freePort();
    QProcess server;
    // With -WWW the server looks files up relative to its working directory, so /page is found
    // just because it starts in this one.
    server.setWorkingDirectory(d);
    server.start("openssl", {"s_server", "-accept", "127.0.0.1:" + QString::number(port), "-cert",
                             d + "server.pem", "-key", d + "server.key", "-WWW", "-status_file",
                             d + "ocsp.der", "-quiet"});
    ASSERT_TRUE(server.waitForStarted(10000));
    // A started process need not be listening yet, so the port is tried until a connection
    // succeeds.
    ASSERT_TRUE(waitUntil([&] { return TcpClient("127.0.0.1", port).connected(); }));

    const std::string target = "https://localhost:" + std::to_string(port) + "/page";
    const std::string report = httpClientReport(target);
    server.kill();
    server.waitForFinished(5000);

    Bytes bytes(response.begin(), response.end());
    // The report prints the stapled bytes as decimal numbers with single spaces between them. A
    // DER response opens with the sequence tag 0x30, so the list begins with 48.
    std::string expected = "  OCSPResponse: [";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        expected += (i == 0 ? "" : " ") + std::to_string(bytes[i]);
    }
    expected += "]\n";
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    // An HTTP/1.0 answer without keep-alive closes the connection.
    EXPECT_TRUE(report.starts_with("Status: 200 ok\nProto: HTTP/1.0\nContentLength: -1\n"
                                   "TransferEncoding: []\nClose: true\n"))
        << report;
    // No length was announced, so the body ends when the connection closes; the 8 bytes are
    // "stapled" and its newline.
    EXPECT_TRUE(report.ends_with("\nBody.length: 8\nBody:\nstapled\n")) << report;
}

} // namespace
