#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace ambertrove {

// Parses a URL (RFC 3986 generic syntax); on failure logs why and returns nothing.
std::optional<boost::urls::url> parseURL(std::string_view text);

// File dialogs hand back a location; a leading "file://" (when more follows) is not part of
// the path.
std::string pathFromLocation(std::string_view location);

// The value of one hexadecimal digit, either case; -1 for any other character.
int hexValue(char c);

// The short backslash escape of a control character that has one ("\\n" for a line feed, as
// in C and Go string literals); empty for every other character.
std::string_view shortEscape(char32_t c);

} // namespace ambertrove
