#pragma once
// ASCII text helpers for protocol text (header names, cookie attributes, WHOIS answers): they
// fold only A-Z and a-z, whatever the user's locale says, and leave every other byte alone.
#include <string>
#include <string_view>

namespace ambertrove {

// The ASCII white space: space, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// Equal but for the case of ASCII letters.
bool asciiEqualFold(std::string_view a, std::string_view b);

// text without the characters of set at either end.
std::string_view asciiTrim(std::string_view text, std::string_view set = kAsciiSpace);

} // namespace ambertrove
