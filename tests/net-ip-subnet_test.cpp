/*
 * Checks the subnet calculator at three levels: its functions on chosen networks, the same
 * functions on thousands of generated inputs compared with Python's ipaddress module, and the page
 * that shows their results. The functions return either a value or an error text, so tests look at
 * has_value before using a result. The generated cases are written as JSON lines to a temporary
 * file, which a Python script checks in a single run. The page test works through typing, pasting,
 * Enter and a button, and polls the output because results need not appear at once.
 */
#include "net-ip-subnet-page.hpp"
#include "net-ip-subnet.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace ambertrove;
using namespace testing_support;

namespace {

// Returns the details of an input that must be valid. On failure it reports the reason and hands
// back an empty SubnetInfo, so the caller's comparisons fail too but the test goes on. The error
// is read only when the expectation fails, because gtest evaluates the streamed message only then.
SubnetInfo info(const std::string& text) {
    auto result = subnetInfo(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << result.error();
    return result.value_or(SubnetInfo{});
}

} // namespace

TEST(IpSubnet, DetailsOfTypicalAndEdgeNetworks) {
    struct Case {
        const char* input;
        const char* network;
        int prefix;
        // Empty for IPv6, which has no broadcast address.
        const char* broadcast;
        const char* first;
        const char* last;
        // Counts are compared as text, since ::/0 has 2^128 addresses, one more than a 128-bit
        // integer can hold.
        const char* total;
        const char* usable;
        const char* kind;
    };
    const Case cases[] = {
        {"192.168.1.10/24", "192.168.1.0", 24, "192.168.1.255", "192.168.1.1", "192.168.1.254",
         "256", "254", "private"},
        {"10.1.2.3 255.255.0.0", "10.1.0.0", 16, "10.1.255.255", "10.1.0.1", "10.1.255.254",
         "65536", "65534", "private"},
        {"172.16.5.4/0.0.0.3", "172.16.5.4", 30, "172.16.5.7", "172.16.5.5", "172.16.5.6", "4", "2",
         "private"},
        // Point-to-point links and single hosts keep every address.
        {"100.64.0.7/31", "100.64.0.6", 31, "100.64.0.7", "100.64.0.6", "100.64.0.7", "2", "2",
         "shared"},
        {"8.8.8.8", "8.8.8.8", 32, "8.8.8.8", "8.8.8.8", "8.8.8.8", "1", "1", "global"},
        {"0.0.0.0/0", "0.0.0.0", 0, "255.255.255.255", "0.0.0.1", "255.255.255.254", "4294967296",
         "4294967294", "unspecified"},
        // IPv6 sets nothing aside, a /127 included.
        {"2001:db8::1/127", "2001:db8::", 127, "", "2001:db8::", "2001:db8::1", "2", "2",
         "documentation"},
        {"::/0", "::", 0, "", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         "340282366920938463463374607431768211456", "340282366920938463463374607431768211456",
         "unspecified"},
        {"FE80::1:2/64", "fe80::", 64, "", "fe80::", "fe80::ffff:ffff:ffff:ffff",
         "18446744073709551616", "18446744073709551616", "link-local"},
        {"::ffff:10.0.0.1/120", "::ffff:10.0.0.0", 120, "", "::ffff:10.0.0.0", "::ffff:10.0.0.255",
         "256", "256", "ipv4-mapped"},
        {"fd12:3456::9", "fd12:3456::9", 128, "", "fd12:3456::9", "fd12:3456::9", "1", "1",
         "unique-local"},
    };
    for (const auto& c : cases) {
        const SubnetInfo i = info(c.input);
        EXPECT_EQ(i.Network, c.network) << c.input;
        EXPECT_EQ(i.Prefix, c.prefix) << c.input;
        EXPECT_EQ(i.Broadcast, c.broadcast) << c.input;
        EXPECT_EQ(i.First, c.first) << c.input;
        EXPECT_EQ(i.Last, c.last) << c.input;
        EXPECT_EQ(i.Total, c.total) << c.input;
        EXPECT_EQ(i.Usable, c.usable) << c.input;
        EXPECT_EQ(i.Kind, c.kind) << c.input;
    }
    const SubnetInfo bits = info("192.168.1.10/20");
    // The bar stands after the 20 network bits, so it falls inside the third octet: 1 is 00000001
    // and is shown as 0000|0001.
    EXPECT_EQ(bits.Binary, "11000000.10101000.0000|0001.00001010");
    EXPECT_EQ(bits.BinaryMask, "11111111.11111111.1111|0000.00000000");
}

TEST(IpSubnet, Ipv6TextFollowsRfc5952) {
    const std::pair<const char*, const char*> cases[] = {
        {"2001:0DB8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"::ffff:c000:0280", "::ffff:192.0.2.128"},
        {"::1.2.3.4", "::102:304"},
    };
    for (const auto& [in, out] : cases) {
        auto address = parseAddress(in);
        ASSERT_TRUE(address.has_value()) << in;
        EXPECT_EQ(formatAddress(*address), out) << in;
    }
}

TEST(IpSubnet, BadInputIsRefusedWithAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "nothing entered"},
        {"1.2.3", "\"1.2.3\" is not an IPv4 address"},
        {"01.2.3.4", "\"01.2.3.4\" is not an IPv4 address"},
        {"1.2.3.4/33", "the prefix length 33 is not between 0 and 32"},
        {"::/129", "the prefix length 129 is not between 0 and 128"},
        {"1.2.3.4/", "nothing after \"/\""},
        {"1.2.3.4/255.0.255.0", "255.0.255.0 is neither a netmask nor a wildcard mask"},
        {"2001:db8::/ffff::", "is not a prefix length"},
        {"10.0.0.9 - 10.0.0.1", "the range ends before it starts"},
        {"10.0.0.1 - ::1", "must both be IPv4 or both IPv6"},
        {"fe80::1%eth0", "is not an IPv6 address"},
    };
    for (const auto& [in, message] : cases) {
        auto result = subnetInfo(in);
        ASSERT_FALSE(result.has_value()) << in;
        // Some entries give only the telling part of the message, so it is searched for and not
        // compared whole.
        EXPECT_NE(result.error().find(message), std::string::npos) << in << ": " << result.error();
    }
    const IpNetwork net{*parseAddress("10.0.0.0"), 24};
    // Refused for a /24: zero subnets, a prefix shorter than the network's own, one beyond 32,
    // more parts than its 256 addresses, and text that is no number.
    for (const char* how : {"0", "/23", "/33", "512", "x", "/", ""}) {
        EXPECT_FALSE(splitNetwork(net, how).has_value()) << how;
    }
    // One bad entry refuses the whole summary, so no partial result can pass for a complete one.
    EXPECT_FALSE(summarise({"10.0.0.0/8", "bogus"}).has_value());
}

