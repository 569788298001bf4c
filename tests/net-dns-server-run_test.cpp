/*
 * Runs the DNS server on real loopback sockets and checks it from outside with dig, raw UDP and
 * TCP exchanges and its own log. The fixture picks a free port, starts the server in front of a
 * chosen upstream and stops it in TearDown. The upstreams are dnsmasq with fixed records or small
 * peers that answer wrongly, over TCP only, or not at all. Many tests compare the whole log, so
 * the number and order of queries matter. Others measure time limits, load, and what is left after
 * a stop. The parsing of upstream addresses is tested at the end.
 */
#include "net-dns-server-run.hpp"

#include "net-server-io.hpp"
#include "support/dns-peers.hpp"
#include "support/dns-raw.hpp"
#include "support/dns-wire.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The upstream knows the blocked names as well, under 10.9.9.x, so a query that slipped past the
// block list would show such an address in the reply.
const QStringList hostRecords{"--host-record=fwd.test,10.1.2.3",
                              "--host-record=ads.example.test,10.9.9.9",
                              "--host-record=tracker.test,10.9.9.8"};

// Our server on a free loopback port in front of an upstream.
class DnsServerRun : public testing::Test {
protected:
    // The sockets are bound when runDnsServer returns; when another program took the free port
    // in between, the start says so in the log and another port is tried.
    void start(const std::string& upstream, const std::string& blockList = {},
               DnsServerLimits limits = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A failed attempt can still have one protocol running, so it is stopped before the
            // next port is tried. The exchange empties the member first, which keeps TearDown from
            // stopping the same server twice.
            if (stop) {
                std::exchange(stop, nullptr)();
            }
            // Lines of an earlier attempt would upset the tests that compare the whole log.
            log = LineCollector();
            port = freeDnsPort();
            stop = runDnsServer(blockList, listen(), upstream, log.callback(), limits);
            const auto lines = log.lines();
            // The text is common to the srvUDP and srvTCP messages, so a bind failure of either
            // protocol leads to another attempt.
            if (std::ranges::none_of(lines, [](const std::string& line) {
                    return line.find(".ListenAndServe: ") != std::string::npos;
                })) {
                return;
            }
        }
        // This records a failure but does not end the test, which goes on with the last port
        // tried.
        ADD_FAILURE() << "no free port for the server";
    }
    void TearDown() override {
        // The member is empty after a start that brought nothing up, and a test that stops the
        // server itself has to set it to nullptr.
        if (stop) {
            stop();
        }
    }
    std::string listen() const { return "127.0.0.1:" + std::to_string(port); }
    // The server's log so far, for failure messages.
    std::string logText() const {
        std::string text;
        for (const std::string& line : log.lines()) {
            text += line + "\n";
        }
        return text;
    }
    // dig's whole output for one question.
    std::string dig(const std::string& name, const std::string& type, bool tcp = false) {
        // With a single try, dig sends no repeat query that would add lines to the server's log.
        QStringList args{"@127.0.0.1",
                         "-p",
                         QString::number(port),
                         "+tries=1",
                         "+time=5",
                         QString::fromStdString(name),
                         QString::fromStdString(type)};
        if (tcp) {
            args.prepend("+tcp");
        }
        return runCommand("dig", args, 15s).out;
    }
    // A block list in CRLF form: mixed case, a comment and an empty line among two names.
    std::string writeBlockList() {
        const std::string path = dir.filePath("blocked.txt").toStdString();
        std::ofstream(path, std::ios::binary)
            << "Ads.EXAMPLE.test\r\n# comment\r\n\r\ntracker.test\r\n";
        return path;
    }

    QTemporaryDir dir;
    // The server writes here through a callback. TearDown stops it before the members are
    // destroyed, so no line arrives at a collector that is gone.
    LineCollector log;
    StopFunction stop;
    std::uint16_t port = 0;
};

