/*
 * Checks the whois client against scripted loopback servers that record what they are asked. A
 * lookup goes to IANA first, follows the referral in its answer to a registry, and from there to a
 * registrar; the answers of the last two are joined and a footer with the elapsed time and start
 * is added. The fixture wires up that chain for example.com, and its tests alter one link at a
 * time. The plain tests cover the pieces the chain rests on: finding a referral, reading and
 * correcting server names, and writing the footer.
 */
#include "net-whois-query.hpp"

#include "support/test-support.hpp"
#include "support/whois-peer.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;
using Mode = WhoisPeer::Mode;

namespace {

// Matches the whole footer at the end of the text, for example "\n\n% Query time: 42 msec\n% WHEN:
// Tue Mar 05 14:07:09 CET 2024\n". The figures and the zone name vary from run to run, so only
// their form is fixed.
const std::regex footer(R"(\n\n% Query time: \d+ msec\n% WHEN: [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d )"
                        R"(\d\d:\d\d:\d\d \S+ \d{4}\n$)");

// The answer without its footer; fails the test when the footer is missing.
std::string withoutFooter(const std::string& text) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text, match, footer)) << text;
    // Cuts at the footer's own two line feeds. An answer that ends in a line feed keeps it: in
    // "x\n\n\n% Query" the match begins at the second line feed, which leaves "x\n".
    return text.substr(0, std::size_t(match.position(0)));
}

// IANA, a registry, a registrar and ARIN, each on a loopback port of its own.
class Whois : public testing::Test {
protected:
    // Lays the chain for example.com: "com" at IANA refers to the registry, whose answer names the
    // registrar. Some tests call this again by hand to put the replies and settings back after
    // changing them.
    void SetUp() override {
        settings.Iana = parseWhoisServer(iana.address());
        settings.Arin = parseWhoisServer(arin.address());
        iana.setReply("com", {Mode::Answer, "domain: COM\nrefer: " + registry.address() + "\n"});
        registry.setReply("example.com", {Mode::Answer, registryAnswer});
        registrar.setReply("example.com", {Mode::Answer, "Registrant: Example Holder\n"});
    }
    // Settings are handed over on each call, so a test may change them between two queries.
    std::expected<std::string, std::string> query(std::string_view text) {
        return whoisQuery(text, settings);
    }

    WhoisPeer iana;
    WhoisPeer registry;
    WhoisPeer registrar;
    WhoisPeer arin;
    WhoisSettings settings;
    // Must stay below registrar: members are initialised in the order they are declared, and this
    // text needs the registrar's address.
    const std::string registryAnswer =
        "Domain Name: EXAMPLE.COM\r\nRegistrar WHOIS Server: " + registrar.address() + "\r\n";
};

TEST_F(Whois, RegistryThenRegistrarJoinedUnderTheFooter) {
    const auto result = query("  ..example.com. ");
    ASSERT_TRUE(result) << result.error();
    // IANA's own answer is left out of the result; the registry's and the registrar's follow each
    // other with nothing between them.
    EXPECT_EQ(withoutFooter(*result), registryAnswer + "Registrant: Example Holder\n");
    // IANA is asked for the part after the last dot only, once the spaces and outer dots are gone,
    // while the other two get the whole name.
    EXPECT_EQ(iana.queries(), std::vector<std::string>{"com"});
    EXPECT_EQ(registry.queries(), std::vector<std::string>{"example.com"});
    EXPECT_EQ(registrar.queries(), std::vector<std::string>{"example.com"});
}

TEST_F(Whois, TopLevelDomainIsAnsweredByIanaAlone) {
    const auto result = query("com");
    ASSERT_TRUE(result) << result.error();
    // The answer does hold a referral, but for a name without a dot it is returned as it stands
    // and the registry is not asked.
    EXPECT_EQ(withoutFooter(*result), "domain: COM\nrefer: " + registry.address() + "\n");
    EXPECT_TRUE(registry.queries().empty());
}

