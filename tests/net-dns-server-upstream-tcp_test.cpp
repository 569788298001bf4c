#include "net-dns-server-run.hpp"

#include "support/dns-raw.hpp"
#include "support/dns-wire.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The first label of the question: "slow" for slow.test.
std::string firstLabel(const std::string& query) {
    if (query.size() < 13) {
        return {};
    }
    return query.substr(13, std::uint8_t(query[12]));
}

// An upstream over TCP that answers each query on a connection in turn with an empty NOERROR
// reply, and counts its connections and the ones that ended. What it does with a query can be
// changed by its first label: "slow" waits 300 ms, "break" closes the connection unanswered.
// closeAfter > 0 closes a connection unanswered at the query after that many.
class CountingUpstream {
public:
    explicit CountingUpstream(int closeAfter = 0) : m_closeAfter(closeAfter) {}

    std::string address() const { return "127.0.0.1:" + std::to_string(m_peer.port()); }
    int connections() const { return m_connections; }
    int ended() const { return m_ended; }
    int answered() const { return m_answered; }

private:
    void serve(int fd) {
        ++m_connections;
        for (int served = 0;; ++served) {
            char length[2];
            if (::recv(fd, length, 2, MSG_WAITALL) != 2) {
                break;
            }
            std::string query(u16At(std::string_view(length, 2), 0), '\0');
            if (::recv(fd, query.data(), query.size(), MSG_WAITALL) != ssize_t(query.size())) {
                break;
            }
            const std::string label = firstLabel(query);
            if (label == "break" || (m_closeAfter > 0 && served == m_closeAfter)) {
                break;
            }
            if (label == "slow") {
                std::this_thread::sleep_for(300ms);
            }
            query[2] = char(std::uint8_t(query[2]) | 0x80);
            const std::string reply = std::string(length, 2) + query;
            ++m_answered; // counted before the client can see it
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::shutdown(fd, SHUT_RDWR);
        ++m_ended;
    }

    int m_closeAfter;
    std::atomic<int> m_connections = 0;
    std::atomic<int> m_ended = 0;
    std::atomic<int> m_answered = 0;
    TcpPeer m_peer{"127.0.0.1", [this](int fd) { serve(fd); }};
};

// Our server on a free loopback port in front of upstream.
struct Server {
    Server(const std::string& upstream, DnsServerLimits limits) {
        for (int attempt = 0; attempt < 5 && !stop; ++attempt) {
            log = LineCollector();
            port = freeDnsPort();
            stop = runDnsServer("", "127.0.0.1:" + std::to_string(port), upstream, log.callback(),
                                limits);
            if (stop && !log.lines().empty()) {
                std::exchange(stop, nullptr)(); // another program took half of the port
            }
        }
    }
    ~Server() {
        if (stop) {
            stop();
        }
    }
    LineCollector log;
    StopFunction stop;
    std::uint16_t port = 0;
};

std::string framed(const std::string& message) {
    return std::string{char(message.size() >> 8), char(message.size() & 0xff)} + message;
}

// Sends queries for name one after another on one connection; the reply codes, -1 for none.
std::vector<int> askInTurn(std::uint16_t port, const std::string& name, int count) {
    std::vector<int> codes;
    TcpClient client("127.0.0.1", port);
    for (int i = 0; i < count; ++i) {
        int code = -1;
        if (client.send(framed(dnsQuery(name, {.Id = std::uint16_t(i + 1)})))) {
            const std::string length = client.receive(2);
            if (length.size() == 2) {
                const std::string reply = client.receive(u16At(length, 0));
                code = u16At(reply, 0) == i + 1 ? rcodeOf(reply) : -2;
            }
        }
        codes.push_back(code);
    }
    return codes;
}

} // namespace

