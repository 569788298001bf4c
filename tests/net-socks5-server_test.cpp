/*
 * Runs the SOCKS5 proxy on loopback ports and checks its replies, its log lines and its lifecycle
 * from the outside. Most tests send raw protocol bytes with a blocking client to a small peer
 * behind the proxy, then compare the reply, the relayed data and the logged text; curl stands in
 * for a real client in two of them. The log is also the means of synchronizing: a test waits for
 * the listening line to learn that the proxy is up, and for the accept error line to learn that it
 * has stopped. The last test puts 500 coroutine clients through one proxy at the same time.
 */
#include "net-socks5-server.hpp"

#include "support/net-peers.hpp"
#include "support/server-fixture.hpp"
#include "support/test-support.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Takes ints so that values above 127 can be written without casts. The result may hold zero
// bytes, so its size and not a terminator gives the length.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out.push_back(char(v));
    }
    return out;
}

// High byte first, as the protocol sends it: port 8080 is 0x1F90 and becomes 31, 144.
std::string portBytes(std::uint16_t port) { return bytes({port >> 8, port & 0xff}); }

std::string connectIPv4(std::uint16_t port) {
    return bytes({5, 1, 0, 1, 127, 0, 0, 1}) + portBytes(port);
}

const std::string kNoAuthGreeting = bytes({5, 1, 0});
const std::string kSuccessV4 = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

// A proxy on a free loopback port, with a short handshake limit so idle cases end quickly.
class SocksServer : public testing::Test {
protected:
    // The port is copied from the fixture only after the listening line was seen; when starting
    // fails it stays 0. The lambda captures by value, so it does not depend on the arguments of
    // this call.
    void start(const std::string& blockList = {}, const std::string& host = "127.0.0.1") {
        SocksLimits limits;
        limits.HandshakeTimeout = 500ms;
        ASSERT_TRUE(server.start(
            [=](std::uint16_t port, LogCallback log) {
                return runSocksServer(blockList, host, std::to_string(port), std::move(log),
                                      limits);
            },
            false, "Listening on "))
            << "no listening line";
        port = server.port();
    }
    std::string proxy() const { return "127.0.0.1:" + std::to_string(port); }

    ServerFixture server;
    // Refers into server, so it has to be declared after it.
    LineCollector& log = server.log();
    std::uint16_t port = 0;
};

TEST_F(SocksServer, CurlFetchesThroughTheProxy) {
    start();
    TcpPeer web4("127.0.0.1", [](int fd) { serveHttp(fd, "hello over v4"); });
    TcpPeer web6("::1", [](int fd) { serveHttp(fd, "hello over v6"); });
    const auto p4 = std::to_string(web4.port());
    const auto p6 = std::to_string(web6.port());
    struct Case {
        QString flag;
        QString url;
        std::string body;
        std::string logged; // destination after the arrow
    };
    const Case cases[] = {
        {"--socks5", QString::fromStdString("http://127.0.0.1:" + p4 + "/"), "hello over v4",
         "127.0.0.1:" + p4},
        {"--socks5-hostname", QString::fromStdString("http://localhost:" + p4 + "/"),
         "hello over v4", "localhost:" + p4},
        {"--socks5", QString::fromStdString("http://[::1]:" + p6 + "/"), "hello over v6",
         "[::1]:" + p6},
        // curl sends an IPv6 literal as an address even when names go to the proxy.
        {"--socks5-hostname", QString::fromStdString("http://[::1]:" + p6 + "/"), "hello over v6",
         "[::1]:" + p6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag.toStdString() + " " + c.url.toStdString());
        const auto result = runCommand(
            "curl", {"-sS", "--max-time", "5", c.flag, QString::fromStdString(proxy()), c.url});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.body);
        EXPECT_TRUE(log.waitFor("-> " + c.logged, 1s))
            << fmt::format("{}", fmt::join(log.lines(), "\n"));
    }
    // A tunnel that simply ends after a finished download must not be logged as a failure.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
    }
}

TEST_F(SocksServer, ProxyListensOnIPv6) {
    start({}, "::1");
    TcpPeer web("127.0.0.1", [](int fd) { serveHttp(fd, "ok"); });
    const auto result = runCommand(
        "curl", {"-sS", "--max-time", "5", "--socks5",
                 QString::fromStdString("[::1]:" + std::to_string(port)),
                 QString::fromStdString("http://127.0.0.1:" + std::to_string(web.port()) + "/")});
    EXPECT_EQ(result.out, "ok") << result.err;
    EXPECT_TRUE(log.waitFor("[::1]:"));
}

