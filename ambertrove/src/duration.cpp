/*
 * Writes a time span as compact text, built from right to left. The unit goes in first, then
 * prependFraction puts the decimals before it and returns the whole part, which prependInt adds.
 * From one second up, minutes and hours are split off the same way, and the sign comes last.
 */
#include "duration.hpp"

#include <cstdint>

namespace ambertrove {
namespace {

// Prepends the fraction of v / 10^prec, without trailing zeros and without a bare point;
// returns the integer part.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
    std::string digits;
    bool significant = false;
    for (int i = 0; i < prec; ++i) {
        const auto digit = static_cast<char>('0' + v % 10);
        // Digits come lowest first, so zeros are skipped until the first other digit: 1500 with
        // prec 3 reads 0, 0, 5, which gives ".5" and returns 1.
        significant = significant || digit != '0';
        if (significant) {
            digits.insert(digits.begin(), digit);
        }
        v /= 10;
    }
    if (significant) {
        out.insert(0, "." + digits);
    }
    return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

} // namespace

std::string durationText(std::chrono::nanoseconds span) {
    const std::int64_t ns = span.count();
    const bool negative = ns < 0;
    // Unsigned negation keeps the most negative span representable.
    std::uint64_t u =
        negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    constexpr std::uint64_t second = 1'000'000'000;
    std::string out;
    if (u == 0) {
        return "0s";
    }
    if (u < second) {
        int prec = 0;
        if (u < 1'000) {
            out = "ns";
        } else if (u < 1'000'000) {
            prec = 3;
            out = "\u00b5s";
        } else {
            prec = 6;
            out = "ms";
        }
        u = prependFraction(out, u, prec);
        prependInt(out, u);
    } else {
        out = "s";
        u = prependFraction(out, u, 9);
        // For 90.25 s, u is 90 here: 30 is written before ".25s", then u becomes 1 and the result
        // is "1m30.25s".
        prependInt(out, u % 60);
        u /= 60;
        // Leading zero units are left out, but once hours exist the minutes are written even when
        // 0, as in "1h0m0s".
        if (u > 0) {
            out.insert(0, "m");
            prependInt(out, u % 60);
            u /= 60;
            if (u > 0) {
                out.insert(0, "h");
                prependInt(out, u);
            }
        }
    }
    if (negative) {
        out.insert(0, "-");
    }
    return out;
}

} // namespace ambertrove