TEST_F(Whois, AddressesAreSentWholeAndArinGetsItsPrefixes) {
    // One referral and one answer serve all the cases, so that they differ only in the text that
    // each server is sent.
    iana.setFallback({Mode::Answer, "refer: " + arin.address() + "\n"});
    arin.setFallback({Mode::Answer, "NetRange: 192.0.2.0 - 192.0.2.255\n"});
    struct Case {
        std::string typed;
        std::string toIana;
        std::string toArin;
    };
    // Bare digits gain "AS" before they go to either server. ARIN's text is then prefixed by kind:
    // "a + " for AS numbers, "n + " for the addresses and the name with a slash.
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", "n + 192.0.2.1"},
        {"2001:db8::1", "2001:db8::1", "n + 2001:db8::1"},
        {"15169", "AS15169", "a + AS15169"},
        {"AS15169", "AS15169", "a + AS15169"},
        {"as15169", "as15169", "a + as15169"}, // already begins with "as": left as typed
        {"aS7", "aS7", "a + aS7"},
        {"example.net/24", "net", "n + example.net/24"}, // the extension ends before "/"
    };
    for (const Case& c : cases) {
        // The peers keep their queries from case to case, so the count before the call is needed
        // to show that this one asked IANA exactly once.
        const auto before = iana.queries().size();
        const auto result = query(c.typed);
        ASSERT_TRUE(result) << c.typed << ": " << result.error();
        EXPECT_EQ(withoutFooter(*result), "NetRange: 192.0.2.0 - 192.0.2.255\n");
        ASSERT_EQ(iana.queries().size(), before + 1);
        EXPECT_EQ(iana.queries().back(), c.toIana) << c.typed;
        EXPECT_EQ(arin.queries().back(), c.toArin) << c.typed;
    }
    // "AS" with no number is a top-level-domain-like text: IANA answers it alone.
    const auto before = arin.queries().size();
    ASSERT_TRUE(query("AS"));
    EXPECT_EQ(iana.queries().back(), "AS");
    EXPECT_EQ(arin.queries().size(), before);
}

