/*
 * Tests one DNS request and reply over UDP, TCP and TLS, and the function that runs many of them
 * at once. Real answers come from a local DNS server with a TLS front, while small socket peers on
 * loopback send wrong, oversized or no replies. Queries are built with dnsQuery, and replies are
 * mostly compared in their text form. Time limits are checked from both sides: a failure must not
 * come too late, and a timeout must not come too early.
 */
#include "net-dns-client-exchange.hpp"

#include "net-dns-message.hpp"
#include "support/dns-peers.hpp"
#include "support/net-peers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Builds the wire form of a query. A name that cannot be encoded fails the test but still returns
// an empty message, since a function with a return value cannot use ASSERT.
std::vector<std::uint8_t> query(std::uint16_t id, std::string_view name, std::uint16_t type) {
    auto wire = dnsQuery(id, name, type);
    EXPECT_TRUE(wire);
    return wire.value_or(std::vector<std::uint8_t>{});
}

// Turns any outcome into text, so a failed exchange shows its error in the test output instead of
// being dereferenced.
std::string text(const DnsReply& reply) {
    if (!reply) {
        return "error: " + reply.error();
    }
    return dnsMessageText(*reply).value_or("undecodable");
}

TEST(DnsExchange, AsksALocalServerOverEveryTransport) {
    DnsOverTlsPeers peers;
    // The binding has to name all four members, although trust is not used by name below. The
    // peers object must outlive the exchanges, as it keeps the servers running.
    auto& [dns, ca, tls, trust] = peers;
    ASSERT_TRUE(dns.ready()) << dns.output();
    ASSERT_TRUE(ca.ready());
    ASSERT_TRUE(tls.ready());

    const std::pair<DnsTransport, std::string> cases[] = {{DnsTransport::Udp, dns.address()},
                                                          {DnsTransport::Tcp, dns.address()},
                                                          {DnsTransport::Tls, tls.address()}};
    for (const auto& [transport, server] : cases) {
        SCOPED_TRACE(std::string(dnsTransportName(transport)));
        // The ID 0x1234 is 4660 in the decimal text below; type 1 asks for an A record.
        const auto reply = dnsExchange(server, transport, query(0x1234, "www.example.test.", 1));
        const auto shown = text(reply);
        EXPECT_TRUE(shown.starts_with(";; opcode: QUERY, status: NOERROR, id: 4660\n")) << shown;
        EXPECT_NE(shown.find(";; flags: qr aa rd ra;"), std::string::npos) << shown;
        EXPECT_NE(shown.find("www.example.test.\t0\tIN\tA\t192.0.2.10\n"), std::string::npos)
            << shown;
        // A name in the local zone that has no records: NXDOMAIN is a reply, not an error.
        const auto missing = text(dnsExchange(server, transport, query(7, "no.example.test.", 1)));
        EXPECT_TRUE(missing.starts_with(";; opcode: QUERY, status: NXDOMAIN, id: 7\n")) << missing;
    }
    // The host part of the address is what the certificate must name: "localhost" is in it.
    const auto byName = dnsExchange("localhost:" + std::to_string(tls.port()), DnsTransport::Tls,
                                    query(9, "example.test.", 15));
    EXPECT_NE(text(byName).find("IN\tMX\t10 mail.example.test."), std::string::npos)
        << text(byName);
}

TEST(DnsExchange, TlsRefusesACertificateNotTrusted) {
    DnsmasqPeer dns;
    ASSERT_TRUE(dns.ready());
    TestCa ca;
    TestCa other;
    ASSERT_TRUE(ca.ready() && other.ready());
    TlsFront tls(ca, dns.port());
    ASSERT_TRUE(tls.ready());
    // The server's certificate is issued by ca while the client is pointed at the file of other,
    // so verification must fail. The variable has to be set before the exchange and stay set until
    // it ends.
    ScopedEnv trust("SSL_CERT_FILE", other.caFile());
    const auto reply = dnsExchange(tls.address(), DnsTransport::Tls, query(1, "example.test.", 1));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("tls: failed to verify certificate: ")) << reply.error();
}

