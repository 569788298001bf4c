/*
 * Tests the syslog receiver over loopback UDP: the time text that opens a log line, what a
 * datagram becomes in the log, the errors of a refused start and what remains after a stop.
 * startSyslogReceiver yields either a stop function, which the tests call to end the receiver, or
 * an error text. Received text comes back through a callback into Appended or the fixture's log,
 * and the tests poll there because it arrives some time after the send. The last test holds that
 * callback up until the system drops datagrams, then balances the counts.
 */
#include "net-syslog-server.hpp"

#include "support/net-peers.hpp"
#include "support/server-fixture.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Matches a start such as "2024-03-05 14:07:09.5 +0100 CET m=+0.012345678 ": the fraction may be
// absent or have one to nine digits, but the seconds after "m=+" need exactly nine decimals.
const std::regex
    kLineStart(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S+ m=\+\d+\.\d{9} )");

// Collects what the receiver appends, as one text. The callback shares the text, so a receiver
// that appends its closing line late never writes into a finished test.
class Appended {
public:
    std::function<void(const std::string&)> callback() {
        return [state = m_state](const std::string& text) {
            std::lock_guard lock(state->Mutex);
            state->Text += text;
        };
    }
    std::string text() const {
        // The copy is made under the lock because the callback may be appending from another
        // thread.
        std::lock_guard lock(m_state->Mutex);
        return m_state->Text;
    }
    // Each poll takes and releases the lock through text(), so the receiver can append between
    // polls.
    bool waitFor(const std::string& needle) const {
        return waitUntil([&] { return text().find(needle) != std::string::npos; }, 5s);
    }

private:
    struct State {
        std::mutex Mutex;
        std::string Text;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A UDP sender bound to its own loopback port.
class UdpSender {
public:
    UdpSender() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays zero, so bind lets the system pick a free one. getsockname then writes
        // the chosen port back into this struct, and from() can give the address the receiver
        // should log.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t size = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size);
        m_port = ntohs(local.sin_port);
    }
    ~UdpSender() { ::close(m_fd); }
    void send(std::uint16_t port, const std::string& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    std::string from() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Sets the time zone until the end of the scope. TZ belongs to the whole process, so other threads
// see the change too. Overrides may nest: they are undone in reverse order, each restoring the
// value it found.
class ZoneOverride {
public:
    explicit ZoneOverride(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied at once, since the setenv below may invalidate the pointer that getenv
            // returned.
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again.
        tzset();
    }
    ~ZoneOverride() {
        // A variable that was unset is removed again, not set to an empty text, which means
        // something else to the C library.
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(SyslogTime, DateTimeFractionOffsetZoneAndMonotonicSeconds) {
    // The sign in TZ counts hours west of Greenwich, so "CET-1" is one hour ahead: 13:07:09 UTC
    // reads as 14:07:09 +0100. In the same way "IST-5:30" below gives 18:37:09 and "ART3" gives
    // 10:07:09.
    ZoneOverride zone("CET-1");
    using namespace std::chrono;
    const sys_seconds base = sys_days(2024y / March / 5) + 13h + 7min + 9s;
    struct Case {
        nanoseconds fraction;
        std::string expected;
    };
    // Trailing zeros of the fraction are dropped, and a zero fraction loses its point as well: 500
    // ms reads ".5" and 1000 ns reads ".000001".
    const Case cases[] = {
        {0ns, "2024-03-05 14:07:09 +0100 CET m=+"},
        {500ms, "2024-03-05 14:07:09.5 +0100 CET m=+"},
        {123456789ns, "2024-03-05 14:07:09.123456789 +0100 CET m=+"},
        {1000ns, "2024-03-05 14:07:09.000001 +0100 CET m=+"},
    };
    for (const Case& c : cases) {
        const std::string text = syslogTime(system_clock::time_point(base + c.fraction));
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
        // The monotonic seconds differ from run to run, so just their form is checked, and that
        // nothing follows them.
        EXPECT_TRUE(std::regex_match(text, std::regex(R"(.* m=\+\d+\.\d{9})"))) << text;
    }
    ZoneOverride india("IST-5:30");
    EXPECT_TRUE(
        syslogTime(system_clock::time_point(base)).starts_with("2024-03-05 18:37:09 +0530 IST"));
    ZoneOverride west("ART3");
    EXPECT_TRUE(
        syslogTime(system_clock::time_point(base)).starts_with("2024-03-05 10:07:09 -0300 ART"));
}

// Runs a receiver on a port that ServerFixture hands to the start function, and reads its output
// back from the fixture's log.
class SyslogReceiver : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(
            [](std::uint16_t port, LogCallback log) -> StopFunction {
                // The receiver appends text, while the fixture's log is read as lines;
                // splitIntoLines stands between the two.
                auto started = startSyslogReceiver("127.0.0.1:" + std::to_string(port),
                                                   splitIntoLines(std::move(log)));
                // A refused start is passed on as an empty StopFunction, so its error text does
                // not show up here.
                return started ? *started : StopFunction();
            },
            true));
        port = server.port();
    }
    std::string address() const { return server.address(); }
    // Every line so far, each with its line break, as the page's log shows them.
    std::string text() const {
        std::string all;
        for (const auto& line : server.log().lines()) {
            all += line + "\n";
        }
        return all;
    }
    bool waitFor(const std::string& needle) const {
        return waitUntil([&] { return text().find(needle) != std::string::npos; }, 5s);
    }

    ServerFixture server;
    std::uint16_t port = 0;
};

TEST_F(SyslogReceiver, LogsEachDatagramWithTimeAndSender) {
    UdpSender sender;
    sender.send(port, "hello");
    sender.send(port, "own line break\n");
    sender.send(port, std::string(1000, 'a') + std::string(1000, 'b')); // cut at 1024
    sender.send(port, "after the long one");
    // One socket sent all four datagrams and loopback keeps their order, so once the last is
    // logged the earlier ones are in too.
    ASSERT_TRUE(waitFor("after the long one\n"));

    const auto lines = splitLines(text());
    // Four datagrams make five lines, because the second one brings a line break of its own. The
    // loop below leaves out index 2, the empty line, which has no time or sender.
    ASSERT_EQ(lines.size(), 5U) << text();
    for (int i : {0, 1, 3, 4}) {
        EXPECT_TRUE(std::regex_search(lines[i], kLineStart)) << lines[i];
    }
    EXPECT_TRUE(lines[0].ends_with(" " + sender.from() + ": hello"));
    EXPECT_TRUE(lines[1].ends_with(": own line break"));
    EXPECT_EQ(lines[2], ""); // the message's own line break, then the line's
    // 1000 of 'a' and 24 of 'b' make 1024 bytes. The other 976 are gone and do not turn up at the
    // start of the next line.
    EXPECT_TRUE(lines[3].ends_with(": " + std::string(1000, 'a') + std::string(24, 'b')));
    EXPECT_TRUE(lines[4].ends_with(": after the long one"));
}

TEST_F(SyslogReceiver, LoggerMessagesArriveUnchanged) {
    // Needs the logger program. The user facility is 1 and the notice severity 5, so the priority
    // it sends is 1 * 8 + 5 = 13.
    const auto result = runCommand("logger", {"--udp", "--server", "127.0.0.1", "--port",
                                              QString::number(port), "--rfc3164", "--tag",
                                              "ambertest", "-p", "user.notice", "hello there"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(waitFor("hello there"));
    const std::string all = text();
    // Priority 13 (user.notice) in angle brackets, as the sender wrote it.
    EXPECT_NE(all.find(": <13>"), std::string::npos) << all;
    EXPECT_NE(all.find("ambertest"), std::string::npos) << all;
    EXPECT_TRUE(all.ends_with("hello there\n")) << all;
}

TEST_F(SyslogReceiver, StoppingEndsWithTheClosedConnectionLine) {
    server.stop();
    // The closing line may be appended after stop has returned. No datagram was sent, so it must
    // then be the whole log.
    ASSERT_TRUE(waitFor("use of closed network connection"));
    EXPECT_EQ(text(), "read udp " + address() + ": use of closed network connection\n");
    // The port is free again at once.
    auto again = startSyslogReceiver(address(), [](const std::string&) {});
    ASSERT_TRUE(again) << again.error();
    (*again)();
}

TEST(SyslogListen, FailuresSayWhy) {
    const std::uint16_t port = freePort("127.0.0.1", true);
    // Keeps the port taken until the end of the test, for the first case below.
    auto first =
        startSyslogReceiver("127.0.0.1:" + std::to_string(port), [](const std::string&) {});
    ASSERT_TRUE(first);
    const std::string busy = "127.0.0.1:" + std::to_string(port);
    // A failed bind puts the address right after "listen udp", while an unusable address is named
    // after "listen udp: address". 70000 is above the highest port, 65535, and an IPv6 host needs
    // brackets before a port can follow it.
    const std::pair<std::string, std::string> cases[] = {
        {busy, "listen udp " + busy + ": bind: address already in use"},
        {"127.0.0.1", "listen udp: address 127.0.0.1: missing port in address"},
        {"127.0.0.1:70000", "listen udp: address 127.0.0.1:70000: invalid port"},
        {"::1:514", "listen udp: address ::1:514: too many colons in address"},
    };
    for (const auto& [address, error] : cases) {
        auto started = startSyslogReceiver(address, [](const std::string&) {});
        ASSERT_FALSE(started) << address;
        EXPECT_EQ(started.error(), error);
    }
    (*first)();
}

// Stop closes the socket before it returns: a start straight after it always binds.
TEST(SyslogLifecycle, StartRightAfterStopAlwaysBinds) {
    const std::string address = "127.0.0.1:" + std::to_string(freePort("127.0.0.1", true));
    int bound = 0;
    std::string firstError;
    // Many rounds, because a socket closed slightly late would make a bind fail just now and then.
    // The first error is kept for the failure message.
    for (int i = 0; i < 200; ++i) {
        auto started = startSyslogReceiver(address, [](const std::string&) {});
        if (started) {
            ++bound;
            (*started)();
        } else if (firstError.empty()) {
            firstError = started.error();
        }
    }
    EXPECT_EQ(bound, 200) << firstError;
}

TEST(SyslogLifecycle, StartStopCyclesLeaveNothingBehind) {
    const std::string address = "127.0.0.1:" + std::to_string(freePort("127.0.0.1", true));
    // Both counts are taken before the first start, as the level to which the process must return.
    const int threadsBefore = processThreads();
    const int fdsBefore = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        // New in each cycle, so the wait below cannot be satisfied by the closing line of an
        // earlier one.
        Appended appended;
        auto started = startSyslogReceiver(address, appended.callback());
        ASSERT_TRUE(started) << "cycle " << i << ": " << started.error();
        (*started)();
        ASSERT_TRUE(appended.waitFor("use of closed network connection")) << "cycle " << i;
    }
    // Polled, as a thread may still be ending after its last line. The test is "at most" because
    // leftovers of earlier tests may also end meanwhile and take the count below the starting
    // level.
    EXPECT_TRUE(waitUntil([&] { return processThreads() <= threadsBefore; }, 5s))
        << processThreads() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= fdsBefore; }, 5s))
        << openDescriptors() << " descriptors, " << fdsBefore << " before";
}

} // namespace

