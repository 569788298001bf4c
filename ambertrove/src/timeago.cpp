/*
 * Turns instants into calendar fields, date text and phrases such as "5 minutes ago".
 * config::Format takes the present moment and hands over to FormatReference, which measures the
 * span with spanBetween and picks formatCivil for far instants or FormatRelativeDuration for near
 * ones; the words come from getTimeText and the Periods table. Calendar output goes through
 * civilTime, which adds the zone offset before civilFromDays splits the day count. Floor division
 * throughout keeps instants before 1970 on the right day and second.
 */
#include "timeago.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace ambertrove::timeago {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t secondsPerDay = 86400;

// C++ division cuts toward zero, so a remainder with operands of opposite sign means the quotient
// is one too high: -1 / 86400 gives 0 and becomes -1, the day before the epoch. b must not be
// zero.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Wall-clock date of a day count since 1970-01-01, proleptic Gregorian.
void civilFromDays(std::int64_t z, std::int64_t& year, int& month, int& day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last and does not
    // disturb the month arithmetic.
    z += 719468;
    // The Gregorian calendar repeats every 400 years, which are 146097 days; doe is the day within
    // such an era.
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The terms take out leap days before the division by 365. The last one keeps the final day of
    // the era, 146096, in year 399 instead of 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March span 153 days, and mp 0 is March. For 1970-01-01 doy is 306 and mp is
    // 10, which gives January 1, and the year moves on from 1969 to 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// The width counts digits without the sign, so -5 at width 4 gives "-0005"; longer values are not
// cut.
void appendPadded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out += '-';
        // Years are far from the 64-bit limits, so the negation is safe.
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    }
    out += digits;
}