TEST_F(SocksServer, EveryAcceptedGreetingIsAnsweredAndRelayed) {
    start();
    TcpPeer echo("127.0.0.1", serveEcho);
    // Some greetings look like the start of a request: 5, 2, 0, 1 offers two methods but could
    // also open a BIND to an IPv4 address. Arriving alone, it has to be answered as a greeting;
    // the protocol error test sends the longer BIND and expects a refusal.
    for (const std::string& greeting :
         {bytes({5, 1, 0}), bytes({5, 2, 0, 1}), bytes({5, 2, 0, 2}), bytes({5, 3, 0, 1, 2})}) {
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(greeting));
        // Method 0, no authentication, is chosen even where others are offered beside it.
        EXPECT_EQ(client.receive(2), bytes({5, 0}));
        ASSERT_TRUE(client.send(connectIPv4(echo.port())));
        EXPECT_EQ(client.receive(10), kSuccessV4);
        ASSERT_TRUE(client.send("ping"));
        EXPECT_EQ(client.receive(4), "ping");
        // The client's own address is part of the text, which ties the line to this connection and
        // not to one of the earlier greetings.
        const auto line =
            log.waitFor(client.localText() + " -> 127.0.0.1:" + std::to_string(echo.port()));
        EXPECT_TRUE(line);
    }
}

TEST_F(SocksServer, RequestFormsReachTheirDestination) {
    start();
    TcpPeer echo4("127.0.0.1", serveEcho);
    TcpPeer echo6("::1", serveEcho);
    // 255 bytes that the resolver reads as 127.0.0.1 without asking any name server.
    const std::string longName = std::string(255 - 9, '0') + "177.0.0.1";
    struct Case {
        std::string name;
        std::string request;
        std::string reply;
        std::string logged;
    };
    // The reply follows the address type of the request: an IPv6 address gets the 22-byte form,
    // while a name gets the 10-byte IPv4 form even if it is an IPv6 literal. The log shows a name
    // as it was sent, so "::1" has no brackets there. In the 255-byte name the 246 leading zeros
    // make the first part octal, and octal 177 is 127; 255 is also the most that the single length
    // byte can state.
    const Case cases[] = {
        {"IPv6 address",
         bytes({5, 1, 0, 4}) + std::string(15, '\0') + "\x01"s + portBytes(echo6.port()),
         bytes({5, 0, 0, 4}) + std::string(18, '\0'), "[::1]:" + std::to_string(echo6.port())},
        {"name", bytes({5, 1, 0, 3, 9}) + "localhost" + portBytes(echo4.port()), kSuccessV4,
         "localhost:" + std::to_string(echo4.port())},
        // An IPv6 literal sent as a name is put in brackets to dial.
        {"IPv6 literal as a name", bytes({5, 1, 0, 3, 3}) + "::1" + portBytes(echo6.port()),
         kSuccessV4, "::1:" + std::to_string(echo6.port())},
        {"255-byte name", bytes({5, 1, 0, 3, 255}) + longName + portBytes(echo4.port()), kSuccessV4,
         longName + ":" + std::to_string(echo4.port())},
        // Any RSV value is accepted; bytes after a complete request are dropped.
        {"reserved byte and extra bytes",
         bytes({5, 1, 9, 1, 127, 0, 0, 1}) + portBytes(echo4.port()) + "dropped", kSuccessV4,
         "127.0.0.1:" + std::to_string(echo4.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client("127.0.0.1", port);
        // Without a greeting, and in two pieces.
        ASSERT_TRUE(client.send(c.request.substr(0, 5)));
        // The pause makes it likely that the proxy reads the pieces separately. The first five
        // bytes end just after the name length, or after the first byte of an address, so the
        // proxy has to keep them and wait for the rest.
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(client.send(c.request.substr(5)));
        EXPECT_EQ(client.receive(c.reply.size()), c.reply);
        ASSERT_TRUE(client.send("through"));
        // The echo has to start with these bytes. Had the extra "dropped" been passed on to the
        // destination, it would come back first and the comparison would fail.
        EXPECT_EQ(client.receive(7), "through");
        EXPECT_TRUE(log.waitFor(" -> " + c.logged));
    }
}

TEST_F(SocksServer, ProtocolErrorsCloseWithoutReply) {
    start();
    struct Case {
        std::string name;
        std::string sent;
        std::string logged;
    };
    // The first two cases show how a message is told apart. In 5, 1, 0, 5 the bytes are taken as a
    // CONNECT request, so the second 5 is read as an address type. In 5, 2, 1, 0 the methods do
    // not start with 0, so the 2 is read as a command, unlike in the accepted greeting 5, 2, 0, 1.
    // The last case sends 1300 bytes, enough to pass the limit of 1286 that the message names.
    const Case cases[] = {
        {"greeting and request in one piece", bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 80}),
         "unsupported SOCKS5 address type: 5"},
        {"methods in another order", bytes({5, 2, 1, 0}), "unsupported SOCKS5 command: 2"},
        {"BIND", bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), "unsupported SOCKS5 command: 2"},
        {"UDP ASSOCIATE", bytes({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}),
         "unsupported SOCKS5 command: 3"},
        {"SOCKS4", bytes({4, 1, 0, 80, 127, 0, 0, 1, 0}), "SOCKS4 not supported"},
        {"unknown address type", bytes({5, 1, 0, 7, 1, 2}), "unsupported SOCKS5 address type: 7"},
        {"bytes that never form a request", std::string(1300, 'G'),
         "no SOCKS greeting or request within 1286 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(c.sent));
        EXPECT_TRUE(client.endsWithin(2s)) << "a reply byte arrived or the connection stayed";
        EXPECT_TRUE(log.waitFor("Failed to read request: " + c.logged));
    }
}