TEST(WhoisReferral, MarkersInOrderAndValueCleaning) {
    struct Case {
        std::string answer;
        std::optional<std::string> host;
        // Cases that give only a host expect the standard whois port.
        std::string port = "43";
    };
    const Case cases[] = {
        {"refer:        whois.nic.example\n", "whois.nic.example"},
        {"whois: whois.a.example\nrefer: whois.b.example\n", "whois.a.example"},
        // list order wins over position in the answer
        {"refer: r.example\nReferralServer: rwhois://rs.example:4321\nwhois: w.example\n",
         "w.example"},
        {"x\nReferralServer: rwhois://rs.example:4321\n", "rs.example", "4321"},
        {"ReferralServer: whois://whois.ripe.net\n", "whois.ripe.net"},
        {"%referral rwhois://r.example:4321/\n", "r.example", "4321"},
        {"Registrar WHOIS Server: http://whois.reg.example/\r\nwhois: other\n",
         "whois.reg.example"},
        {"Registrar WHOIS Server: https://www.reg.example/whois\n", "www.reg.example/whois"},
        {"Registrar WHOIS Server: \t whois.reg.example:4343 (since 2001)  \n", "whois.reg.example",
         "4343"},
        {"refer: host.example:43abc\n", "host.example", "43"},
        {"refer: host.example:\n", "host.example", ""},
        {"refer: host.example", "host.example"}, // last line without a line break
        {"Registrar WHOIS Server: \nrefer: r.example\n", std::nullopt},
        {"domain: EXAMPLE\nstatus: ACTIVE\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = findWhoisReferral(c.answer);
        // This has to stop the test on a mismatch, since the host is dereferenced below whenever a
        // referral was found.
        ASSERT_EQ(found.has_value(), c.host.has_value()) << c.answer;
        if (found) {
            EXPECT_EQ(found->Host, *c.host) << c.answer;
            EXPECT_EQ(found->Port, c.port) << c.answer;
        }
    }
}

TEST(WhoisServers, SettingsAndRegistrarCorrections) {
    struct Case {
        std::string text, host, port;
    };
    // "::1" has several colons and no brackets, so it is taken as a bare IPv6 address with the
    // default port and not split at its last colon.
    const Case cases[] = {
        {"whois.iana.org", "whois.iana.org", "43"},
        {" 127.0.0.1:4343 ", "127.0.0.1", "4343"},
        {"[::1]:4343", "::1", "4343"},
        {"::1", "::1", "43"},
    };
    for (const Case& c : cases) {
        const WhoisServer server = parseWhoisServer(c.text);
        EXPECT_EQ(server.Host, c.host) << c.text;
        EXPECT_EQ(server.Port, c.port) << c.text;
    }
    // Some registrars' names need replacing before they can be asked; a host that needs no
    // correction comes back as it was.
    EXPECT_EQ(correctedWhoisServer({"www.gandi.net/whois", "43"}).Host, "whois.gandi.net");
    EXPECT_EQ(correctedWhoisServer({"whois.GoDaddy", "43"}).Host, "whois.godaddy.com");
    EXPECT_EQ(correctedWhoisServer({"whois.example.net", "43"}).Host, "whois.example.net");
}

TEST(WhoisFooter, ElapsedMillisecondsAndStartInLocalTime) {
    {
        // In a POSIX zone text the offset counts westwards, so "CET-1" is one hour ahead of UTC
        // and 13:07:09 UTC is printed as 14:07:09.
        ScopedEnv tz("TZ", "CET-1");
        tzset();
        using namespace std::chrono;
        const sys_seconds at = sys_days(2024y / March / 5) + 13h + 7min + 9s;
        EXPECT_EQ(whoisFooter("answer", 42ms, system_clock::time_point(at)),
                  "answer\n\n% Query time: 42 msec\n% WHEN: Tue Mar 05 14:07:09 CET 2024\n");
    }
    // Runs after the block so that ScopedEnv is already destroyed when the C library reads TZ
    // again; otherwise the test zone could stay in force for later tests.
    tzset();
}

TEST_F(Whois, ReferralBackToAServerAlreadyAskedIsNotFollowed) {
    // The registry refers once to itself and once back to IANA. Following either would ask a
    // server twice, so its answer has to be the final one.
    for (const std::string& back : {registry.address(), iana.address()}) {
        registry.setReply("example.com",
                          {Mode::Answer, "Domain Name: EXAMPLE.COM\nwhois: " + back + "\n"});
        const auto result = query("example.com");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(withoutFooter(*result), "Domain Name: EXAMPLE.COM\nwhois: " + back + "\n");
    }
    // Two lookups with one query each; a followed loop would raise one of these counts.
    EXPECT_EQ(registry.queries().size(), 2U);
    EXPECT_EQ(iana.queries().size(), 2U);
    EXPECT_TRUE(registrar.queries().empty());
}

TEST_F(Whois, ErrorTexts) {
    const std::string refused = "127.0.0.1:" + std::to_string(freePort());
    const std::string loop = "127.0.0.1:" + std::to_string(registry.port());
    struct Case {
        std::string typed;
        std::function<void()> arrange;
        std::string error; // a regular expression
    };
    // IANA's set reply covers "com" only, so example.org finds no referral. A connection that
    // fails at the referral step has one prefix, while the same failure at IANA itself is wrapped
    // in "query for whois server failed" as well.
    const Case cases[] = {
        {"", [] {}, "whois: domain is empty"},
        {" .. . ", [] {}, "whois: domain is empty"},
        {"example.org", [] {}, "whois: no whois server found for domain: example.org"},
        {"example.com",
         [&] {
             registry.setReply("example.com", {Mode::Answer, "whois: " + refused + "\n"});
         },
         "whois: connect to whois server failed: dial tcp " + refused +
             ": connect: connection refused"},
        {"example.com",
         [&] {
             registry.setReply("example.com", {Mode::Answer, "whois: no..such:43\n"});
         },
         "whois: connect to whois server failed: dial tcp: lookup no..such: no such host"},
        {"example.com", [&] { settings.Iana = parseWhoisServer(refused); },
         "whois: query for whois server failed: whois: connect to whois server failed: dial tcp " +
             refused + ": connect: connection refused"},
    };
    for (const Case& c : cases) {
        // Undoes what the case before arranged, such as a replaced registry reply. It must come
        // before arrange(), or it would overwrite the new arrangement.
        SetUp();
        c.arrange();
        const auto result = query(c.typed);
        ASSERT_FALSE(result) << c.typed << ": " << *result;
        EXPECT_TRUE(std::regex_match(result.error(), std::regex(c.error)))
            << c.typed << ": " << result.error();
    }
}

TEST_F(Whois, ServersThatCloseAtOnceStaySilentOrFlood) {
    // IANA closing without a word gives no referral.
    iana.setFallback({Mode::CloseAtOnce, ""});
    auto result = query("example.com");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "whois: no whois server found for domain: example.com");

    // A registrar that closes at once adds nothing to the registry's answer.
    SetUp();
    // SetUp sets replies but no fallbacks, so the closing one given to IANA above has to be
    // replaced here.
    iana.setFallback({});
    registrar.setFallback({Mode::CloseAtOnce, ""});
    result = query("example.com");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(withoutFooter(*result), registryAnswer);

    // A registry that never answers: the exchange's deadline ends it.
    registry.setReply("example.com", {Mode::Silent, ""});
    const auto start = std::chrono::steady_clock::now();
    result = query("example.com");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    // The local port is picked by the system on each connection, hence the digit patterns in place
    // of fixed numbers.
    EXPECT_TRUE(std::regex_match(result.error(),
                                 std::regex(R"(whois: read from whois server failed: read tcp )"
                                            R"(127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: i/o timeout)")))
        << result.error();
    // The lower bound shows that the query waited for its deadline and did not fail early; the
    // upper one is wide so that a busy machine still passes.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 20s);

    // Ten megabytes: refused past the cap, with what was read dropped.
    registry.setReply("example.com", {Mode::Flood, ""});
    result = query("example.com");
    ASSERT_FALSE(result);
    // An oversized answer is an error as a whole, not a shortened result.
    EXPECT_EQ(result.error(), "whois: answer from whois server is larger than 4 MiB");
}

} // namespace
