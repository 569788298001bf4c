/*
 * Checks the two helpers that turn typed text into a URL or a file path, including what they do
 * with text that does not fit.
 */
#include "utils.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

using namespace ambertrove;

TEST(ParseURL, ParsesAbsoluteAddresses) {
    const auto url = parseURL("https://ambertrove.dev/docs?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "ambertrove.dev");
    EXPECT_EQ(url->path(), "/docs");
}

TEST(ParseURL, LogsAndReturnsNothingForBadText) {
    for (const char* bad : {"", "no scheme", "http://[::1", "http://a b/"}) {
        // A fresh capture for each text, so the count of one message belongs to that text alone.
        testing_support::LogCapture log;
        EXPECT_FALSE(parseURL(bad)) << bad;
        EXPECT_EQ(log.linesWith("Could not parse URL").size(), 1u) << bad;
    }
}

TEST(PathFromLocation, DropsFileSchemeOnlyWhenAPathFollows) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///home/me/db.sqlite", "/home/me/db.sqlite"},
        {"file://x", "x"},
        {"file://", "file://"},
        {"/plain/path", "/plain/path"},
        {"FILE:///upper", "FILE:///upper"},
        {"", ""},
    };
    for (const auto& [location, path] : cases) {
        EXPECT_EQ(pathFromLocation(location), path) << location;
    }
}