// A UDP peer on loopback that answers each query with the given replies, in order.
class UdpResponder {
public:
    explicit UdpResponder(
        std::function<std::vector<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)>
            answer)
        : m_answer(std::move(answer)) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port is 0 and the system picks a free one; getsockname reads it
        // back below. Tests can thus run side by side without agreeing on ports.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Started last, when the socket and port are set, because run() uses the members at once.
        m_thread = std::thread([this] { run(); });
    }
    // The order matters: the thread must have ended before the socket is closed, or it could go on
    // polling a descriptor that is closed or already reused.
    ~UdpResponder() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms limit makes the loop look at m_stop regularly; without it the destructor
            // would wait for a datagram that may not come.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_storage from{};
            socklen_t size = sizeof from;
            const auto n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) {
                continue;
            }
            buffer.resize(std::size_t(n));
            // Replies go out in the order given, to the address the query came from, so one query
            // can get several datagrams or none.
            for (const auto& reply : m_answer(buffer)) {
                ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         size);
            }
        }
    }
    std::function<std::vector<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>&)>
        m_answer;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// The query turned into an empty reply (QR set), with its ID changed by delta.
std::vector<std::uint8_t> replyTo(std::vector<std::uint8_t> wire, int delta = 0) {
    // The ID is the first two bytes, high byte first. The cast wraps at 65536, so 0xFFFF with a
    // delta of 1 becomes 0. The message must have at least three bytes.
    const std::uint16_t id = std::uint16_t((wire[0] << 8 | wire[1]) + delta);
    wire[0] = std::uint8_t(id >> 8);
    wire[1] = std::uint8_t(id);
    wire[2] |= 0x80;
    return wire;
}

TEST(DnsExchange, UdpSkipsRepliesWithAnotherId) {
    UdpResponder peer([](const auto& q) {
        // First a reply with ID 501, then a single byte, too short to hold an ID, then the right
        // one. The client must pass over the first two and keep reading on the same socket.
        return std::vector{replyTo(q, 1), std::vector<std::uint8_t>{1}, replyTo(q)};
    });
    const auto reply = dnsExchange(peer.address(), DnsTransport::Udp, query(500, "a.test.", 1));
    EXPECT_TRUE(text(reply).starts_with(";; opcode: QUERY, status: NOERROR, id: 500\n"))
        << text(reply);
}

TEST(DnsExchange, UdpReadsAtMost512Bytes) {
    UdpResponder peer([](const auto& q) {
        auto big = replyTo(q);
        // Pads the reply with zeros to 1400 bytes, well beyond the 512 the client is expected to
        // read.
        big.resize(1400, 0);
        return std::vector<std::vector<std::uint8_t>>{big};
    });
    const auto reply = dnsExchange(peer.address(), DnsTransport::Udp, query(3, "a.test.", 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), 512u);
}

// Unlike UDP, where a stray datagram is skipped, a wrong ID on a connection ends the exchange with
// an error.
TEST(DnsExchange, TcpReplyWithAnotherIdIsAnError) {
    TcpPeer peer("127.0.0.1", [](int fd) {
        char buffer[512];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 4) {
            return;
        }
        // Over TCP each message follows a two-byte length, which is skipped here and written
        // again, high byte first, in front of the reply.
        std::vector<std::uint8_t> wire(buffer + 2, buffer + n);
        auto reply = replyTo(wire, 1);
        std::string out = {char(reply.size() >> 8), char(reply.size())};
        out.append(reply.begin(), reply.end());
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    });
    const auto reply = dnsExchange("127.0.0.1:" + std::to_string(peer.port()), DnsTransport::Tcp,
                                   query(42, "a.test.", 1));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "dns: id mismatch");
}

