#include "net-socks5-relay.hpp"
#include "net-socks5-server.hpp"

#include "support/net-peers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The streams are one fixed pseudo-random period repeated. The period is not a power of two,
// so bytes lost, repeated or swapped anywhere in a stream compare wrong.
constexpr std::size_t kPeriod = (1 << 20) + 13;

const std::vector<char>& pattern() {
    // Two periods, so that any piece of up to one period starts at a contiguous place.
    static const std::vector<char> bytes = [] {
        std::vector<char> b(2 * kPeriod);
        std::uint32_t x = 2463534242U;
        for (std::size_t i = 0; i < kPeriod; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[i] = b[i + kPeriod] = char(x);
        }
        return b;
    }();
    return bytes;
}

const char* patternAt(std::uint64_t offset) { return pattern().data() + offset % kPeriod; }

bool sendPattern(int fd, std::uint64_t bytes) {
    for (std::uint64_t sent = 0; sent < bytes;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(bytes - sent, kPeriod));
        const ssize_t n = ::send(fd, patternAt(sent), piece, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += std::uint64_t(n);
    }
    return true;
}

struct Received {
    std::uint64_t Bytes = 0;
    bool Intact = true; // every byte matched the pattern at its place
};

// Reads until the stream ends (or up to `limit` bytes), comparing as it goes.
Received receivePattern(int fd, std::uint64_t limit = UINT64_MAX) {
    Received got;
    std::vector<char> buffer(256 * 1024);
    while (got.Bytes < limit) {
        const std::size_t want =
            std::size_t(std::min<std::uint64_t>(buffer.size(), limit - got.Bytes));
        const ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n <= 0) {
            break;
        }
        got.Intact = got.Intact && std::memcmp(buffer.data(), patternAt(got.Bytes), n) == 0;
        got.Bytes += std::uint64_t(n);
    }
    return got;
}

void receiveTimeout(int fd, std::chrono::seconds limit) {
    const timeval tv{limit.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool isPipe(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// What the relay's splices did, seen through the seam.
std::atomic<std::uint64_t> g_splicedOut = 0; // bytes spliced from a pipe into a socket
std::atomic<int> g_refused = 0;

ssize_t countingSplice(int in, int out, std::size_t length, unsigned flags) {
    const ssize_t n = ::splice(in, nullptr, out, nullptr, length, flags);
    if (n > 0 && isPipe(in)) {
        g_splicedOut += std::uint64_t(n);
    }
    return n;
}

// As a system without splice for sockets: the first splice from the source fails.
ssize_t refuseFromSocket(int in, int out, std::size_t length, unsigned flags) {
    if (!isPipe(in)) {
        ++g_refused;
        errno = EINVAL;
        return -1;
    }
    return countingSplice(in, out, length, flags);
}

// As a destination that takes no spliced pages: refused with bytes already in the pipe.
ssize_t refuseIntoSocket(int in, int out, std::size_t length, unsigned flags) {
    if (isPipe(in)) {
        ++g_refused;
        errno = EINVAL;
        return -1;
    }
    return countingSplice(in, out, length, flags);
}

struct RelayCase {
    const char* Name;
    SpliceCall Splice;
    std::uint64_t Download;
    bool Refused;
};

class SocksRelay : public testing::TestWithParam<RelayCase> {
protected:
    void SetUp() override {
        g_splicedOut = 0;
        g_refused = 0;
        setSpliceCall(GetParam().Splice);
    }
    void TearDown() override { setSpliceCall(nullptr); }
};

std::string connectRequest(std::uint16_t port) {
    return std::string{5, 1, 0, 1, 127, 0, 0, 1} + char(port >> 8) + char(port & 0xff);
}

std::uint16_t startProxy(LineCollector& log, StopFunction& stop) {
    stop = runSocksServer("", "127.0.0.1", "0", log.callback());
    const auto listening = log.waitFor("Listening on ");
    return listening ? std::uint16_t(std::stoi(listening->substr(listening->rfind(':') + 1))) : 0;
}

// The client uploads 16 MiB, the destination checks it and sends the download back; both
// directions pass the relay in bulk.
TEST_P(SocksRelay, BulkBothWaysArrivesIntact) {
    constexpr std::uint64_t kUpload = 16 << 20;
    const std::uint64_t download = GetParam().Download;
    std::atomic<bool> uploadIntact = false;
    TcpPeer destination("127.0.0.1", [&](int fd) {
        receiveTimeout(fd, 30s);
        const Received up = receivePattern(fd, kUpload);
        uploadIntact = up.Bytes == kUpload && up.Intact;
        sendPattern(fd, download);
        ::shutdown(fd, SHUT_RDWR);
    });
    LineCollector log;
    StopFunction stop;
    const std::uint16_t port = startProxy(log, stop);
    ASSERT_NE(port, 0);

    TcpClient client("127.0.0.1", port);
    ASSERT_TRUE(client.send(connectRequest(destination.port())));
    ASSERT_EQ(client.receive(10).size(), 10U);
    receiveTimeout(client.fd(), 30s);
    ASSERT_TRUE(sendPattern(client.fd(), kUpload));
    const Received down = receivePattern(client.fd());
    stop();

    EXPECT_TRUE(uploadIntact.load());
    EXPECT_EQ(down.Bytes, download);
    EXPECT_TRUE(down.Intact);
    if (GetParam().Refused) {
        // Once per direction: the connection copies from then on instead of asking again.
        EXPECT_GE(g_refused.load(), 1);
        EXPECT_LE(g_refused.load(), 2);
        EXPECT_EQ(g_splicedOut.load(), 0U);
    } else {
        // Only the first buffer of each direction is copied.
        EXPECT_GE(g_splicedOut.load(), kUpload + download - 2 * RelayBuffers::kSize);
    }
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SocksRelay,
    testing::Values(RelayCase{"SpliceOneGibibyte", &countingSplice, 1ULL << 30, false},
                    RelayCase{"RefusedAtTheSource", &refuseFromSocket, 256ULL << 20, true},
                    RelayCase{"RefusedWithBytesInThePipe", &refuseIntoSocket, 256ULL << 20, true}),
    [](const testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.Name); });

// A client that goes away while the destination still streams: the splice into its closed
// socket ends the tunnel (and only the tunnel: no SIGPIPE ends the process).
TEST(SocksRelayEnd, ClientLeavingMidStreamClosesTheDestination) {
    std::atomic<bool> destinationDone = false;
    TcpPeer destination("127.0.0.1", [&](int fd) {
        sendPattern(fd, 1ULL << 40); // until the proxy closes this side
        destinationDone = true;
    });
    LineCollector log;
    StopFunction stop;
    const std::uint16_t port = startProxy(log, stop);
    ASSERT_NE(port, 0);
    {
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.send(connectRequest(destination.port())));
        ASSERT_EQ(client.receive(10).size(), 10U);
        receiveTimeout(client.fd(), 10s);
        const Received got = receivePattern(client.fd(), 8 << 20);
        EXPECT_EQ(got.Bytes, 8U << 20);
        EXPECT_TRUE(got.Intact);
    }
    EXPECT_TRUE(waitUntil([&] { return destinationDone.load(); }, 10s));
    // The proxy still serves.
    TcpClient again("127.0.0.1", port);
    ASSERT_TRUE(again.send(connectRequest(destination.port())));
    EXPECT_EQ(again.receive(10).size(), 10U);
    stop();
}

} // namespace