TEST(DnsServerUpstreamTcp, ManyQueriesShareFewUpstreamConnections) {
    struct Case {
        const char* what;
        int clients;
        int perClient;
        int queriesPerConnection;
        int atMost; // upstream connections
    };
    // Two threads with at most two connections each.
    const Case cases[] = {
        {"one client", 1, 50, 1000, 1},
        {"eight clients at once", 8, 25, 1000, 4},
        {"a limit per connection", 1, 50, 20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingUpstream upstream;
        DnsServerLimits limits;
        limits.Threads = 2;
        limits.UpstreamConnections = 2;
        limits.UpstreamQueriesPerConnection = c.queriesPerConnection;
        Server server(upstream.address(), limits);
        ASSERT_TRUE(server.stop);
        std::vector<std::vector<int>> codes(std::size_t(c.clients));
        std::vector<std::thread> clients;
        for (int i = 0; i < c.clients; ++i) {
            clients.emplace_back([&, i] {
                codes[std::size_t(i)] = askInTurn(server.port, "many.test", c.perClient);
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        for (const auto& client : codes) {
            EXPECT_EQ(client, std::vector<int>(std::size_t(c.perClient), 0));
        }
        EXPECT_EQ(upstream.answered(), c.clients * c.perClient);
        EXPECT_GE(upstream.connections(), 1);
        EXPECT_LE(upstream.connections(), c.atMost);
    }
}

TEST(DnsServerUpstreamTcp, ABrokenConnectionFailsOnlyItsQueries) {
    CountingUpstream upstream;
    DnsServerLimits limits;
    limits.Threads = 1;
    limits.UpstreamConnections = 2;
    Server server(upstream.address(), limits);
    ASSERT_TRUE(server.stop);
    // The slow query holds one connection while the other breaks under its query.
    std::optional<std::string> slow;
    std::thread slowClient(
        [&] { slow = tcpExchange(server.port, dnsQuery("slow.test", {.Id = 7})); });
    ASSERT_TRUE(waitUntil([&] { return upstream.connections() == 1; }, 5s));
    const auto broken = tcpExchange(server.port, dnsQuery("break.test", {.Id = 8}));
    slowClient.join();
    ASSERT_TRUE(broken && slow);
    EXPECT_EQ(rcodeOf(*broken), 2);
    EXPECT_EQ(u16At(*broken, 0), 8);
    EXPECT_EQ(rcodeOf(*slow), 0);
    // The end of the stream reads as a network layer words it.
    EXPECT_TRUE(server.log.waitFor("Upstream failed for break.test.: EOF"));
    // The broken connection is replaced.
    EXPECT_EQ(askInTurn(server.port, "after.test", 3), std::vector<int>(3, 0));
}

TEST(DnsServerUpstreamTcp, AQueryMeetingAReusedConnectionClosedUnderItGoesAgain) {
    // The upstream ends each connection at its fourth query without answering it, as an upstream
    // that closes after a few queries or an idle while may do just as the next query goes out.
    CountingUpstream upstream(3);
    DnsServerLimits limits;
    limits.Threads = 1;
    Server server(upstream.address(), limits);
    ASSERT_TRUE(server.stop);
    EXPECT_EQ(askInTurn(server.port, "again.test", 10), std::vector<int>(10, 0));
    EXPECT_EQ(upstream.connections(), 4);
    for (const std::string& line : server.log.lines()) {
        EXPECT_EQ(line, "tcp A again.test.");
    }
}

TEST(DnsServerUpstreamTcp, AnIdleConnectionClosesAfterItsTimeout) {
    CountingUpstream upstream;
    DnsServerLimits limits;
    limits.Threads = 1;
    limits.UpstreamIdle = 300ms;
    Server server(upstream.address(), limits);
    ASSERT_TRUE(server.stop);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(askInTurn(server.port, "idle.test", 2), std::vector<int>(2, 0));
    EXPECT_EQ(upstream.ended(), 0);
    ASSERT_TRUE(waitUntil([&] { return upstream.ended() == 1; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    // The next query opens a new one.
    EXPECT_EQ(askInTurn(server.port, "idle.test", 1), std::vector<int>(1, 0));
    EXPECT_EQ(upstream.connections(), 2);
}