TEST(DnsExchange, FailuresEndWithinTheLimit) {
    SilentDnsPeer silent;
    const auto closedPort = std::to_string(freePort());
    // A peer that does not speak TLS: it answers the greeting with plain bytes and hangs up.
    TcpPeer plain("127.0.0.1", [](int fd) {
        char buffer[512];
        if (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            // The text starts with a NUL, so its length is taken from the array; the 1 subtracted
            // leaves out the terminator.
            static constexpr char reply[] = "\0\x10plain dns here";
            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        }
    });
    struct Case {
        std::string server;
        DnsTransport transport;
        std::string expected; // the start of the error text
    };
    // A server that stays silent ends as a read timeout even over TLS; "tls: handshake: " is
    // expected from the peer that does answer, but not in TLS.
    const Case cases[] = {
        {silent.address(), DnsTransport::Udp, "read udp "},
        {silent.address(), DnsTransport::Tcp, "read tcp "},
        {silent.address(), DnsTransport::Tls, "read tcp "},
        {"127.0.0.1:" + closedPort, DnsTransport::Tcp,
         "dial tcp 127.0.0.1:" + closedPort + ": connect: connection refused"},
        {"127.0.0.1:" + std::to_string(plain.port()), DnsTransport::Tls, "tls: handshake: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + " " + std::string(dnsTransportName(c.transport)));
        const auto start = std::chrono::steady_clock::now();
        const auto reply = dnsExchange(c.server, c.transport, query(1, "a.test.", 1));
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(c.expected)) << reply.error();
        // Within the one-second limit and some room for a loaded machine; a limit for each
        // step (connect, handshake, read) would add up to three.
        EXPECT_LT(took, 2500ms);
        if (c.expected.starts_with("read")) {
            // The client's own port is chosen by the system, so the pattern accepts any number
            // there.
            const std::regex timeout(c.expected + "127\\.0\\.0\\.1:\\d+->" + c.server +
                                     ": i/o timeout");
            EXPECT_TRUE(std::regex_match(reply.error(), timeout)) << reply.error();
            // The lower bound shows that the client really waited for its limit and did not give
            // up at once.
            EXPECT_GE(took, 950ms);
        }
    }
}

TEST(DnsExchange, RunsSeveralAtOnceAndKeepsTheOrder) {
    SilentDnsPeer silent;
    std::vector<std::vector<std::uint8_t>> queries;
    for (std::uint16_t i = 0; i < 16; ++i) {
        queries.push_back(query(i, "a.test.", 1));
    }
    // Filled by the progress callback without a lock, so the test relies on those calls not
    // overlapping.
    std::vector<std::size_t> seen;
    const auto start = std::chrono::steady_clock::now();
    const auto replies = dnsExchangeAll(silent.address(), DnsTransport::Udp, queries, 8, 300ms,
                                        [&](std::size_t done) { seen.push_back(done); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(replies.size(), 16u);
    // Two rounds of eight: at most eight at a time, and several at once (one at a time would
    // take 16 x 300 ms; the bound leaves room for a loaded machine).
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 3500ms);
    EXPECT_EQ(seen.size(), 16u);
    // The last progress value must be the total, so that a caller can show the work as finished.
    EXPECT_EQ(seen.back(), 16u);

    DnsmasqPeer dns;
    ASSERT_TRUE(dns.ready());
    // Three different record types make the order visible: each reply must stand at the index of
    // its query. Types 28 and 16 are AAAA and TXT.
    const auto answered =
        dnsExchangeAll(dns.address(), DnsTransport::Udp,
                       {query(1, "www.example.test.", 1), query(2, "www.example.test.", 28),
                        query(3, "example.test.", 16)});
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_NE(text(answered[0]).find("\tA\t192.0.2.10"), std::string::npos);
    EXPECT_NE(text(answered[1]).find("\tAAAA\t2001:db8::10"), std::string::npos);
    EXPECT_NE(text(answered[2]).find("\tTXT\t\"hello world\""), std::string::npos);
}

// The match is exact, case included: "tcp" is not "TCP", and an unknown or empty text falls back
// to UDP.
TEST(DnsTransport, ChoiceTexts) {
    EXPECT_EQ(dnsTransport("TCP"), DnsTransport::Tcp);
    EXPECT_EQ(dnsTransport("TCP-TLS"), DnsTransport::Tls);
    EXPECT_EQ(dnsTransport("UDP"), DnsTransport::Udp);
    EXPECT_EQ(dnsTransport("tcp"), DnsTransport::Udp);
    EXPECT_EQ(dnsTransport(""), DnsTransport::Udp);
}

} // namespace
