/*
 * Reads Set-Cookie headers into HttpCookie values and writes them back as normalised text.
 * parseSetCookie is strict about the name and value, where a bad one rejects the whole cookie, but
 * it stores Path and Domain unchecked. setCookieText checks those two when writing and leaves out
 * what fails. parseCookieDate supplies the expiry time, and httpDate turns it back into text.
 */
#include "net-http-cookie.hpp"

#include "ascii.hpp"
#include "net-http-date.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>

namespace ambertrove {
namespace {

// The position in this table is the month number counted from 0, as std::tm expects it; the match
// is case-sensitive.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Cookie parts are separated by blanks only (HTTP's optional white space).
std::string_view trimmed(std::string_view text) { return asciiTrim(text, " \t"); }

bool isToken(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        // The cast matters: a plain char may be negative, and passing such a value to isalnum is
        // undefined.
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// Blanks and commas pass, and setCookieText puts quotes around a value that holds them. An empty
// value passes too.
bool validValue(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f && c != '"' && c != ';' && c != '\\';
    });
}

bool validPath(std::string_view path) {
    return std::ranges::all_of(path, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f && c != ';';
    });
}

// A host name (labels of letters, digits, "-" and "_") or an IP address.
bool validDomain(std::string_view domain) {
    // ".example.com" is judged as "example.com"; setCookieText drops the same dot when it writes
    // the domain. The colon allowed below lets IPv6 addresses through.
    if (domain.starts_with('.')) {
        domain.remove_prefix(1);
    }
    if (domain.empty() || domain.size() > 255) {
        return false;
    }
    return std::ranges::all_of(domain,
                               [](char c) {
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                                          c == '_' || c == '.' || c == ':';
                               }) &&
           domain.find("..") == std::string_view::npos && !domain.ends_with('-');
}

} // namespace

std::optional<std::chrono::system_clock::time_point> parseCookieDate(std::string_view text) {
    text = trimmed(text);
    if (const auto comma = text.find(','); comma != std::string_view::npos) {
        text = trimmed(text.substr(comma + 1)); // the weekday is not checked
    }
    // "02 Jan 2006 15:04:05 GMT" or "02-Jan-2006 15:04:05 GMT" (two-digit years too)
    std::string normal(text);
    // With dashes turned into blanks one pattern reads both forms: "Wed, 21-Oct-26 07:28:00 GMT"
    // is scanned as "21 Oct 26 07:28:00 GMT".
    std::ranges::replace(normal, '-', ' ');
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char zone[8] = {};
    // The widths in the pattern keep the text within its buffers: %3s fills month[4] and %7s
    // zone[8], each with its terminating null. All seven fields must be read, so a date without a
    // zone is refused.
    if (std::sscanf(normal.c_str(), "%2d %3s %4d %2d:%2d:%2d %7s", &day, month, &year, &hour,
                    &minute, &second, zone) != 7 ||
        (std::strcmp(zone, "GMT") != 0 && std::strcmp(zone, "UTC") != 0)) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(kMonths, std::string_view(month));
    // The dashes are gone by now, so no field can be negative and the time needs upper bounds
    // alone. Second 60 admits a leap second, which timegm carries into the next minute.
    if (found == kMonths.end() || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970.
    if (year < 100) {
        year += year < 70 ? 2000 : 1900;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = int(found - kMonths.begin());
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift the
    // result.
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::optional<HttpCookie> parseSetCookie(std::string_view header) {
    std::string_view first = header.substr(0, header.find(';'));
    // The first "=" divides name from value, so "a=b=c" has the name "a" and the value "b=c".
    const auto equals = first.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    HttpCookie cookie;
    cookie.Name = std::string(trimmed(first.substr(0, equals)));
    std::string_view value = trimmed(first.substr(equals + 1));
    // One enclosing pair of quotes is removed. The size check keeps a lone quote from counting as
    // both ends; validValue then rejects it, like any quote left inside.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    if (!isToken(cookie.Name) || !validValue(value)) {
        return std::nullopt;
    }
    cookie.Value = std::string(value);

    std::string_view rest =
        header.find(';') == std::string_view::npos ? "" : header.substr(header.find(';') + 1);
    // Attributes are handled in order, so a later Path or Domain replaces an earlier one. Unknown
    // names and empty parts, as in ";;", match no branch and are skipped.
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const std::string_view part = trimmed(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? "" : rest.substr(semicolon + 1);
        const auto eq = part.find('=');
        const std::string key = asciiLower(trimmed(part.substr(0, eq)));
        const std::string_view val =
            eq == std::string_view::npos ? "" : trimmed(part.substr(eq + 1));
        if (key == "secure") {
            cookie.Secure = true;
        } else if (key == "httponly") {
            cookie.HttpOnly = true;
        } else if (key == "domain") {
            cookie.Domain = std::string(val);
        } else if (key == "path") {
            cookie.Path = std::string(val);
        } else if (key == "max-age") {
            long long seconds = 0;
            const auto [end, err] = std::from_chars(val.data(), val.data() + val.size(), seconds);
            // The number must fill the whole value, so "10s" is ignored and MaxAge keeps what it
            // had. from_chars also refuses a leading "+".
            if (err == std::errc{} && end == val.data() + val.size() && !val.empty() &&
                (std::isdigit(static_cast<unsigned char>(val[0])) || val[0] == '-')) {
                // 0 is reserved for "not given", so "Max-Age=0" is stored as -1 and setCookieText
                // writes it as 0 again.
                cookie.MaxAge = seconds <= 0 ? -1 : seconds;
            }
        } else if (key == "expires") {
            cookie.Expires = parseCookieDate(val);
        } else if (key == "samesite") {
            const std::string mode = asciiLower(val);
            // An unknown mode leaves the field empty, and setCookieText then omits the attribute.
            cookie.SameSite = mode == "lax"      ? "Lax"
                              : mode == "strict" ? "Strict"
                              : mode == "none"   ? "None"
                                                 : "";
        }
    }
    return cookie;
}

// The attributes come out in a fixed order, whatever order the header had.
std::string setCookieText(const HttpCookie& c) {
    std::string text = c.Name + "=";
    const bool quote = c.Value.find_first_of(" ,") != std::string::npos;
    text += quote ? "\"" + c.Value + "\"" : c.Value;
    if (!c.Path.empty() && validPath(c.Path)) {
        text += "; Path=" + c.Path;
    }
    if (!c.Domain.empty() && validDomain(c.Domain)) {
        text += "; Domain=" + (c.Domain.starts_with('.') ? c.Domain.substr(1) : c.Domain);
    }
    if (c.Expires) {
        const std::time_t t = std::chrono::system_clock::to_time_t(*c.Expires);
        std::tm tm{};
        gmtime_r(&t, &tm);
        // tm_year counts from 1900; a date before the year 1601 is written without Expires.
        if (tm.tm_year + 1900 >= 1601) {
            text += "; Expires=" + httpDate(std::chrono::system_clock::to_time_t(*c.Expires));
        }
    }
    if (c.MaxAge > 0) {
        text += fmt::format("; Max-Age={}", c.MaxAge);
    } else if (c.MaxAge < 0) {
        text += "; Max-Age=0";
    }
    if (c.HttpOnly) {
        text += "; HttpOnly";
    }
    if (c.Secure) {
        text += "; Secure";
    }
    if (!c.SameSite.empty()) {
        text += "; SameSite=" + c.SameSite;
    }
    return text;
}

} // namespace ambertrove
