#pragma once
// Cookies as a response's Set-Cookie headers define them, and their Set-Cookie serialisation.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ambertrove {

struct HttpCookie {
    std::string Name;
    std::string Value;
    std::string Path;
    std::string Domain;
    std::optional<std::chrono::system_clock::time_point> Expires;
    // > 0: seconds; < 0: delete now ("Max-Age=0" or negative); 0: not given.
    long long MaxAge = 0;
    bool Secure = false;
    bool HttpOnly = false;
    std::string SameSite; // "Lax", "Strict", "None" or empty
};

// Nothing for a header that defines no valid cookie (no "=", a bad name or value).
std::optional<HttpCookie> parseSetCookie(std::string_view header);

// "name=value; Path=/; Domain=example.com; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Max-Age=60;
// HttpOnly; Secure; SameSite=Lax", attributes only where set and valid.
std::string setCookieText(const HttpCookie& cookie);

// "Wed, 21 Oct 2026 07:28:00 GMT" and the older forms with dashes and two-digit years.
std::optional<std::chrono::system_clock::time_point> parseCookieDate(std::string_view text);

} // namespace ambertrove