TEST(IpSubnet, ReverseZonesOffLabelBoundaries) {
    // Zones are cut at whole octets for IPv4 and at hex digits for IPv6. A /23 therefore needs two
    // /24 zones, and a /31 needs two /32 zones, ending in digits 8 and 9. A block smaller than /24
    // gets one zone named after its first host number and its prefix length.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"10.1.0.0/23", {"0.1.10.in-addr.arpa", "1.1.10.in-addr.arpa"}},
        {"192.0.2.64/26", {"64/26.2.0.192.in-addr.arpa"}},
        {"2001:db8::/31", {"8.b.d.0.1.0.0.2.ip6.arpa", "9.b.d.0.1.0.0.2.ip6.arpa"}},
        {"0.0.0.0/0", {"in-addr.arpa"}},
    };
    for (const auto& [in, zones] : cases) {
        EXPECT_EQ(info(in).ReverseZones, zones) << in;
    }
    // A /9 spans 128 zones: the first 16 are listed, the rest counted.
    const SubnetInfo wide = info("10.0.0.0/9");
    EXPECT_EQ(wide.ReverseZones.size(), 16u);
    EXPECT_EQ(wide.ReverseZones.front(), "0.10.in-addr.arpa");
    // The zones of a /9 are /16 blocks, 2^(16-9) = 128 of them, and 128 - 16 leaves 112.
    EXPECT_EQ(wide.MoreReverseZones, 112u);
}

