/*
 * Small text helpers that keep no state: URL parsing, paths from file locations, and character
 * escapes and digits.
 */
#include "utils.hpp"

#include "log.hpp"

#include <boost/url/parse.hpp>

namespace ambertrove {

std::optional<boost::urls::url> parseURL(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        AT_LOG_ERROR("Could not parse URL", parsed.error().message());
        return std::nullopt;
    }
    // The parse result only refers to the characters of text; building a url copies them, so the
    // returned value may outlive the argument.
    return boost::urls::url(*parsed);
}

std::string pathFromLocation(std::string_view location) {
    constexpr std::string_view scheme = "file://";
    if (location.size() > scheme.size() && location.starts_with(scheme)) {
        location.remove_prefix(scheme.size());
    }
    return std::string(location);
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view shortEscape(char32_t c) {
    switch (c) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\v':
        return "\\v";
    default:
        return {};
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace ambertrove
