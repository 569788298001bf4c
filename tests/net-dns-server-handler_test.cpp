#include "net-dns-server-handler.hpp"

#include "support/dns-wire.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace ambertrove;
using namespace testing_support;

namespace {

class RecordingClient : public DnsReplyChannel {
public:
    void send(std::string message, std::function<void(const std::string&)> done) override {
        sent.push_back(std::move(message));
        // Completion runs inside send, so a write failure is already in the log when the handler
        // returns.
        done(failWith);
    }
    std::vector<std::string> sent;
    std::string failWith;
};

// Answers at once with a fixed reply or error, and keeps what it was asked.
class FixedUpstream : public DnsUpstream {
public:
    void exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                  std::function<void(UpstreamReply)> done) override {
        // The arguments are stored before done runs, because done carries on into the client's
        // send within the same call.
        asked.push_back({std::string(protocol), std::move(query), udpBuffer});
        done(answer);
    }
    struct Asked {
        std::string Protocol;
        std::string Query;
        std::size_t Buffer;
    };
    std::vector<Asked> asked;
    UpstreamReply answer = std::string("upstream reply bytes");
};

// One Handled holds everything a request touches. Calling handle() twice with the same one adds to
// the same log and lists, which the write failure test uses.
struct Handled {
    std::vector<std::string> log;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    FixedUpstream upstream;
};

void handle(Handled& h, const std::string& message, const BlockSet& blocked,
            const std::string& protocol = "udp") {
    DnsChecked checked = checkDnsRequest(message);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with an
    // empty log and nothing sent.
    ASSERT_EQ(checked.Action, DnsCheck::Handle);
    const LogCallback log = [&h](const std::string& line) { h.log.push_back(line); };
    dnsHandler(h.client, std::move(checked.Request), protocol, h.upstream, log, blocked);
}

const BlockSet blocked = blockSetOf({"Ads.Example.test", "tracker.test"});

} // namespace

TEST(DnsBlockList, KeptLinesOfACrlfFileAndTheirBlockSet) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("block.txt").toStdString();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read. Its last line has no line end and must still be kept.
    std::ofstream(path, std::ios::binary)
        << "Ads.Example.TEST\r\n# a comment\r\n\r\n  tracker.test \r\nlast.test.";
    const auto lines = readFileLines(path);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{"Ads.Example.TEST", "tracker.test", "last.test."}));
    // The file reader keeps the case as typed; lower-casing and the closing dot are added when the
    // set is built, giving names in the form the handler looks up.
    EXPECT_EQ(blockSetOf(*lines), (BlockSet{"ads.example.test.", "tracker.test.", "last.test.."}));

    const auto missing = readFileLines(dir.filePath("none.txt").toStdString());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "open " + dir.filePath("none.txt").toStdString() + ": no such file or directory");
}

TEST(DnsHandler, BlockedNamesInAnyCaseGetNxdomainAndTwoLogLines) {
    for (const std::string protocol : {"udp", "tcp"}) {
        Handled h;
        const std::string query = dnsQuery("ADS.example.Test", {.EdnsSize = 1232});
        handle(h, query, blocked, protocol);
        // The log shows the name in the case the client sent, although the match ignores case.
        EXPECT_EQ(h.log, (std::vector<std::string>{protocol + " A ADS.example.Test.",
                                                   "Blocked ADS.example.Test."}));
        ASSERT_EQ(h.client->sent.size(), 1U);
        EXPECT_EQ(rcodeOf(h.client->sent[0]), 3);
        EXPECT_TRUE(h.upstream.asked.empty());
    }
    // Sub-domains of a blocked name pass.
    Handled sub;
    handle(sub, dnsQuery("www.tracker.test"), blocked);
    EXPECT_EQ(sub.upstream.asked.size(), 1U);
}

TEST(DnsHandler, OtherNamesGoUnchangedToTheUpstreamAndTheReplyComesBackAsItCame) {
    struct Case {
        std::uint16_t edns;
        std::size_t buffer;
    };
    // The size a client advertises is passed to the upstream with 512 as its floor: 100 is raised
    // to 512, while 4096 stays.
    for (const Case c : {Case{0, 512}, Case{100, 512}, Case{4096, 4096}}) {
        Handled h;
        const std::string query = dnsQuery("www.Example.test", {.Type = 999, .EdnsSize = c.edns});
        handle(h, query, blocked, "tcp");
        ASSERT_EQ(h.upstream.asked.size(), 1U);
        EXPECT_EQ(h.upstream.asked[0].Protocol, "tcp");
        // Equality of the whole message shows that the query is forwarded byte for byte,
        // mixed-case name included.
        EXPECT_EQ(h.upstream.asked[0].Query, query);
        EXPECT_EQ(h.upstream.asked[0].Buffer, c.buffer);
        EXPECT_EQ(h.client->sent, std::vector<std::string>{"upstream reply bytes"});
        // A type missing from the table logs as empty text.
        EXPECT_EQ(h.log, std::vector<std::string>{"tcp  www.Example.test."});
    }
}

TEST(DnsHandler, FailuresAreAnsweredOrLoggedAndServingGoesOn) {
    Handled failed;
    // An upstream error still has to produce an answer: rcode 2 under the client's own ID, with
    // the error text going to the log only.
    failed.upstream.answer = std::unexpected("read udp 127.0.0.1:4000->127.0.0.1:53: i/o timeout");
    handle(failed, dnsQuery("slow.test", {.Id = 4321}), blocked);
    ASSERT_EQ(failed.client->sent.size(), 1U);
    EXPECT_EQ(u16At(failed.client->sent[0], 0), 4321);
    EXPECT_EQ(rcodeOf(failed.client->sent[0]), 2);
    EXPECT_EQ(failed.log.back(),
              "Upstream failed for slow.test.: read udp 127.0.0.1:4000->127.0.0.1:53: i/o timeout");

    Handled unwritable;
    unwritable.client->failWith = "write udp: broken";
    handle(unwritable, dnsQuery("tracker.test"), blocked);
    // The same client fails again here. The second query is handled in full after the first
    // failure, and the log words tell a blocked answer from a forwarded one.
    handle(unwritable, dnsQuery("fine.test"), blocked);
    EXPECT_EQ(unwritable.log,
              (std::vector<std::string>{"udp A tracker.test.", "Blocked tracker.test.",
                                        "Failed to write blocked response: write udp: broken",
                                        "udp A fine.test.",
                                        "Failed to write response: write udp: broken"}));
}
