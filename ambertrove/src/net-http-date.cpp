/*
 * Formats a Unix time as an HTTP date, with the English names held in fixed tables so that the
 * locale cannot change them.
 */
#include "net-http-date.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace ambertrove {

std::string httpDate(std::int64_t unixSeconds) {
    static constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonthNames = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = unixSeconds;
    std::tm tm{};
    // gmtime_r works out the weekday too, with Sunday as 0, matching the table's order. 0 seconds
    // gives "Thu, 01 Jan 1970 00:00:00 GMT".
    gmtime_r(&t, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDayNames[tm.tm_wday],
                       tm.tm_mday, kMonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
}

} // namespace ambertrove