// Answers every query over TCP with an empty NOERROR reply and counts what it served.
struct TcpOnlyUpstream {
    // Declared before the peer, whose handler counts in it, so it exists before the peer starts
    // and outlives it. It is atomic because the handler and the test can touch it from different
    // threads.
    std::atomic<int> served = 0;
    TcpPeer peer{"127.0.0.1", [this](int fd) {
                     for (;;) {
                         // DNS over TCP puts a two-byte length before each message. MSG_WAITALL
                         // waits for the full count, so a short read means that the connection has
                         // ended.
                         char length[2];
                         if (::recv(fd, length, 2, MSG_WAITALL) != 2) {
                             return;
                         }
                         std::string query(u16At(std::string_view(length, 2), 0), '\0');
                         if (::recv(fd, query.data(), query.size(), MSG_WAITALL) !=
                             ssize_t(query.size())) {
                             return;
                         }
                         // Setting the QR bit turns the query into its own reply. The size stays
                         // the same, so the length bytes received can be sent back unchanged.
                         query[2] = char(std::uint8_t(query[2]) | 0x80);
                         const std::string reply = std::string(length, 2) + query;
                         ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                         ++served;
                     }
                 }};
};

// A UDP socket that takes queries and never answers.
struct SilentUdp {
    SilentUdp() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The zeroed port makes bind choose a free one, and getsockname then reads back which it
        // was.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
    }
    ~SilentUdp() { ::close(fd); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    std::uint16_t port = 0;
};

} // namespace

