/*
 * Runs the ip-subnet subcommand and compares its report, JSON, split and summary output with
 * library results or exact texts. Blocks are given as CIDR, address with netmask, address range or
 * bare address. Failing input must leave standard output empty, even when an earlier argument was
 * good.
 */
#include "cli-ip-subnet.hpp"
#include "net-ip-subnet.hpp"

#include "support/test-support.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace ambertrove;
using testing_support::runAmbertrove;

TEST(IpSubnetCommand, PrintsThePagesReportOrJson) {
    auto plain = runAmbertrove({"ip-subnet", "192.168.1.10/24", "2001:db8::/64"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, subnetReport(*subnetInfo("192.168.1.10/24")) + "\n" +
                             subnetReport(*subnetInfo("2001:db8::/64")));

    auto one = runAmbertrove({"ip-subnet", "--json", "10.1.2.3 255.255.255.252"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // Both sides are parsed, so spacing and member order do not matter.
    EXPECT_EQ(boost::json::parse(one.out),
              boost::json::parse(R"({"network":"10.1.2.0","prefix":30,"netmask":"255.255.255.252",
                "wildcard":"0.0.0.3","broadcast":"10.1.2.3","first":"10.1.2.1","last":"10.1.2.2",
                "total":"4","usable":"2","kind":"private"})"));
    auto several = runAmbertrove({"ip-subnet", "-j", "::/0", "fe80::1"});
    ASSERT_EQ(several.exitCode, 0) << several.err;
    // One block gives a bare object, several give an array in argument order.
    const auto array = boost::json::parse(several.out).as_array();
    ASSERT_EQ(array.size(), 2u);
    // 2 to the power 128 does not fit a 64-bit integer, so the total is a string.
    EXPECT_EQ(array[0].at("total"), "340282366920938463463374607431768211456");
    EXPECT_FALSE(array[0].as_object().contains("broadcast"));
    EXPECT_EQ(array[1].at("kind"), "link-local");
}

TEST(IpSubnetCommand, SplitsAndSummarisesOneBlockALine) {
    // Three is not a power of two, so the split goes up to four parts, two more prefix bits, and
    // lists all four.
    auto split = runAmbertrove({"ip-subnet", "--split", "3", "10.0.0.0/24"});
    ASSERT_EQ(split.exitCode, 0) << split.err;
    EXPECT_EQ(split.out, "10.0.0.0/26\n10.0.0.64/26\n10.0.0.128/26\n10.0.0.192/26\n");
    auto many = runAmbertrove({"ip-subnet", "--split=/64", "2001:db8::/32"});
    ASSERT_EQ(many.exitCode, 0) << many.err;
    // From /32 to /64 there are 2^32 subnets. The listing stops at 65536 lines, the exit code
    // stays 0 and the notice goes to standard error.
    EXPECT_EQ(std::count(many.out.begin(), many.out.end(), '\n'), 65536);
    EXPECT_NE(many.err.find("2001:db8::/32 holds 4294967296 subnets of /64; the first 65536 are "
                            "listed"),
              std::string::npos);
    auto summary = runAmbertrove(
        {"ip-subnet", "--summarise", "10.0.0.0/25", "10.0.0.128 - 10.0.1.255", "10.0.2.7", "::1"});
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_EQ(summary.out, "10.0.0.0/23\n10.0.2.7/32\n::1/128\n");
}

TEST(IpSubnetCommand, BadInputFailsWithNothingPrinted) {
    struct Case {
        QStringList args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {{"ip-subnet", "10.0.0.0/8", "10.0.0.0/40"},
         1,
         "ambertrove ip-subnet: 10.0.0.0/40: the prefix length 40 is not between 0 and 32\n"},
        {{"ip-subnet", "--split", "/8", "10.0.0.0/16"},
         1,
         "ambertrove ip-subnet: 10.0.0.0/16: the subnet length /8 is not between /16 and /32\n"},
        {{"ip-subnet", "--summarise", "10.0.0.0/8", "x"},
         1,
         "ambertrove ip-subnet: x: \"x\" is not an IPv4 address\n"},
        {{"ip-subnet", "--split", "2", "--summarise", "10.0.0.0/8"},
         2,
         "ambertrove ip-subnet: --split and --summarise do not go together\n"},
        {{"ip-subnet", "--bogus"}, 2, "ambertrove ip-subnet: "},
    };
    for (const auto& c : cases) {
        auto ran = runAmbertrove(c.args);
        EXPECT_EQ(ran.exitCode, c.exit) << c.args.join(' ').toStdString();
        EXPECT_EQ(ran.out, "") << c.args.join(' ').toStdString();
        // Only the start is compared, so the --bogus case pins the prefix and leaves the rest of
        // the message open.
        EXPECT_TRUE(ran.err.starts_with(c.message)) << ran.err;
    }
}