namespace {

// A burst larger than any receive buffer while the reader is held up: the loss is said, with
// the number lost, once; received and lost add up to what was sent.
TEST(SyslogBurst, DatagramsTheSystemDroppedAreCountedInTheLog) {
    struct Held {
        std::mutex Mutex;
        bool Released = false;
        std::condition_variable Changed;
    };
    // Shared with the callback, which may still be running when the test body has returned.
    auto held = std::make_shared<Held>();
    Appended appended;
    const auto collect = appended.callback();
    const std::uint16_t port = freePort("127.0.0.1", true);
    auto stop = startSyslogReceiver(
        "127.0.0.1:" + std::to_string(port), [held, collect](const std::string& line) {
            std::unique_lock lock(held->Mutex);
            // The predicate is checked before waiting, so calls made after the release pass
            // straight through. The limit keeps a call from hanging for good if the release never
            // comes. collect takes its own lock inside this one, and nothing here takes the two in
            // reverse order.
            held->Changed.wait_for(lock, 20s, [&] { return held->Released; });
            collect(line);
        });
    ASSERT_TRUE(stop) << stop.error();
    UdpSender sender;
    // Each small datagram takes about a kilobyte of buffer: this fills even a forced 32 MiB.
    constexpr int kBurst = 60000;
    // The whole burst goes out before the release, so the receive buffer fills while the callback
    // is held.
    for (int i = 0; i < kBurst; ++i) {
        sender.send(port, "burst " + std::to_string(i));
    }
    {
        std::lock_guard lock(held->Mutex);
        held->Released = true;
    }
    held->Changed.notify_all();
    // The count comes with the next datagram queued after the loss; while the backlog drains
    // the buffer may still be full, so one is sent at every poll until one is read.
    int afterSent = 0;
    const bool arrived = waitUntil(
        [&] {
            // Looked for before sending, so that nothing more is sent once one has arrived.
            if (appended.text().find(": after the burst\n") != std::string::npos) {
                return true;
            }
            sender.send(port, "after the burst");
            ++afterSent;
            return false;
        },
        20s);
    (*stop)();
    // Checked after the stop, so a failure here does not leave the receiver running.
    ASSERT_TRUE(arrived) << appended.text().substr(0, 2000);

    const std::string text = appended.text();
    // Holds iterators into text, which is why text is a named string that outlives it.
    std::smatch lost;
    ASSERT_TRUE(std::regex_search(text, lost,
                                  std::regex(" (\\d+) datagrams were lost: they "
                                             "arrived faster than they could be "
                                             "read and the system's receive "
                                             "buffer was full\n")))
        << text.substr(0, 2000);
    EXPECT_EQ(std::regex_search(lost.suffix().str(), std::regex("were lost")), false)
        << "said once";
    std::size_t received = 0;
    // Counts the burst lines that got through. "after the burst" does not match, since there the
    // colon is followed by "after".
    for (std::size_t at = text.find(": burst "); at != std::string::npos;
         at = text.find(": burst ", at + 1)) {
        ++received;
    }
    EXPECT_GT(received, 0U);
    const std::size_t reported = std::stoul(lost[1].str());
    // With 20000 received and 3 sent afterwards, the reported loss must lie from 40000 to 40003:
    // the missing part of the burst, plus at most the later datagrams.
    EXPECT_GE(reported, std::size_t(kBurst) - received);
    EXPECT_LE(reported, std::size_t(kBurst + afterSent) - received);
}

} // namespace