TEST(IpSubnet, SplittingListsAtMostTheLimitAndCountsAll) {
    const IpNetwork v6{*parseAddress("2001:db8::"), 32};
    auto huge = splitNetwork(v6, "/128");
    ASSERT_TRUE(huge.has_value());
    // 2^(128-32) = 2^96, far beyond 64 bits, which is why Count is text. It covers all subnets,
    // not just the listed ones.
    EXPECT_EQ(huge->Count, "79228162514264337593543950336");
    ASSERT_EQ(huge->Subnets.size(), kSplitListLimit);
    // The list starts at 2001:db8::, so ending at ::ffff means 65536 entries.
    EXPECT_EQ(formatNetwork(huge->Subnets.back()), "2001:db8::ffff/128");
    const IpNetwork v4{*parseAddress("10.0.0.0"), 24};
    auto six = splitNetwork(v4, "6");
    ASSERT_TRUE(six.has_value());
    // A count that is no power of two is rounded up: 6 becomes 8, which takes 3 more bits, and 24
    // + 3 = 27.
    EXPECT_EQ(six->NewPrefix, 27);
    EXPECT_EQ(splitReport(v4, *six).substr(0, 32), "8 subnets of /27 in 10.0.0.0/24:");
    const IpNetwork all{*parseAddress("::"), 0};
    auto halves = splitNetwork(all, "2");
    ASSERT_TRUE(halves.has_value());
    // The second half of ::/0 starts where the topmost bit is set, which is 8000::.
    EXPECT_EQ(formatNetwork(halves->Subnets[1]), "8000::/1");
}