TEST_F(SocksServer, IncompleteHandshakesEnd) {
    start();
    {
        // Username/password only: no answer; the handshake limit closes the connection.
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(bytes({5, 1, 2})));
        EXPECT_TRUE(client.endsWithin(3s));
        // No other client has connected so far, so the timeout line found here can only belong to
        // this one.
        const auto line = log.waitFor("i/o timeout");
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, "Failed to read request: read tcp " + proxy() + "->" + client.localText() +
                             ": i/o timeout");
    }
    {
        // A client that connects and sends nothing.
        TcpClient client("127.0.0.1", port);
        // The limit of 500 ms set in start() also covers a client that never sends a byte; 3
        // seconds leave room for a slow machine.
        EXPECT_TRUE(client.endsWithin(3s));
    }
    {
        // The stream ends in the middle of a request.
        TcpClient client("127.0.0.1", port);
        // Only one of the four address bytes is there, so the proxy is still waiting when the
        // stream ends.
        ASSERT_TRUE(client.send(bytes({5, 1, 0, 1, 127})));
        client.shutdownWrite();
        EXPECT_TRUE(client.endsWithin(2s));
        EXPECT_TRUE(log.waitFor("Failed to read request: EOF"));
    }
    {
        // A client that resets the connection halfway: the line still names it, though the
        // socket no longer knows its peer.
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(bytes({5, 1, 0})));
        // Waiting for the answer makes sure that the proxy has taken the greeting, so the reset
        // hits a handshake that is under way.
        ASSERT_EQ(client.receive(2).size(), 2U);
        // Read before the close, since the address belongs to the open socket.
        const std::string named = client.localText();
        // Lingering switched on with a time of zero makes close send a reset instead of an orderly
        // end of stream.
        const linger reset{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        client.close();
        const auto line = log.waitFor("reset by peer");
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, "Failed to read request: read tcp " + proxy() + "->" + named +
                             ": connection reset by peer");
    }
}

TEST_F(SocksServer, RefusedDestinationGetsSuccessThenEndOfStream) {
    start();
    const std::uint16_t closed = freePort();
    TcpClient client("127.0.0.1", port);
    ASSERT_TRUE(client.send(connectIPv4(closed)));
    // The proxy answers success before it dials, so a refused destination shows to the client only
    // as an early end of stream and to the operator only as a log line.
    EXPECT_EQ(client.receive(10), kSuccessV4);
    EXPECT_TRUE(client.endsWithin(2s));
    EXPECT_TRUE(log.waitFor("Failed to connect to upstream: dial tcp 127.0.0.1:" +
                            std::to_string(closed) + ": connect: connection refused"));
}

