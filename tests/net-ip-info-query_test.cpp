/*
 * Checks how the lookup addresses of three IP information services are built, how an address is
 * validated, and how the answers are joined into one report. The URL and validator tests need no
 * network, while the report tests run against the local peer of HttpPeerSuite, whose paths select
 * the behaviour wanted. Expected reports are assembled from ipInfoUrls, so the sections must
 * follow the order of the services.
 */
#include "net-ip-info-query.hpp"

#include "support/http-peer.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace ambertrove;
using namespace testing_support;

namespace {

TEST(IpInfo, UrlsOfTheThreeServices) {
    using Urls = std::array<std::string, 3>;
    // Without preferences the built-in services apply.
    const IpInfoServices defaults = ipInfoServicesFrom(nullptr);
    EXPECT_EQ(ipInfoUrls("8.8.8.8", defaults),
              (Urls{"https://ipinfo.io/8.8.8.8/json", "http://ip-api.com/json/8.8.8.8",
                    "https://ipapi.co/8.8.8.8/json/"}));
    // The address is inserted as typed, even empty.
    EXPECT_EQ(ipInfoUrls("", defaults), (Urls{"https://ipinfo.io//json", "http://ip-api.com/json/",
                                              "https://ipapi.co//json/"}));
    // A setting may give a base URL with its own scheme (and path).
    EXPECT_EQ(ipInfoUrls("::1", {"http://127.0.0.1:81/a/", "localhost:82", "https://h.example"}),
              (Urls{"http://127.0.0.1:81/a/::1/json", "http://localhost:82/json/::1",
                    "https://h.example/::1/json/"}));
}

// The validator is strict: four decimal parts without leading zeros for IPv4, no surrounding
// spaces, no host names and no zone such as %eth0.
TEST(IpInfo, AddressValidator) {
    for (const char* good : {"192.0.2.1", "0.0.0.0", "2001:db8::1", "::", "::ffff:192.0.2.1"}) {
        EXPECT_EQ(ipAddressError(good), std::nullopt) << good;
    }
    for (const char* bad : {"", "192.0.2", "192.0.2.256", "01.2.3.4", " 192.0.2.1", "example.com",
                            "fe80::1%eth0", "2001:db8::g"}) {
        EXPECT_EQ(ipAddressError(bad), "invalid IP address") << bad;
    }
}

using IpInfoServicesTest = HttpPeerSuite;

TEST_F(IpInfoServicesTest, SectionsInOrderWithEachOutcome) {
    // One service for each outcome: an answer, an error status and silence.
    const IpInfoServices services = {peer->base() + "/json", peer->base() + "/limited",
                                     peer->base() + "/hang"};
    const auto urls = ipInfoUrls("192.0.2.1", services);
    const auto start = std::chrono::steady_clock::now();
    const std::string report = ipInfoReport("192.0.2.1", services);
    const auto took = std::chrono::steady_clock::now() - start;
    // An answered section ends with a blank line, while a failed one ends with a single newline
    // after its message.
    EXPECT_EQ(report, urls[0] + "\n{\"path\": \"/json/192.0.2.1/json\"}\n\n" + urls[1] +
                          "\n429 Too Many Requests\n" + urls[2] + "\nGet \"" + urls[2] +
                          "\": timeout after 10s awaiting response headers\n");
    EXPECT_LT(took, std::chrono::seconds(14)); // the silent service costs its 10 seconds only
}

TEST_F(IpInfoServicesTest, RedirectsAndProxies) {
    // The counts sit on both sides of the limit: 3 redirects reach /hop/0, and 11 are one more
    // than the 10 allowed.
    const IpInfoServices services = {peer->base() + "/hop/3", peer->base() + "/hop/11",
                                     "http://ipinfo-service.example"};
    // The proxy is the same peer. The third host is under the reserved .example domain, so only
    // the proxy can answer for it, and its "proxied" reply shows which way the request went.
    ScopedEnv proxy("HTTP_PROXY", QString::fromStdString(peer->base()));
    const std::string report = ipInfoReport("192.0.2.1", services);
    const auto urls = ipInfoUrls("192.0.2.1", services);
    // Loopback services are asked directly; up to 10 redirects are followed.
    EXPECT_EQ(report, urls[0] + "\n{\"path\": \"/hop/0/json\"}\n\n" + urls[1] + "\nGet \"" +
                          urls[1] + "\": stopped after 10 redirects\n" + urls[2] + "\nproxied " +
                          urls[2] + "\n\n");
}

} // namespace
