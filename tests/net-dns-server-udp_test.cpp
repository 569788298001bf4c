#include "net-dns-server-run.hpp"

#include "support/dns-raw.hpp"
#include "support/dns-wire.hpp"
#include "support/net-peers.hpp"
#include "support/udp-holder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kBindInUse = ": bind: address already in use";

// Every datagram sent to port is answered by the holder and by nothing of ours.
void expectAllReachTheHolder(std::uint16_t port) {
    for (std::uint16_t id = 1; id <= 12; ++id) {
        const std::string query = dnsQuery("held.test", {.Id = id});
        EXPECT_EQ(udpExchange(port, query, 2s).value_or("no reply"),
                  SharedUdpHolder::answerTo(query))
            << "query " << id;
    }
}

} // namespace

// A port that another program shares through SO_REUSEPORT stays its own, whether our server
// would listen with one socket or with one per thread.
TEST(DnsServerUdp, APortSharedByAnotherProgramIsNotTaken) {
    SharedUdpHolder holder;
    ASSERT_NE(holder.port(), 0);
    const std::string held = "127.0.0.1:" + std::to_string(holder.port());
    for (const unsigned threads : {1U, 4U}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        DnsServerLimits limits;
        limits.Threads = threads;
        LineCollector log;
        StopFunction stop = runDnsServer("", held, "127.0.0.1:9", log.callback(), limits);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), "srvUDP.ListenAndServe: listen udp " + held + kBindInUse);
        expectAllReachTheHolder(holder.port());
        if (stop) {
            stop(); // the TCP side of the port may have been free
        }
    }
}

TEST(DnsServerUdp, ASecondServerOnTheSamePortDoesNotStart) {
    const std::uint16_t port = freeDnsPort();
    const std::string at = "127.0.0.1:" + std::to_string(port);
    DnsServerLimits limits;
    limits.Threads = 4;
    LineCollector first;
    StopFunction stopFirst = runDnsServer("", at, "127.0.0.1:9", first.callback(), limits);
    ASSERT_TRUE(stopFirst);
    ASSERT_TRUE(first.lines().empty()) << first.lines().front();

    LineCollector second;
    StopFunction stopSecond = runDnsServer("", at, "127.0.0.1:9", second.callback(), limits);
    EXPECT_FALSE(stopSecond);
    EXPECT_EQ(second.lines(),
              (std::vector<std::string>{"srvUDP.ListenAndServe: listen udp " + at + kBindInUse,
                                        "srvTCP.ListenAndServe: listen tcp " + at + kBindInUse}));
    // Every query reaches the first server.
    for (std::uint16_t id = 1; id <= 12; ++id) {
        EXPECT_TRUE(udpExchange(port, dnsQuery("first.test", {.Id = id}), 3s)) << id;
    }
    EXPECT_TRUE(first.waitFor("udp A first.test."));
    stopFirst();
    EXPECT_EQ(std::ranges::count(first.lines(), "udp A first.test."), 12);
}