TEST_F(SocksServer, ClosingOneSideClosesTheOther) {
    start();
    // The destination keeps sending and notes when its writes start to fail.
    std::atomic<bool> destinationClosed = false;
    TcpPeer talker("127.0.0.1", [&](int fd) {
        const std::string chunk(4096, 'x');
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the test process.
        while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        destinationClosed = true;
    });
    {
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(connectIPv4(talker.port())));
        EXPECT_EQ(client.receive(10), kSuccessV4);
        // Data has to come through first, so that the shutdown below meets a tunnel that is
        // already relaying.
        EXPECT_EQ(client.receive(4096).size(), 4096U);
        client.shutdownWrite(); // no half-close: this ends both sides
        // Waited for while the client is still in scope. Otherwise its destructor would close the
        // connection and the test could not tell what ended the tunnel.
        EXPECT_TRUE(waitUntil([&] { return destinationClosed.load(); }, 3s));
    }
    // The destination ends first: the client sees the end though it still sends.
    TcpPeer quitter("127.0.0.1", [](int fd) { ::shutdown(fd, SHUT_WR); });
    TcpClient client("127.0.0.1", port);
    ASSERT_TRUE(client.send(connectIPv4(quitter.port())));
    EXPECT_EQ(client.receive(10), kSuccessV4);
    EXPECT_TRUE(client.endsWithin(2s));
}

TEST_F(SocksServer, BlockListRefusesNamedDestinations) {
    const auto path = configDir() / "blocked.txt";
    // The file mixes a comment, an empty line, both kinds of line ending, spaces around an entry
    // and capital letters. Three entries remain, which the loaded line has to confirm.
    writeFile(path, "# local names\r\nLocalHost\r\n\r\n  127.0.0.2  \n::1\n");
    start(path.string());
    EXPECT_TRUE(log.waitFor("Loaded 3 blocked destinations"));
    TcpPeer echo("127.0.0.1", serveEcho);
    const auto p = portBytes(echo.port());
    struct Case {
        std::string request;
        std::string host;
        bool blocked;
    };
    const Case cases[] = {
        {bytes({5, 1, 0, 3, 9}) + "localhost" + p, "localhost", true},
        {bytes({5, 1, 0, 3, 9}) + "127.0.0.2" + p, "127.0.0.2", true},
        {bytes({5, 1, 0, 4}) + std::string(15, '\0') + "\x01"s + p, "[::1]", true},
        {connectIPv4(echo.port()), "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(c.request));
        // The reply goes out before the destination is looked at.
        EXPECT_EQ(client.receive(c.request[3] == 4 ? 22 : 10).size(),
                  c.request[3] == 4 ? 22U : 10U);
        // A blocked client also receives the success reply first, so only the end of its stream
        // tells it of the refusal.
        if (c.blocked) {
            EXPECT_TRUE(client.endsWithin(2s));
            EXPECT_TRUE(log.waitFor("Blocked " + c.host));
        } else {
            ASSERT_TRUE(client.send("pass"));
            EXPECT_EQ(client.receive(4), "pass");
        }
    }
}

TEST_F(SocksServer, UnreadableBlockListKeepsTheProxyClosed) {
    const std::uint16_t free = freePort();
    StopFunction stop =
        runSocksServer("/nonexistent/list.txt", "127.0.0.1", std::to_string(free), log.callback());
    // Going on without the list would let every blocked destination through, so the start fails as
    // a whole and the port stays unopened.
    EXPECT_TRUE(log.waitFor(
        "Failed to load block list: open /nonexistent/list.txt: no such file or directory"));
    EXPECT_FALSE(TcpClient("127.0.0.1", free).connected());
    EXPECT_FALSE(stop); // nothing runs
}

TEST(SocksListen, FailuresNameOnlyTheAddress) {
    TcpPeer busy("127.0.0.1", [](int) {});
    const std::string busyPort = std::to_string(busy.port());
    // A port in use, a number above 65535 and a text that is no number all give the same line,
    // without the reason.
    for (const auto& [host, port] :
         {std::pair{"127.0.0.1"s, busyPort}, {"127.0.0.1"s, "99999"s}, {"127.0.0.1"s, "port"s}}) {
        LineCollector log;
        StopFunction stop = runSocksServer("", host, port, log.callback());
        // Compared without waiting, because the failure line is written before runSocksServer
        // returns.
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Failed to listen on " + host + ":" + port});
        EXPECT_FALSE(stop); // nothing runs
    }
}

TEST(SocksLifecycle, StopEndsAcceptAndThePortIsFreeAtOnce) {
    const std::uint16_t port = freePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    TcpPeer echo("127.0.0.1", serveEcho);
    LineCollector first;
    StopFunction stop = runSocksServer("", "127.0.0.1", std::to_string(port), first.callback());
    ASSERT_TRUE(first.waitFor("Listening on " + address));
    // Opened before the stop, so that a live connection is on the port both while the listener
    // closes and while the next one binds.
    TcpClient tunnel("127.0.0.1", port);
    ASSERT_TRUE(tunnel.send(connectIPv4(echo.port())));
    EXPECT_EQ(tunnel.receive(10), kSuccessV4);
    stop();
    EXPECT_TRUE(first.waitFor("accept error: accept tcp " + address +
                              ": use of closed network connection"));
    // The open tunnel outlives the listener.
    ASSERT_TRUE(tunnel.send("still"));
    EXPECT_EQ(tunnel.receive(5), "still");

    LineCollector second;
    // The new listener has to bind although the first tunnel is still open on the same local port.
    stop = runSocksServer("", "127.0.0.1", std::to_string(port), second.callback());
    EXPECT_TRUE(second.waitFor("Listening on " + address));
    stop();
}

// A port that another program listens on with SO_REUSEPORT, as several threads of a server can
// share one, is still in use for us: two proxies must not quietly split one port's clients.
TEST(SocksListen, PortSharedByAnotherProgramIsInUse) {
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one), 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one; getsockname reads it
    // back below.
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(other, 16), 0);
    socklen_t size = sizeof at;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&at), &size);
    const std::string port = std::to_string(ntohs(at.sin_port));
    // Linux lets sockets of one user share a port when all of them set SO_REUSEPORT. A server that
    // opens one socket per thread could therefore join this port without any error, so the check
    // runs with one thread and with four.
    for (const unsigned threads : {1U, 4U}) {
        SocksLimits limits;
        limits.Threads = threads;
        LineCollector log;
        StopFunction stop = runSocksServer("", "127.0.0.1", port, log.callback(), limits);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to listen on 127.0.0.1:" + port})
            << threads << " threads";
        EXPECT_FALSE(stop);
    }
    ::close(other);
}