TEST_F(DnsServerRun, DigGetsForwardedAndBlockedAnswersOverUdpAndTcp) {
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    const std::string blockList = writeBlockList();
    start(upstream.address(), blockList);
    // The count covers names only, not the comment and the empty line. A successful bind logs
    // nothing, so these two lines are the whole log at this point.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Loading block list: " + blockList,
                                                     "Loaded 2 blocked domains"}));

    // UDP has to come first, since the expected log below lists the queries in this order.
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        const std::string forwarded = dig("fwd.test", "A", tcp);
        EXPECT_NE(forwarded.find("status: NOERROR"), std::string::npos) << forwarded;
        EXPECT_NE(forwarded.find("10.1.2.3"), std::string::npos) << forwarded;
        for (const std::string name : {"ads.Example.TEST", "tracker.test"}) {
            const std::string blocked = dig(name, "A", tcp);
            EXPECT_NE(blocked.find("status: NXDOMAIN"), std::string::npos) << blocked;
            EXPECT_EQ(blocked.find("10.9.9."), std::string::npos) << blocked;
        }
    }
    EXPECT_TRUE(log.waitFor("Blocked tracker.test."));
    const auto lines = log.lines();
    const std::vector<std::string> expected{
        "udp A fwd.test.",         "udp A ads.Example.TEST.",   "Blocked ads.Example.TEST.",
        "udp A tracker.test.",     "Blocked tracker.test.",     "tcp A fwd.test.",
        "tcp A ads.Example.TEST.", "Blocked ads.Example.TEST.", "tcp A tracker.test.",
        "Blocked tracker.test."};
    // Guards the iterator arithmetic below, which skips the two lines about loading the block
    // list.
    ASSERT_GE(lines.size(), 2 + expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

TEST_F(DnsServerRun, RepliesLeaveFromTheAddressAskedOnEveryListenForm) {
    // dig takes a UDP reply only from the address it asked, so a server listening on every
    // address must answer from the one the query came to.
    const std::string blockList = writeBlockList();
    struct Case {
        std::string listen; // with PORT for the port
        std::string ask;
    };
    // The second form asks an IPv6 wildcard listener over IPv4, so that listener has to accept
    // both families.
    const Case cases[] = {{"0.0.0.0:PORT", "127.0.0.1"},
                          {"[::]:PORT", "127.0.0.1"},
                          {"[::]:PORT", "::1"},
                          {"[::1]:PORT", "::1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen + " asked at " + c.ask);
        const std::uint16_t at = freeDnsPort();
        std::string listen = c.listen;
        listen.replace(listen.find("PORT"), 4, std::to_string(at));
        LineCollector lines;
        // The upstream is never needed, because the one name asked is on the block list.
        StopFunction stopIt = runDnsServer(blockList, listen, "127.0.0.1:9", lines.callback());
        for (const bool tcp : {false, true}) {
            QStringList args{QString::fromStdString("@" + c.ask),
                             "-p",
                             QString::number(at),
                             "+tries=1",
                             "+time=3",
                             "tracker.test",
                             "A"};
            if (tcp) {
                args.prepend("+tcp");
            }
            const std::string out = runCommand("dig", args, 10s).out;
            EXPECT_NE(out.find("status: NXDOMAIN"), std::string::npos) << out;
        }
        // The server has to stop before the collector its callback writes to goes out of scope at
        // the end of the pass.
        stopIt();
    }
}

TEST_F(DnsServerRun, OnlyTheUpstreamsAnswerWithTheQuerysIdIsRelayed) {
    // The upstream first lets another socket answer, then answers with a wrong ID and without
    // QR, and only then properly (REFUSED, to tell it apart).
    SilentUdp upstream;
    SilentUdp stranger;
    std::thread peer([&] {
        std::string query(512, '\0');
        sockaddr_in from{};
        socklen_t size = sizeof from;
        // The sender's address is the socket the server uses towards its upstream, and all four
        // datagrams below go there.
        const ssize_t n = ::recvfrom(upstream.fd, query.data(), query.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        // Twelve bytes are a DNS header; a failed receive returns -1 and ends the thread here too.
        if (n < 12) {
            return;
        }
        query.resize(std::size_t(n));
        auto answer = [&](int fd, std::string reply) {
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        };
        std::string reply = query;
        reply[2] = char(std::uint8_t(reply[2]) | 0x80);
        // Rcode 3 marks the first two false replies, and the copy without QR still has the query's
        // own rcode 0. Accepting any of them would therefore show as something other than the
        // final 5.
        reply[3] = char(3);
        answer(stranger.fd, reply); // right ID, wrong sender
        std::string wrongId = reply;
        // Flipping the lowest bit gives a neighbouring ID that is sure to differ from the right
        // one.
        wrongId[1] = char(wrongId[1] ^ 1);
        answer(upstream.fd, wrongId);
        std::string noQr = query;
        answer(upstream.fd, noQr);
        reply[3] = char(5);
        answer(upstream.fd, reply);
    });
    start(upstream.address());
    const auto reply = udpExchange(port, dnsQuery("picky.test", {.Id = 4242}));
    // Joined before the first ASSERT, which may return early: destroying a thread that is still
    // joinable ends the whole program.
    peer.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(u16At(*reply, 0), 4242);
    EXPECT_EQ(rcodeOf(*reply), 5);
}

TEST_F(DnsServerRun, LargeAnswersFitTheClientsBufferOrComeTruncated) {
    // A TXT record of about 1,000 bytes: more than 512, less than the EDNS0 buffers below
    // (dnsmasq sends at most 1,232).
    QString text;
    // A character string in a TXT record holds at most 255 bytes, hence five of 200 letters, "a"
    // to "e". With their length bytes they make 5 * 201 = 1,005 bytes.
    for (int i = 0; i < 5; ++i) {
        text += QString("\"%1\",").arg(QString(200, QChar('a' + i)));
    }
    text.chop(1);
    DnsmasqPeer upstream({"--txt-record=big.test," + text});
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address());
    struct Case {
        QStringList options;
        bool truncated;
    };
    // Without EDNS0 the limit is 512 bytes, so the answer must come truncated. +ignore keeps dig
    // from asking again over TCP, which would hide the flag.
    const Case cases[] = {
        {{"+noedns", "+ignore"}, true}, {{"+bufsize=4096", "+ignore"}, false}, {{"+tcp"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(" ").toStdString());
        QStringList args = c.options;
        args << "@127.0.0.1"
             << "-p" << QString::number(port) << "+tries=1"
             << "+time=5"
             << "big.test"
             << "TXT";
        const std::string out = runCommand("dig", args, 15s).out;
        EXPECT_NE(out.find("status: NOERROR"), std::string::npos) << out;
        const auto flags = out.find(";; flags:");
        ASSERT_NE(flags, std::string::npos) << out;
        // The search for the closing semicolon starts 3 characters in, past the two that open the
        // line. What remains is like ";; flags: qr tc rd ra".
        const std::string flagLine = out.substr(flags, out.find(';', flags + 3) - flags);
        EXPECT_EQ(flagLine.find(" tc") != std::string::npos, c.truncated) << flagLine;
        // The run of "e" is the last string of the record, so finding it shows that the answer
        // arrived to its end.
        EXPECT_EQ(out.find(std::string(200, 'e')) != std::string::npos, !c.truncated) << out;
    }
}

TEST_F(DnsServerRun, TcpQueriesReachTheUpstreamOverTcp) {
    // This upstream listens on TCP alone, so a NOERROR reply can only have come that way. The
    // count of 1 also rules out a second, hidden request.
    TcpOnlyUpstream upstream;
    start("127.0.0.1:" + std::to_string(upstream.peer.port()));
    const std::string reply = dig("over.tcp.test", "AAAA", true);
    EXPECT_NE(reply.find("status: NOERROR"), std::string::npos) << reply;
    EXPECT_EQ(upstream.served, 1);
    EXPECT_TRUE(log.waitFor("tcp AAAA over.tcp.test."));
}

TEST_F(DnsServerRun, RejectedRequestsAreAnsweredAndNeverLogged) {
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address());
    struct Case {
        const char* what;
        std::string message;
        int rcode;
    };
    // The loop case has a valid header with one question, whose name at offset 12 is a pointer to
    // offset 12. The length 18 is given because the text contains zero bytes that would otherwise
    // end it.
    const Case cases[] = {
        {"two questions", dnsQuery("fwd.test", {.Questions = 2}), 1},
        {"pointer loop", std::string("\0\1\1\0\0\1\0\0\0\0\0\0\xc0\x0c\0\1\0\1", 18), 1},
        {"opcode STATUS", dnsQuery("fwd.test", {.Opcode = 2}), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool tcp : {false, true}) {
            const auto reply = tcp ? tcpExchange(port, c.message) : udpExchange(port, c.message);
            ASSERT_TRUE(reply);
            EXPECT_EQ(rcodeOf(*reply), c.rcode);
            EXPECT_TRUE(qrOf(*reply));
            // Twelve bytes are the bare header: a rejected request gets its rcode back but no
            // question section.
            EXPECT_EQ(reply->size(), 12U);
        }
    }
    // A response sent to the server is not answered at all.
    std::string response = dnsQuery("fwd.test");
    // The top bit of the third byte is QR. Answering such a message could set two servers replying
    // to each other without end.
    response[2] = char(0x80);
    EXPECT_FALSE(udpExchange(port, response, 300ms));
    EXPECT_TRUE(udpExchange(port, dnsQuery("fwd.test")));
    // The single line belongs to the valid query just above, which also shows that the server is
    // still serving after the rejected ones.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"udp A fwd.test."});
}

TEST_F(DnsServerRun, SilentOrRefusingUpstreamGivesServFailWithinTheLimits) {
    SilentUdp silent;
    // Reading until the other side closes keeps the connection open, so the server meets silence
    // rather than an end of stream.
    TcpPeer mute("127.0.0.1", [](int fd) {
        char sink[512];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    // The UDP port of the silent socket takes queries but answers none; over TCP the same port
    // number has no listener and refuses.
    start(silent.address());
    const auto began = std::chrono::steady_clock::now();
    const auto viaUdp = udpExchange(port, dnsQuery("slow.test", {.Id = 99, .Rd = false}));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(viaUdp);
    EXPECT_EQ(rcodeOf(*viaUdp), 2);
    EXPECT_EQ(u16At(*viaUdp, 0), 99);
    EXPECT_EQ(std::uint8_t((*viaUdp)[2]), 0x80); // QR, QUERY, RD as sent (clear)
    // The bounds frame one wait of about two seconds. A second wait of the same length would take
    // at least 3.8 seconds in total and break the upper one.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3500ms);
    const auto timeoutLine = log.waitFor("Upstream failed for slow.test.: ");
    ASSERT_TRUE(timeoutLine);
    // The local port in the message changes with each run, so only the text before and after it is
    // compared.
    EXPECT_TRUE(timeoutLine->starts_with("Upstream failed for slow.test.: read udp 127.0.0.1:"));
    EXPECT_TRUE(timeoutLine->ends_with("->" + silent.address() + ": i/o timeout"));

    const auto refused = tcpExchange(port, dnsQuery("closed.test"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(rcodeOf(*refused), 2);
    EXPECT_TRUE(log.waitFor("Upstream failed for closed.test.: dial tcp " + silent.address() +
                            ": connect: connection refused"));
    // The server is stopped before its log is replaced, and the member is cleared so that start()
    // does not call the same function again.
    stop();
    stop = nullptr;

    // A TCP upstream that takes the query and never answers.
    log = {};
    start("127.0.0.1:" + std::to_string(mute.port()));
    const auto viaTcp = tcpExchange(port, dnsQuery("mute.test"));
    ASSERT_TRUE(viaTcp);
    EXPECT_EQ(rcodeOf(*viaTcp), 2);
    // The log was replaced before this start, so the match cannot be the UDP timeout from the
    // first half.
    EXPECT_TRUE(log.waitFor(": i/o timeout"));
}

TEST_F(DnsServerRun, HostileInputStallsNoOtherClient) {
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address());
    // A length prefix of 65,535 and then nothing, and a few idle connections.
    std::vector<std::unique_ptr<TcpClient>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<TcpClient>("127.0.0.1", port));
        // The first connection announces 65,535 bytes and sends none; the others send one byte,
        // half of a length prefix. Both leave the server waiting in the middle of a read.
        ASSERT_TRUE(idle.back()->send(i == 0 ? std::string("\xff\xff") : std::string("\0", 1)));
    }
    // Datagrams of random bytes, more at once than a socket buffer holds: some are dropped by
    // the kernel, so the clients below ask again as real clients do.
    std::mt19937 random(7);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 500; ++i) {
        // Lengths run from 3 to 602. The minimum of 3 makes sure that the flag byte changed below
        // exists.
        std::string junk(3 + random() % 600, '\0');
        for (char& c : junk) {
            c = char(random());
        }
        // Clears QR, since a message marked as a response is dropped unanswered and would put less
        // of the parser to work.
        junk[2] = char(junk[2] & 0x7f);
        ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
    auto askUdp = [&](const std::string& query) {
        std::optional<std::string> reply;
        for (int attempt = 0; attempt < 3 && !reply; ++attempt) {
            reply = udpExchange(port, query, 1s);
        }
        return reply;
    };
    // A name of 127 labels, the longest there is.
    std::string longName;
    // Each "a." takes two bytes on the wire, so 127 labels and the root make 2 * 127 + 1 = 255
    // bytes, the limit for a name.
    for (int i = 0; i < 127; ++i) {
        longName += "a.";
    }
    ASSERT_TRUE(askUdp(dnsQuery(longName)));
    EXPECT_TRUE(log.waitFor("udp A " + longName));

    const auto began = std::chrono::steady_clock::now();
    const auto viaUdp = askUdp(dnsQuery("fwd.test"));
    const auto viaTcp = tcpExchange(port, dnsQuery("fwd.test"), 3s);
    // A try that fails takes a full second by itself, so this bound holds only if the first UDP
    // attempt is answered.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    ASSERT_TRUE(viaUdp && viaTcp);
    EXPECT_EQ(rcodeOf(*viaUdp), 0);
    EXPECT_EQ(rcodeOf(*viaTcp), 0);
    // The idle connections end after the first-request limit.
    for (auto& client : idle) {
        EXPECT_TRUE(client->endsWithin(4s));
    }
}

TEST_F(DnsServerRun, TcpConnectionsServeUpToTheirLimitAndTimeOut) {
    // Shortened limits keep the test quick. The two times differ so that the measurement at the
    // end can tell which of them was applied.
    DnsServerLimits limits;
    limits.FirstRequest = 300ms;
    limits.NextRequest = 600ms;
    limits.MaxTcpRequests = 3;
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address(), writeBlockList(), limits);

    // Builds the TCP form with the high length byte first: a message of 300 bytes starts with 1
    // and 44, as 1 * 256 + 44 = 300.
    auto framed = [](const std::string& message) {
        return std::string{char(message.size() >> 8), char(message.size() & 0xff)} + message;
    };
    // Three requests in a row, then the server closes.
    TcpClient busy("127.0.0.1", port);
    // The middle request is for a blocked name, so the three cover answers made by the server and
    // answers from the upstream on one connection. The IDs 1 to 3 tie each reply to its request.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(busy.send(
            framed(dnsQuery(i == 1 ? "tracker.test" : "fwd.test", {.Id = std::uint16_t(i + 1)}))));
        const std::string length = busy.receive(2);
        ASSERT_EQ(length.size(), 2U) << "request " << i << ", server log:\n" << logText();
        const std::string reply = busy.receive(u16At(length, 0));
        EXPECT_EQ(u16At(reply, 0), i + 1);
        EXPECT_EQ(rcodeOf(reply), i == 1 ? 3 : 0);
    }
    EXPECT_TRUE(busy.endsWithin(1s));

    // Nothing within the first limit; nothing within the next one after a reply.
    TcpClient silent("127.0.0.1", port);
    EXPECT_TRUE(silent.endsWithin(2s));
    TcpClient once("127.0.0.1", port);
    ASSERT_TRUE(once.send(framed(dnsQuery("fwd.test"))));
    EXPECT_EQ(once.receive(2).size(), 2U);
    const auto began = std::chrono::steady_clock::now();
    once.receive(100, 3s); // the rest of the reply, then the end of the stream
    const auto took = std::chrono::steady_clock::now() - began;
    // The lower bound lies above the first-request limit of 300 ms, so passing it shows that the
    // longer 600 ms limit applies once a reply has gone out.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);
}