// Thousands of generated inputs, each answered here and checked by python's ipaddress module in
// one python process.
TEST(IpSubnet, AgreesWithPythonIpaddress) {
    // The seed is fixed, so a failing input comes up again when the same build is run again.
    // Adding or moving a draw changes all inputs after it.
    std::mt19937_64 random(20261218);
    // Gives a number from 0 to below - 1. Zero must not be passed, as it would be a division by
    // zero.
    const auto draw = [&](std::uint64_t below) { return random() % below; };
    // Blocks with a meaning of their own. Purely random addresses would seldom fall into the small
    // ones, and their kinds would go nearly untested.
    const char* specials[] = {
        "10.0.0.0/8",      "172.16.0.0/12",  "192.168.0.0/16",     "100.64.0.0/10",
        "127.0.0.0/8",     "169.254.0.0/16", "224.0.0.0/4",        "192.0.2.0/24",
        "198.51.100.0/24", "203.0.113.0/24", "0.0.0.0/8",          "240.0.0.0/4",
        "192.0.0.0/24",    "198.18.0.0/15",  "255.255.255.255/32", "fc00::/7",
        "fe80::/10",       "ff00::/8",       "::ffff:0:0/96",      "2001:db8::/32",
        "::1/128",         "::/128",         "100::/64",           "2001::/23",
        "2000::/3",        "0.0.0.0/0"};
    // Draws an address, half the time from inside a special block, and reports its family through
    // v6.
    const auto randomAddress = [&](bool* v6) {
        IpAddress address;
        if (draw(2) == 0) {
            auto block = parseIpInput(specials[draw(std::size(specials))]).value();
            address = block.Network.Address;
            const IpValue host = lastAddress(block.Network).Value - address.Value;
            const IpValue bits = (IpValue{random()} << 64) | random();
            address.Value |= bits & host;
        } else {
            address.V6 = draw(5) < 2;
            // An IPv4 value must stay below 2^32, hence the shift of the 64-bit draw.
            address.Value = address.V6 ? (IpValue{random()} << 64) | random() : random() >> 32;
            // Runs of zero groups, where compression matters.
            if (address.V6 && draw(2) == 0) {
                // Clears 0 to 5 adjacent groups, starting 0 to 2 groups from the right. Draws of 3
                // and 1 clear bits 16 to 63, which are the fifth to seventh groups.
                address.Value &= ~(((IpValue{1} << (16 * draw(6))) - 1) << (16 * draw(3)));
            }
        }
        *v6 = address.V6;
        return address;
    };
    // Writes about a third of the IPv6 addresses in full, with capitals and leading zeros, so that
    // parsing is tested on more than our own output.
    const auto spelled = [&](const IpAddress& a) {
        if (!a.V6 || draw(3) != 0) {
            return formatAddress(a);
        }
        std::string full;
        for (int k = 0; k < 8; ++k) {
            full += fmt::format("{}{:04X}", k ? ":" : "",
                                static_cast<unsigned>((a.Value >> (112 - 16 * k)) & 0xffff));
        }
        return full;
    };
    // Builds one valid input in any of the accepted notations.
    const auto randomInput = [&] {
        bool v6 = false;
        const IpAddress a = randomAddress(&v6);
        const int bits = addressBits(v6);
        // The upper end is included, so /0 and single hosts occur as well.
        const int prefix = static_cast<int>(draw(bits + 1));
        // The last two forms use dotted masks, so they are drawn for IPv4 only.
        switch (draw(v6 ? 3 : 5)) {
        case 0:
            return fmt::format("{}/{}", spelled(a), prefix);
        case 1:
            return spelled(a);
        case 2: {
            IpAddress b = a;
            // The largest value of the family: for 32 bits the shift by 96 leaves 0xffffffff.
            const IpValue room = ~IpValue{0} >> (128 - bits);
            // Shifting by a random amount gives ranges of very different sizes, not just huge
            // ones.
            const IpValue span = IpValue{random()} >> draw(64);
            b.Value = room - a.Value < span ? room : a.Value + span;
            return fmt::format("{} - {}", spelled(a), spelled(b));
        }
        case 3:
            return fmt::format("{} {}", spelled(a),
                               formatAddress({false, prefixMask(false, prefix)}));
        default:
            // A wildcard mask; /0 and /32 read as netmasks, as python reads them.
            return fmt::format("{}/{}", spelled(a),
                               formatAddress({false, ~prefixMask(false, prefix) & 0xffffffffu}));
        }
    };

    // One JSON object a line. The "type" field tells what kind of case it is, and "ours" holds the
    // answer to be checked.
    std::string records;
    const auto add = [&](boost::json::object record) {
        records += boost::json::serialize(record) + "\n";
    };
    for (int n = 0; n < 4000; ++n) {
        const std::string input = randomInput();
        auto result = subnetInfo(input);
        ASSERT_TRUE(result.has_value()) << input << ": " << result.error();
        auto ours = boost::json::parse(subnetJson(*result)).as_object();
        boost::json::array zones;
        for (const auto& zone : result->ReverseZones) {
            zones.emplace_back(zone);
        }
        ours["zones"] = zones;
        add({{"type", "info"}, {"input", input}, {"ours", ours}});
    }
    for (int n = 0; n < 400; ++n) {
        // Clustered inputs, so that blocks touch and overlap.
        bool v6 = draw(2) == 0;
        IpAddress base = randomAddress(&v6);
        std::vector<std::string> inputs;
        boost::json::array inputsJson;
        const std::size_t count = 1 + draw(8);
        for (std::size_t k = 0; k < count; ++k) {
            IpAddress a = base;
            const int bits = addressBits(a.V6);
            // Keeps the upper bits of the base and redraws the lowest 12, so all inputs of a round
            // lie within the same 4096 addresses.
            a.Value = (a.Value & ~IpValue{0xfff}) | draw(4096);
            if (bits == 32) {
                a.Value &= 0xffffffffu;
            }
            // About a third are ranges. Setting more bits with OR can never lower the value, so a
            // range does not end before it starts. The others are blocks of up to 2^9 = 512
            // addresses.
            std::string input =
                draw(3) == 0
                    ? fmt::format("{} - {}", formatAddress(a),
                                  formatAddress({a.V6, a.Value | draw(64)}))
                    : fmt::format("{}/{}", formatAddress(a), bits - static_cast<int>(draw(10)));
            inputsJson.emplace_back(input);
            inputs.push_back(std::move(input));
        }
        auto blocks = summarise(inputs);
        ASSERT_TRUE(blocks.has_value()) << blocks.error();
        boost::json::array ours;
        for (const auto& block : *blocks) {
            ours.emplace_back(formatNetwork(block));
        }
        add({{"type", "summary"}, {"inputs", inputsJson}, {"ours", ours}});
    }
    for (int n = 0; n < 300; ++n) {
        bool v6 = false;
        const IpAddress a = randomAddress(&v6);
        const int bits = addressBits(v6);
        // The address keeps its host bits, so networks that do not begin on their own boundary are
        // tested too.
        const IpNetwork net{a, static_cast<int>(draw(bits + 1))};
        // At most 20 further bits, and never more than the family has left after the prefix.
        const int extra = static_cast<int>(draw(std::min(bits - net.Prefix, 20) + 1));
        // Either a prefix length or a count from 1 to 2^extra, both of which fit in the network,
        // so the split must succeed.
        const std::string how = draw(2) == 0 ? fmt::format("/{}", net.Prefix + extra)
                                             : std::to_string(1 + draw(std::uint64_t{1} << extra));
        // Lists at most 300 subnets to keep the records small, while the count still covers all of
        // them.
        auto split = splitNetwork(net, how, 300);
        ASSERT_TRUE(split.has_value()) << formatNetwork(net) << " " << how;
        boost::json::array ours;
        for (const auto& subnet : split->Subnets) {
            ours.emplace_back(formatNetwork(subnet));
        }
        add({{"type", "split"},
             {"network", formatNetwork(net)},
             {"how", how},
             {"newPrefix", split->NewPrefix},
             {"count", split->Count},
             {"ours", ours}});
    }
    for (int n = 0; n < 1000; ++n) {
        bool v6 = false;
        const IpAddress a = randomAddress(&v6);
        const IpNetwork net{a, static_cast<int>(draw(addressBits(v6) + 1))};
        IpAddress probe = a;
        // Flips a single bit, which puts many probes right beside the edge. For an IPv4 /24, bits
        // 0 to 7 stay inside the network and bits 8 to 31 lead out of it.
        probe.Value ^= IpValue{1} << draw(addressBits(v6));
        // One probe in ten is unrelated and may belong to the other family, which must count as
        // not contained.
        if (draw(10) == 0) {
            probe = randomAddress(&v6);
        }
        add({{"type", "contains"},
             {"network", formatNetwork(net)},
             {"address", formatAddress(probe)},
             {"ours", networkContains(net, probe)}});
    }

    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath("cases.jsonl").toStdString();
    writeFile(file, records);
    // Debian's python, as the setup script installs it: the kinds of address that ipaddress
    // knows change between python releases.
    const auto checked = runCommand("/usr/bin/python3",
                                    {QString(AMBERTROVE_TEST_SUPPORT_DIR) + "/ip-subnet-check.py",
                                     QString::fromStdString(file)},
                                    std::chrono::seconds(100));
    // 4000 details, 400 summaries, 300 splits and 1000 containment cases make 5700. A changed loop
    // count has to be changed here too. The full line is compared, so a script that stops early
    // fails the test.
    EXPECT_EQ(checked.out, "checked 5700\n") << checked.err;
}