// Every server thread accepts on its own socket; all of them serve, and stopping closes all of
// them before the one closing line, so the port is free again when it appears.
TEST(SocksLifecycle, EveryThreadServesAndStopFreesThePort) {
    TcpPeer echo("127.0.0.1", serveEcho);
    for (const unsigned threads : {1U, 4U}) {
        SocksLimits limits;
        limits.Threads = threads;
        LineCollector log;
        StopFunction stop = runSocksServer("", "127.0.0.1", "0", log.callback(), limits);
        const auto listening = log.waitFor("Listening on ");
        ASSERT_TRUE(listening);
        const auto port = std::uint16_t(std::stoi(listening->substr(listening->rfind(':') + 1)));
        std::vector<std::unique_ptr<TcpClient>> clients;
        // All requests go out before the first reply is read, so 64 tunnels are open together.
        // With that many connections it is very unlikely that one of four listening sockets gets
        // none, and a thread that did not serve would leave some client without a reply.
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<TcpClient>("127.0.0.1", port));
            ASSERT_TRUE(clients.back()->send(connectIPv4(echo.port())));
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            ASSERT_EQ(clients[i]->receive(10), kSuccessV4) << threads << " threads, client " << i;
            const std::string ping = "ping " + std::to_string(i);
            ASSERT_TRUE(clients[i]->send(ping));
            EXPECT_EQ(clients[i]->receive(ping.size()), ping) << threads << " threads";
        }
        stop();
        ASSERT_TRUE(log.waitFor("accept error: accept tcp 127.0.0.1:" + std::to_string(port) +
                                ": use of closed network connection"));
        // Gives the other threads time to write a second closing line, which the count below would
        // catch.
        std::this_thread::sleep_for(100ms);
        const auto lines = log.lines();
        EXPECT_EQ(
            std::ranges::count_if(
                lines, [](const std::string& line) { return line.starts_with("accept error"); }),
            1)
            << threads << " threads";
        LineCollector again;
        // The 64 clients are still connected here, so the restart also shows that open tunnels do
        // not hold the port.
        StopFunction restart =
            runSocksServer("", "127.0.0.1", std::to_string(port), again.callback(), limits);
        EXPECT_TRUE(again.waitFor("Listening on 127.0.0.1:" + std::to_string(port)))
            << threads << " threads";
        restart();
    }
}