TEST_F(DnsServerRun, FailuresToStartAreLoggedAndStopSaysSo) {
    // The port is taken for UDP and TCP by another program.
    port = freeDnsPort();
    const int udpFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int tcpFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udpFd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::bind(tcpFd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ::listen(tcpFd, 1);

    // None of these starts: there is nothing to stop afterwards.
    struct Case {
        std::string listen;
        std::string upstream;
        std::vector<std::string> started;
    };
    // The unqualified call is the fixture's method and gives the address text for the port set
    // above; ::listen is the socket function.
    const std::string taken = listen();
    const std::string free = "127.0.0.1:" + std::to_string(freeDnsPort());
    const Case cases[] = {
        {taken,
         "127.0.0.1:53",
         {"srvUDP.ListenAndServe: listen udp " + taken + ": bind: address already in use",
          "srvTCP.ListenAndServe: listen tcp " + taken + ": bind: address already in use"}},
        {"127.0.0.1",
         "127.0.0.1:53",
         {"srvUDP.ListenAndServe: listen udp: address 127.0.0.1: missing port in address",
          "srvTCP.ListenAndServe: listen tcp: address 127.0.0.1: missing port in address"}},
        // Every query would come straight back to the server.
        {free,
         free,
         {"Upstream " + free + " is this server's own address " + free + ": not started"}},
        {"0.0.0.0" + free.substr(free.find(':')),
         free,
         {"Upstream " + free + " is this server's own address 0.0.0.0" +
          free.substr(free.find(':')) + ": not started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listen);
        LineCollector lines;
        StopFunction stopIt = runDnsServer("", c.listen, c.upstream, lines.callback());
        EXPECT_EQ(lines.lines(), c.started);
        // An empty function means that neither protocol was started, so callers have to test it
        // before calling.
        EXPECT_FALSE(stopIt);
    }
    ::close(tcpFd);

    // With only the UDP side taken, the TCP side serves, and stopping says which one never ran.
    {
        LineCollector lines;
        // The TCP socket was closed just above while the UDP one is still held, so this start
        // succeeds by half and must return a working stop function.
        StopFunction stopIt = runDnsServer("", taken, "127.0.0.1:9", lines.callback());
        ASSERT_TRUE(stopIt);
        EXPECT_EQ(rcodeOf(tcpExchange(port, dnsQuery("half.test")).value_or("")), 2);
        stopIt();
        const auto all = lines.lines();
        // Makes front() and the step back over the last two lines valid.
        ASSERT_GE(all.size(), 3U);
        EXPECT_EQ(all.front(),
                  "srvUDP.ListenAndServe: listen udp " + taken + ": bind: address already in use");
        // The ending is compared on its own because the lines of the query served in between come
        // before it.
        EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
                  (std::vector<std::string>{"srvUDP.Shutdown: dns: server not started",
                                            "Server stopped"}));
    }
    ::close(udpFd);

    // An unreadable block list: the server runs without one.
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address(), dir.filePath("missing.txt").toStdString());
    EXPECT_EQ(log.lines()[1], "Failed to load block list: open " +
                                  dir.filePath("missing.txt").toStdString() +
                                  ": no such file or directory");
    // tracker.test is normally blocked with rcode 3. Rcode 0 shows that the query went through to
    // dnsmasq.
    EXPECT_EQ(rcodeOf(udpExchange(port, dnsQuery("tracker.test")).value_or("")), 0);
}

TEST_F(DnsServerRun, StopEndsIdleConnectionsAtOnceAndWaitsForRequestsInFlight) {
    SilentUdp silent;
    start(silent.address());
    TcpClient idle("127.0.0.1", port);
    std::optional<std::string> inFlight;
    // The thread writes inFlight and the test reads it only after join, so the two need no lock.
    std::thread client([&] { inFlight = udpExchange(port, dnsQuery("late.test"), 5s); });
    // The log line proves that the server has taken the query. Without this wait, stop() could run
    // first and no request would be in flight.
    ASSERT_TRUE(log.waitFor("udp A late.test."));
    const auto began = std::chrono::steady_clock::now();
    stop();
    stop = nullptr;
    const auto took = std::chrono::steady_clock::now() - began;
    client.join();
    // stop() may last as long as the upstream timeout of about two seconds, because the request in
    // flight has to be answered first, but hardly longer.
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(idle.endsWithin(1s));
    // The request in flight was answered before the server ended.
    ASSERT_TRUE(inFlight);
    EXPECT_EQ(rcodeOf(*inFlight), 2);
    EXPECT_EQ(log.lines().back(), "Server stopped");
    EXPECT_FALSE(udpExchange(port, dnsQuery("after.test"), 200ms));
}

TEST(DnsServerLifecycle, StartStopCyclesLeaveNoThreadsOrDescriptors) {
    SilentUdp upstream;
    // Threads of earlier tests may still be ending. They have to be gone before the baselines are
    // taken, or the later comparison would allow for too many.
    const auto settled = [] { return waitUntil([] { return IoThreads::liveThreads() == 0; }, 5s); };
    ASSERT_TRUE(settled());
    const int descriptors = openDescriptors();
    const int threads = processThreads();
    // With so many cycles, even one descriptor or thread lost in each would stand out as 100 extra
    // at the end.
    for (int cycle = 0; cycle < 100; ++cycle) {
        LineCollector log;
        const std::uint16_t port = freeDnsPort();
        StopFunction stop = runDnsServer("", "127.0.0.1:" + std::to_string(port),
                                         upstream.address(), log.callback());
        if (cycle % 10 == 0) {
            // A connection in some cycles, so that its descriptors and threads count too. A
            // refused connect was seen about once in six whole-suite runs, never alone: a
            // second try shows whether it lasts, and the server's log says what it did.
            auto client = std::make_unique<TcpClient>("127.0.0.1", port);
            if (!client->connected()) {
                std::this_thread::sleep_for(100ms);
                client = std::make_unique<TcpClient>("127.0.0.1", port);
            }
            std::string lines;
            for (const auto& line : log.lines()) {
                lines += line + "\n";
            }
            EXPECT_TRUE(client->connected()) << "port " << port << "\n" << lines;
        }
        stop();
        ASSERT_EQ(log.lines().back(), "Server stopped");
    }
    EXPECT_TRUE(settled());
    // Polled rather than read once, since closing may finish shortly after stop() returns. Fewer
    // than before is accepted; only growth counts as a leak.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= descriptors; }, 5s))
        << openDescriptors() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(waitUntil([&] { return processThreads() <= threads; }, 5s))
        << processThreads() << " threads, " << threads << " before";
}

TEST_F(DnsServerRun, TenThousandQueriesFromFiftyClientsAllAnsweredCorrectly) {
    DnsmasqPeer upstream(hostRecords);
    ASSERT_TRUE(upstream.ready()) << upstream.output();
    start(upstream.address(), writeBlockList());
    constexpr int clients = 50;
    constexpr int perClient = 200;
    std::atomic<int> right = 0;
    // One list per client: each thread writes only to its own, so no lock is needed. The shared
    // counter is atomic instead.
    std::vector<std::string> wrong[clients];
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The client number is captured by value because the loop goes on changing c. The rest is
        // taken by reference and stays alive until the joins below.
        threads.emplace_back([&, c] {
            // Every fifth client asks over TCP, on connections of 100 queries each.
            const bool tcp = c % 5 == 0;
            std::unique_ptr<TcpClient> connection;
            for (int q = 0; q < perClient; ++q) {
                // Even queries are blocked and odd ones forwarded. Of the even ones, q = 0, 4, 8
                // ask for tracker.test and q = 2, 6, 10 for the mixed-case name.
                const bool blocked = q % 2 == 0;
                // Client 3 uses the IDs 600 to 799, for example. The highest is 49 * 200 + 199 =
                // 9,999, which fits 16 bits, so no ID occurs twice and a reply delivered to the
                // wrong client is noticed.
                const auto id = std::uint16_t(c * perClient + q);
                const std::string query = dnsQuery(
                    blocked ? (q % 4 == 0 ? "tracker.test" : "ADS.example.test") : "fwd.test",
                    {.Id = id});
                std::optional<std::string> reply;
                if (tcp) {
                    if (q % 100 == 0) {
                        // Happens at q = 0 and q = 100. The assignment destroys the previous
                        // connection, which closes it.
                        connection = std::make_unique<TcpClient>("127.0.0.1", port);
                    }
                    const std::string framed =
                        std::string{char(query.size() >> 8), char(query.size() & 0xff)} + query;
                    if (connection->send(framed)) {
                        const std::string length = connection->receive(2, 5s);
                        if (length.size() == 2) {
                            reply = connection->receive(u16At(length, 0), 5s);
                        }
                    }
                } else {
                    reply = udpExchange(port, query, 5s);
                }
                // The size test comes first, so the header fields are read only from a reply that
                // has a whole header. Offset 6 is the answer count: a forwarded reply must carry
                // exactly one record.
                const bool ok = reply && reply->size() >= 12 && u16At(*reply, 0) == id &&
                                qrOf(*reply) && rcodeOf(*reply) == (blocked ? 3 : 0) &&
                                (blocked || u16At(*reply, 6) == 1);
                if (ok) {
                    ++right;
                } else {
                    wrong[c].push_back(
                        std::to_string(id) +
                        (reply ? " rcode " + std::to_string(rcodeOf(*reply)) : " no reply"));
                }
            }
        });
    }
    // All threads have to finish before the counter and the lists are read.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(right, clients * perClient);
    // A reply the server could not pass on says why in its log.
    std::vector<std::string> failures;
    std::ranges::copy_if(log.lines(), std::back_inserter(failures), [](const std::string& line) {
        return line.starts_with("Failed to write") || line.starts_with("Upstream failed");
    });
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first " << failures.front();
    for (int c = 0; c < clients; ++c) {
        EXPECT_TRUE(wrong[c].empty()) << "client " << c << ": " << wrong[c].size()
                                      << " wrong, first " << (wrong[c].empty() ? "" : wrong[c][0]);
    }
}