// Fills a printf-style format that holds "%d" placeholders with count.
std::string fillFormat(const std::string& text, std::int64_t count) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            // "%%" is used up as a pair, so that its second "%" cannot join a following "d" as a
            // placeholder.
            if (text[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (text[i + 1] == 'd') {
                out += std::to_string(count);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Counts how often span fits into d. With round, the added half turns the cut into rounding for
// non-negative spans: 90 seconds over a minute is 1.5 + 0.5, so 2.
std::int64_t countOf(nanoseconds d, nanoseconds span, bool round) {
    double c = static_cast<double>(d.count()) / static_cast<double>(span.count());
    if (round) {
        c += 0.5;
    }
    // Keep the cut toward zero defined for spans far larger than the period.
    constexpr double limit = 9.2e18;
    return static_cast<std::int64_t>(std::clamp(c, -limit, limit));
}

} // namespace

PointInTime PointInTime::now(Zone zone) {
    const auto ns =
        std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::int64_t s = floorDiv(ns, 1'000'000'000);
    return {s, static_cast<std::int32_t>(ns - s * 1'000'000'000), zone};
}

int zoneOffsetAt(Zone zone, std::int64_t unixSeconds) {
    switch (zone.kind) {
    case Zone::Kind::Utc:
        return 0;
    case Zone::Kind::Fixed:
        return zone.offsetSeconds;
    case Zone::Kind::Local:
        break;
    }
    // The C library cannot place instants whose year overflows an int; far beyond any rule
    // change, the offset of a nearer instant is the same.
    constexpr std::int64_t reach = std::int64_t{1} << 50;
    const auto clamped = static_cast<std::time_t>(std::clamp(unixSeconds, -reach, reach));
    std::tm fields{};
    // When the C library cannot convert the instant, the offset falls back to 0, as for UTC.
    if (localtime_r(&clamped, &fields) == nullptr) {
        return 0;
    }
    return static_cast<int>(fields.tm_gmtoff);
}

// Inverse of civilFromDays: January and February count as the end of the year before. For
// 2000-03-01 era is 5 and doe is 0, so the result is 5 * 146097 - 719468 = 11017.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDiv(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = month > 2 ? month - 3 : month + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps the index into the table in range; a month outside 1 to 12 has 0 days.
    if (month < 1 || month > 12) {
        return 0;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

CivilTime civilTime(const PointInTime& t) {
    CivilTime c;
    c.OffsetSeconds = zoneOffsetAt(t.ZoneOf, t.Seconds);
    // Split first and add the offset to the time of day, so that instants near the 64-bit
    // limits do not overflow.
    std::int64_t days = floorDiv(t.Seconds, secondsPerDay);
    std::int64_t ofDay = t.Seconds % secondsPerDay;
    // The remainder takes the sign of the dividend; -1 becomes 86399, which matches the day that
    // floorDiv rounded down.
    if (ofDay < 0) {
        ofDay += secondsPerDay;
    }
    ofDay += c.OffsetSeconds;
    // The offset can push the time past either midnight. 23:00 UTC at two hours east is 90000
    // seconds: one day is carried and 3600 remain, 01:00. The carry must come before ofDay is
    // reduced.
    days += floorDiv(ofDay, secondsPerDay);
    ofDay -= floorDiv(ofDay, secondsPerDay) * secondsPerDay;
    civilFromDays(days, c.Year, c.Month, c.Day);
    c.Hour = static_cast<int>(ofDay / 3600);
    c.Minute = static_cast<int>(ofDay / 60 % 60);
    c.Second = static_cast<int>(ofDay % 60);
    c.Nanos = t.Nanos;
    return c;
}

std::string formatCivil(const PointInTime& t, const std::string& layout) {
    const CivilTime c = civilTime(t);
    std::string out;
    // Each branch advances i itself by the length of its token. Matching is case-sensitive: "MM"
    // is the month, "mm" the minute.
    for (std::size_t i = 0; i < layout.size();) {
        const std::string_view rest = std::string_view(layout).substr(i);
        if (rest.starts_with("yyyy")) {
            appendPadded(out, c.Year, 4);
            i += 4;
        } else if (rest.starts_with("zzz")) {
            appendPadded(out, c.Nanos / 1'000'000, 3);
            i += 3;
        } else if (rest.starts_with("MM")) {
            appendPadded(out, c.Month, 2);
            i += 2;
        } else if (rest.starts_with("dd")) {
            appendPadded(out, c.Day, 2);
            i += 2;
        } else if (rest.starts_with("hh")) {
            appendPadded(out, c.Hour, 2);
            i += 2;
        } else if (rest.starts_with("mm")) {
            appendPadded(out, c.Minute, 2);
            i += 2;
        } else if (rest.starts_with("ss")) {
            appendPadded(out, c.Second, 2);
            i += 2;
        } else {
            out += layout[i];
            ++i;
        }
    }
    return out;
}

nanoseconds spanBetween(const PointInTime& from, const PointInTime& to) {
    // Seconds may span the whole 64-bit range, so the product needs 128 bits. The clamp then
    // limits the result to about 292 years either way.
    const __int128 ns = (static_cast<__int128>(to.Seconds) - from.Seconds) * 1'000'000'000 +
                        (to.Nanos - from.Nanos);
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    return nanoseconds(static_cast<std::int64_t>(std::clamp<__int128>(ns, lo, hi)));
}

int nbParamInFormat(const std::string& text) {
    int percents = 0;
    int pairs = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            ++percents;
        }
    }
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] == '%') {
            ++pairs;
            ++i;
        }
    }
    // Each "%%" pair was counted as two percent signs. "%d%%" has three signs and one pair, which
    // leaves 1.
    return percents - 2 * pairs;
}

std::string config::Format(const PointInTime& t) const {
    return FormatReference(t, PointInTime::now());
}

std::string config::FormatReference(const PointInTime& t, const PointInTime& reference) const {
    const nanoseconds d = spanBetween(t, reference);
    // A span equal to MaxSpan already counts as far. The minimum is tested before the negation
    // because -d would overflow for it.
    const bool far =
        d >= nanoseconds::zero() ? d >= MaxSpan : (d == nanoseconds::min() || -d >= MaxSpan);
    if (far) {
        return formatCivil(t, DateLayout);
    }
    return FormatRelativeDuration(d);
}

std::string config::FormatRelativeDuration(nanoseconds d) const {
    // A zero span counts as past and so takes the past prefix and suffix.
    const bool past = d >= nanoseconds::zero();
    // The most negative span has no positive counterpart; one nanosecond less makes no
    // difference to the words.
    const nanoseconds magnitude = past ? d : (d == nanoseconds::min() ? nanoseconds::max() : -d);
    const std::string words = getTimeText(magnitude, true).first;
    if (past) {
        return PastPrefix + words + PastSuffix;
    }
    return FuturePrefix + words + FutureSuffix;
}

// Picks the largest period that fits into d, which relies on Periods being in ascending order.
// Spans below the first period give ZeroText.
std::pair<std::string, nanoseconds> config::getTimeText(nanoseconds d, bool round) const {
    if (Periods.empty() || d < Periods.front().Span) {
        return {ZeroText, nanoseconds::zero()};
    }
    for (std::size_t i = 0; i < Periods.size(); ++i) {
        const period& p = Periods[i];
        const bool last = i + 1 == Periods.size();
        // For the last period, next equal to its own span marks that no larger unit exists, which
        // the test below relies on.
        const nanoseconds next = last ? p.Span : Periods[i + 1].Span;
        if (!last && d >= next) {
            continue;
        }
        const std::int64_t r = countOf(d, p.Span, round);
        // 59.6 seconds round to 60, the same count as a full minute, so the loop moves on and
        // gives "about a minute" rather than "60 seconds".
        if (next != p.Span && r == countOf(next, p.Span, round)) {
            continue; // rounds up to a whole next unit
        }
        if (r == 0) {
            return {std::string(), d};
        }
        const std::string& text = r == 1 ? p.Singular : p.Plural;
        // Negative when the count was rounded up: 90 seconds give 2 minutes and a remainder of -30
        // seconds.
        const nanoseconds remainder = d - p.Span * r;
        if (nbParamInFormat(text) == 0) {
            return {text, remainder};
        }
        return {fillFormat(text, r), remainder};
    }
    return {ZeroText, nanoseconds::zero()};
}

// The values follow the member order of config. Since MaxSpan is 73 hours, Format and
// FormatReference give a date beyond that, and the month and year wording is reached only through
// FormatRelativeDuration or getTimeText.
const config English = {
    "",
    " ago",
    "in ",
    "",
    {
        {seconds(1), "about a second", "%d seconds"},
        {minutes(1), "about a minute", "%d minutes"},
        {hours(1), "about an hour", "%d hours"},
        {hours(24), "one day", "%d days"},
        {hours(24 * 30), "one month", "%d months"},
        {hours(24 * 365), "one year", "%d years"},
    },
    "about a second",
    hours(73),
    "yyyy-MM-dd",
};

} // namespace ambertrove::timeago