TEST(SocksLifecycle, StartStopCyclesLeaveNothingBehind) {
    const std::uint16_t port = freePort();
    // Taken before the first start. Something left behind in each cycle would add up to 100 by the
    // end, far from these values.
    const int threadsBefore = processThreads();
    const int fdsBefore = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        LineCollector log;
        StopFunction stop = runSocksServer("", "127.0.0.1", std::to_string(port), log.callback());
        ASSERT_TRUE(log.waitFor("Listening on")) << "cycle " << i;
        {
            TcpClient client("127.0.0.1", port);
            ASSERT_TRUE(client.connected());
        }
        stop();
        ASSERT_TRUE(log.waitFor("accept error")) << "cycle " << i;
    }
    // Polled, since threads and descriptors may go away shortly after the closing line. Fewer than
    // before is fine, so the comparison is not for equality.
    EXPECT_TRUE(waitUntil([&] { return processThreads() <= threadsBefore; }, 5s))
        << processThreads() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= fdsBefore; }, 5s))
        << openDescriptors() << " descriptors, " << fdsBefore << " before";
}

// Stop closes every listening socket before it returns: a start straight after it always binds.
TEST(SocksLifecycle, StartRightAfterStopAlwaysBinds) {
    const std::string port = std::to_string(freePort());
    const std::string listening = "Listening on 127.0.0.1:" + port;
    int bound = 0;
    // Successes are counted instead of stopping at the first failure, so a failing run shows how
    // many of the 200 starts were affected.
    for (int i = 0; i < 200; ++i) {
        LineCollector log;
        StopFunction stop = runSocksServer("", "127.0.0.1", port, log.callback());
        // The listening or failure line is written before the start returns.
        const auto lines = log.lines();
        bound += std::ranges::find(lines, listening) != lines.end() ? 1 : 0;
        stop();
    }
    EXPECT_EQ(bound, 200);
}

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

constexpr std::size_t kLoadBytes = 1 << 20;

// Tunnel id carries the 1 MiB that starts at byte id * 61 of one shared pattern, so every
// tunnel's bytes differ from its neighbours' without being generated per tunnel.
const std::vector<char>& sharedPattern() {
    // Long enough for ids 0 to 499: the last one starts at byte 499 * 61 = 30439, and its 1 MiB
    // ends within the extra 500 * 61 = 30500 bytes.
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kLoadBytes + 500 * 61);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // The values repeat every 2048 bytes. As 61 is odd, no two ids below 500 start at the
            // same place in that period, so data that ends up in the wrong tunnel compares wrong.
            b[i] = char((i * 131) >> 3);
        }
        return b;
    }();
    return bytes;
}

// A view into the shared bytes, not a copy. The id must be below 500, or the view runs past their
// end.
asio::const_buffer pattern(std::uint32_t id) {
    return asio::buffer(sharedPattern().data() + id * 61, kLoadBytes);
}

// The destination: reads a tunnel's id and its 1 MiB, answers "Y" when every byte is right.
awaitable<void> checkConnection(tcp::socket socket) {
    // Sent and read in host byte order, which works because both ends are in this process.
    std::uint32_t id = 0;
    std::vector<char> got(kLoadBytes);
    auto [e1, n1] = co_await asio::async_read(socket, asio::buffer(&id, sizeof id),
                                              asio::as_tuple(asio::use_awaitable));
    auto [e2, n2] =
        co_await asio::async_read(socket, asio::buffer(got), asio::as_tuple(asio::use_awaitable));
    // The id is checked before pattern(id) is used, so a damaged id gives "N" instead of a read
    // past the shared bytes. Read errors arrive as values through as_tuple, so they lead to "N"
    // too instead of ending the coroutine with an exception.
    const char verdict =
        (!e1 && !e2 && id < 500 && std::memcmp(got.data(), pattern(id).data(), kLoadBytes) == 0)
            ? 'Y'
            : 'N';
    co_await asio::async_write(socket, asio::buffer(&verdict, 1),
                               asio::as_tuple(asio::use_awaitable));
}