namespace {

TEST(DnsUpstream, AnIpAloneMeansPort53AndOtherTextsSayWhatToEnter) {
    // Spaces around the text are ignored. A bare IPv6 address is taken whole, with its colons
    // belonging to the address, so a port can be given only after brackets: "[::1]:5353" is host
    // ::1 and port 5353.
    const struct {
        std::string typed;
        std::string address; // empty: refused with error
        std::uint16_t port;
        std::string error;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", 53, ""},
        {" 127.0.0.1:5353 ", "127.0.0.1", 5353, ""},
        {"::1", "::1", 53, ""},
        {"[::1]", "::1", 53, ""},
        {"[::1]:5353", "::1", 5353, ""},
        {"", "", 0, "enter an upstream server: give host:port, or an IP address for port 53"},
        {"nonsense", "", 0,
         "upstream server nonsense: give host:port, or an IP address for port 53"},
        {"127.0.0.1:x", "", 0, "upstream server 127.0.0.1:x: invalid port"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUpstream(c.typed);
        if (c.address.empty()) {
            // The ASSERT ends the test before error() is read from a result that holds a value.
            ASSERT_FALSE(parsed) << c.typed;
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed) << c.typed << ": " << parsed.error();
            EXPECT_EQ(parsed->Host.to_string(), c.address);
            EXPECT_EQ(parsed->Port, c.port);
        }
    }
}

} // namespace
