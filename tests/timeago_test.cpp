/*
 * Checks how a span or a pair of instants turns into English words, and where the words give way
 * to a plain date. Positive spans lie in the past and negative ones in the future. FormatReference
 * takes the instant first and the moment it is seen from second.
 */
#include "timeago.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ambertrove;
using namespace ambertrove::timeago;
using namespace std::chrono_literals;

TEST(TimeAgo, EnglishWordingRoundsToTheNearestCount) {
    // Halves round up in size: 90 s is 1.5 minutes and reads as 2, 36 h is 1.5 days and reads as 2
    // days, while 35 h stays at one.
    const struct {
        std::chrono::nanoseconds d;
        const char* words;
    } cases[] = {
        {0s, "about a second ago"},
        {-500ms, "in about a second"},
        {1s, "about a second ago"},
        {2s, "2 seconds ago"},
        {59400ms, "59 seconds ago"},
        {59600ms, "about a minute ago"}, // 60 seconds are a whole minute
        {90s, "2 minutes ago"},
        {89min + 59s, "about an hour ago"},
        {23h + 36min, "one day ago"},
        {35h, "one day ago"},
        {36h, "2 days ago"},
        {60h, "3 days ago"},
        {-5min, "in 5 minutes"},
        {-(72h + 59min), "in 3 days"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(English.FormatRelativeDuration(c.d), c.words) << c.d.count();
    }
}

TEST(TimeAgo, SeventyThreeHoursAwayGivesTheDateInTheZoneOfT) {
    // 2024-04-30T20:00:00Z, shown at +05:00 where it is already May.
    const PointInTime t{1714507200, 0, Zone::fixed(5 * 3600)};
    const auto shifted = [&](std::chrono::seconds by) {
        return PointInTime{t.Seconds + by.count(), 0, Zone::utc()};
    };
    // 20:00 UTC plus five hours is 01:00 on May 1, so the date follows the zone of t and not the
    // UTC zone of the second argument.
    EXPECT_EQ(English.FormatReference(t, shifted(73h)), "2024-05-01");
    EXPECT_EQ(English.FormatReference(t, shifted(-73h)), "2024-05-01");
    EXPECT_EQ(English.FormatReference(t, shifted(72h + 59min)), "3 days ago");
    PointInTime utc = t;
    utc.ZoneOf = Zone::utc();
    EXPECT_EQ(English.FormatReference(utc, shifted(100h)), "2024-04-30");
}

TEST(TimeAgo, InstantsAtTheEndsOfTheRangeSaturate) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const PointInTime first{lo, 0, Zone::utc()};
    const PointInTime last{hi, 999'999'999, Zone::utc()};
    // Seconds in 64 bits reach far beyond the 292 years or so that 64-bit nanoseconds hold, so the
    // span is clamped to the limits instead of overflowing.
    EXPECT_EQ(spanBetween(first, last), std::chrono::nanoseconds::max());
    EXPECT_EQ(spanBetween(last, first), std::chrono::nanoseconds::min());
    EXPECT_EQ(English.FormatReference(first, last), "-292277022657-01-27");
    EXPECT_EQ(English.FormatReference(last, first), "292277026596-12-04");
    // min() has no positive counterpart in 64 bits, so a plain sign change would overflow here.
    EXPECT_EQ(English.FormatRelativeDuration(std::chrono::nanoseconds::min()), "in 292 years");
}

TEST(TimeAgo, TimeTextWithoutRoundingAndItsRemainder) {
    const auto [words, remainder] = English.getTimeText(150s, false);
    EXPECT_EQ(words, "2 minutes");
    EXPECT_EQ(remainder, 30s);
    EXPECT_EQ(English.getTimeText(999ms, true).first, "about a second");
}

TEST(TimeAgo, CountsFormatPlaceholders) {
    EXPECT_EQ(nbParamInFormat("%d seconds"), 1);
    EXPECT_EQ(nbParamInFormat("one day"), 0);
    EXPECT_EQ(nbParamInFormat("100%%"), 0);
    EXPECT_EQ(nbParamInFormat("%d%% of %d"), 2);
}