TEST(IpSubnet, PageTexts) {
    // Blank input is no error on the page, unlike in subnetInfo, so an untouched field shows no
    // complaint.
    EXPECT_EQ(ipCalculateText("  "), "");
    EXPECT_EQ(ipCalculateText("10.0.0.0/33"),
              "Error: the prefix length 33 is not between 0 and 32");
    // A range is broken into aligned blocks: .5 is odd and stands alone, then .6 to .7 and .8 to
    // .9 each make a /31, 5 addresses in all.
    const std::string range = ipCalculateText("10.0.0.5 - 10.0.0.9");
    EXPECT_NE(range.find("Addresses:        5\nCIDR blocks:\n  10.0.0.5/32\n  10.0.0.6/31\n"
                         "  10.0.0.8/31\n"),
              std::string::npos)
        << range;
    EXPECT_EQ(ipContainsText("10.0.0.0/8", "10.200.1.1"), "10.200.1.1 is in 10.0.0.0/8\n");
    EXPECT_EQ(ipContainsText("10.0.0.5 - 10.0.0.9", "10.0.0.10"),
              "10.0.0.10 is not in 10.0.0.5 - 10.0.0.9\n");
    EXPECT_EQ(ipContainsText("10.0.0.0/8", "::1"), "::1 is not in 10.0.0.0/8\n");
    EXPECT_EQ(ipSummariseText("10.0.0.0/25\n10.0.0.128/25\n\n::1\n10.0.1.0 - 10.0.1.255\n"),
              "10.0.0.0/23\n::1/128\n");
}

