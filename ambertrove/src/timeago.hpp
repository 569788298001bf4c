#pragma once
// Relative time wording ("5 minutes ago", "in about an hour") and the point-in-time type it
// works on: an instant with nanosecond precision over the whole signed 64-bit range of Unix
// seconds, together with the zone it is shown in.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ambertrove::timeago {

// The zone a point in time is shown in: the machine's local zone (as the C library sees it,
// so TZ applies), UTC, or a fixed offset east of UTC in seconds.
struct Zone {
    enum class Kind { Local, Utc, Fixed };
    Kind kind = Kind::Utc;
    int offsetSeconds = 0;

    static Zone local() { return {Kind::Local, 0}; }
    static Zone utc() { return {Kind::Utc, 0}; }
    static Zone fixed(int offset) { return {Kind::Fixed, offset}; }
};

struct PointInTime {
    std::int64_t Seconds = 0; // since the epoch, rounded down
    std::int32_t Nanos = 0;   // 0 to 999999999, added to Seconds
    Zone ZoneOf;

    static PointInTime now(Zone zone = Zone::local());
};

// Wall-clock fields of a point in time in its zone.
struct CivilTime {
    std::int64_t Year = 1970;
    int Month = 1; // 1 to 12
    int Day = 1;   // 1 to 31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    std::int32_t Nanos = 0;
    int OffsetSeconds = 0; // of the zone at that instant
};

// Offset of the zone east of UTC at the given Unix second.
int zoneOffsetAt(Zone zone, std::int64_t unixSeconds);
CivilTime civilTime(const PointInTime& t);
// Days since 1970-01-01 of a proleptic Gregorian date; month 1 to 12.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);
int daysInMonth(std::int64_t year, int month);

// Formats t in its zone. Tokens: yyyy (at least four digits, "-" before a negative year), MM,
// dd, hh, mm, ss (two digits), zzz (milliseconds, cut); everything else is copied.
std::string formatCivil(const PointInTime& t, const std::string& layout);

// Signed span from one point in time to a later one (to minus from), saturating at the limits
// of the 64-bit nanosecond count.
std::chrono::nanoseconds spanBetween(const PointInTime& from, const PointInTime& to);

struct period {
    std::chrono::nanoseconds Span;
    std::string Singular;
    std::string Plural; // with one "%d" that receives the count
};

struct config {
    std::string PastPrefix;
    std::string PastSuffix;
    std::string FuturePrefix;
    std::string FutureSuffix;
    std::vector<period> Periods; // ascending by span
    std::string ZeroText;
    std::chrono::nanoseconds MaxSpan;
    std::string DateLayout; // formatCivil layout

    // Wording of t against the present moment.
    std::string Format(const PointInTime& t) const;
    std::string FormatReference(const PointInTime& t, const PointInTime& reference) const;
    // d is the reference minus t: positive for the past.
    std::string FormatRelativeDuration(std::chrono::nanoseconds d) const;
    // Words for a non-negative span without prefix or suffix, and what is left over.
    std::pair<std::string, std::chrono::nanoseconds> getTimeText(std::chrono::nanoseconds d,
                                                                 bool round) const;
};

// Number of printf placeholders in a format text ("%%" is a literal percent sign).
int nbParamInFormat(const std::string& text);

extern const config English;

} // namespace ambertrove::timeago