awaitable<void> checkServer(tcp::acceptor& acceptor) {
    for (;;) {
        // Closing the acceptor ends the pending accept with an error, and that is how this loop
        // finishes. The acceptor is held by reference and must outlive the coroutine.
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        // Each connection gets its own coroutine, so a slow tunnel does not hold up the accepting
        // of others.
        asio::co_spawn(acceptor.get_executor(), checkConnection(std::move(socket)), asio::detached);
    }
}

// One client: a tunnel to the destination carrying its id and 1 MiB of its own pattern.
awaitable<void> tunnelClient(std::uint16_t proxyPort, std::uint16_t destinationPort,
                             std::uint32_t id, std::atomic<int>& intact) {
    // Errors are thrown in this coroutine. They end it early without raising intact, and the
    // completion handler in the test still counts it as finished.
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), proxyPort},
                                  asio::use_awaitable);
    // Kept in a named variable, because the buffer only points to the bytes and they have to live
    // until the write is done.
    const std::string request = connectIPv4(destinationPort);
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    std::array<char, 10> reply;
    co_await asio::async_read(socket, asio::buffer(reply), asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(&id, sizeof id), asio::use_awaitable);
    co_await asio::async_write(socket, pattern(id), asio::use_awaitable);
    char verdict = 0;
    // The tunnel has to stay open until the verdict is here: closing one side closes the other,
    // which could cut off bytes still on their way.
    co_await asio::async_read(socket, asio::buffer(&verdict, 1), asio::use_awaitable);
    if (verdict == 'Y') {
        ++intact;
    }
}

TEST(SocksLoad, FiveHundredTunnelsOfOneMebibyteEachArriveIntact) {
    // One thread runs all clients and the destination, in io.run_for below. The proxy works on
    // threads of its own, so the two sides can wait for each other without blocking.
    asio::io_context io(1);
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // A long backlog, since hundreds of tunnels can reach the destination before the accept loop
    // gets its turn.
    acceptor.listen(1024);
    asio::co_spawn(io, checkServer(acceptor), asio::detached);

    LineCollector log;
    StopFunction stop = runSocksServer("", "127.0.0.1", "0", log.callback());
    const auto listening = log.waitFor("Listening on ");
    ASSERT_TRUE(listening);
    const auto proxyPort = std::uint16_t(std::stoi(listening->substr(listening->rfind(':') + 1)));

    // Bounded: whatever is not done in 60 seconds counts as lost (about 5 s on two idle cores).
    asio::steady_timer limit(io, std::chrono::seconds(60));
    // Cancelling the timer also calls this handler, but with an error, so only a limit that really
    // ran out stops the io_context.
    limit.async_wait([&](auto ec) {
        if (!ec) {
            io.stop();
        }
    });
    // A smaller number can be set for a quick run. It has to lie between 1 and 500: the shared
    // bytes cover no higher id, and with 0 no client would finish and end the run early.
    const int tunnels =
        std::getenv("DEBUG_TUNNELS") ? std::atoi(std::getenv("DEBUG_TUNNELS")) : 500;
    std::atomic<int> intact = 0;
    std::atomic<int> finished = 0;
    for (int id = 0; id < tunnels; ++id) {
        asio::co_spawn(
            io,
            tunnelClient(proxyPort, acceptor.local_endpoint().port(), std::uint32_t(id), intact),
            [&](std::exception_ptr) {
                // The last client closes the acceptor and cancels the timer. With both gone the
                // io_context runs out of work, so run_for returns at once instead of waiting out
                // the limit.
                if (++finished == tunnels) {
                    acceptor.close();
                    limit.cancel();
                }
            });
    }
    // One second longer than the timer, so that the timer normally ends a stuck run.
    io.run_for(std::chrono::seconds(61));
    stop();
    // The two counts tell failures apart: a low finished count means that tunnels hung until the
    // limit, while a low intact count alone means that they ended with an error or with wrong
    // bytes.
    EXPECT_EQ(finished.load(), tunnels);
    EXPECT_EQ(intact.load(), tunnels);
}

} // namespace
