/*
 * Checks durationText against a table that runs from zero through each unit to both ends of the
 * 64-bit nanosecond range.
 */
#include "duration.hpp"

#include <gtest/gtest.h>

#include <limits>

using ambertrove::durationText;
using std::chrono::nanoseconds;

TEST(DurationText, WritesLargestFittingUnitsWithoutTrailingZeros) {
    constexpr std::int64_t s = 1'000'000'000;
    // Hours do not roll over into days, so 26 hours stay 26h. The smallest value is one further
    // from zero than the largest, so it cannot be negated in 64 bits; its text ends in 808, not
    // 807.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {850, "850ns"},
        {1'000, "1\u00b5s"},
        {1'500, "1.5\u00b5s"},
        {999'999, "999.999\u00b5s"},
        {1'000'000, "1ms"},
        {12'345'678, "12.345678ms"},
        {999'999'999, "999.999999ms"},
        {s, "1s"},
        {2 * s + s / 2, "2.5s"},
        {s + 1, "1.000000001s"},
        {60 * s, "1m0s"},
        {60 * s + s / 4, "1m0.25s"},
        {3600 * s, "1h0m0s"},
        {26 * 3600 * s + 3 * 60 * s + 7 * s + s / 4, "26h3m7.25s"},
        {-1'500, "-1.5\u00b5s"},
        {-(90 * s), "-1m30s"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& [ns, text] : cases) {
        EXPECT_EQ(durationText(nanoseconds(ns)), text) << ns;
    }
}