TEST(IpSubnetPage, TypingPastingAndEnterRunTheActions) {
    App app;
    std::unique_ptr<QWidget> page(ipScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(
        page.get(), "Address, network or range: 192.168.1.10/24, "
                    "10.1.2.3 255.255.0.0, 10.0.0.5 - 10.0.0.90, 2001:db8::/48");
    auto* split = findByText<QLineEdit>(page.get(), "Subnets: N or /LEN");
    auto* contains = findByText<QLineEdit>(page.get(), "Address to test");
    auto* summary = findByText<QPlainTextEdit>(
        page.get(), "Networks, addresses and ranges to summarise, one a line");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Results will appear here");
    ASSERT_TRUE(entry && split && contains && summary && output);
    // Waits until the output contains the text. Text left by an earlier action would satisfy it as
    // well, so each step looks for something new or clears the output first.
    const auto shown = [&](const QString& needle) {
        return waitUntil([&] { return output->toPlainText().contains(needle); });
    };

    entry->setFocus();
    QTest::keyClicks(entry, "192.168.1.77/26");
    // Typing alone brings the result, without Enter. A /26 has blocks of 64, so .77 lies in .64 to
    // .127.
    EXPECT_TRUE(shown("Broadcast:        192.168.1.127\n"));
    EXPECT_TRUE(shown("Kind:             private (RFC 1918)\n"));

    QGuiApplication::clipboard()->setText("2001:db8::/126");
    entry->selectAll();
    QTest::keySequence(entry, QKeySequence::Paste);
    EXPECT_EQ(entry->text(), "2001:db8::/126");
    // Pasting may already have filled in the result, so the output is emptied to prove that Enter
    // produces it.
    output->clear();
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_TRUE(shown("Last usable:      2001:db8::3\n"));

    QTest::keyClicks(split, "/127");
    QTest::keyClick(split, Qt::Key_Return);
    // Splitting works on the network in the main entry, so the paste above must have taken effect.
    EXPECT_TRUE(shown("2 subnets of /127 in 2001:db8::/126:\n2001:db8::/127\n2001:db8::2/127\n"));

    QTest::keyClicks(contains, "2001:db8::4");
    QTest::keyClick(contains, Qt::Key_Return);
    // The /126 ends at ::3, which makes ::4 the first address outside it.
    EXPECT_TRUE(shown("2001:db8::4 is not in 2001:db8::/126"));

    summary->setFocus();
    QGuiApplication::clipboard()->setText("192.0.2.0/25\n192.0.2.128 - 192.0.2.255\n");
    QTest::keySequence(summary, QKeySequence::Paste);
    findByText<QPushButton>(page.get(), "Summarise")->click();
    // The /25 and the range after it are the two halves of one /24.
    EXPECT_TRUE(shown("192.0.2.0/24\n"));

    entry->clear();
    QTest::keyClicks(entry, "300.1.1.1");
    EXPECT_TRUE(shown("Error: \"300.1.1.1\" is not an IPv4 address"));
}
