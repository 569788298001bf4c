#pragma once
#include "app.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

// Longest password "Generate" makes. Generation is linear, but a longer text is of no use as a
// password and would only tie up the window and memory.
inline constexpr std::int64_t kMaxPasswordLength = 1'000'000;

// A random password from the secure random source: length - digits - symbols letters (lower
// case, plus upper case unless noUpper), the digits and the symbols, in random order. A
// negative digit or symbol count adds none of that kind but still counts towards the letters.
std::expected<std::string, std::string> generatePassword(std::int64_t length, std::int64_t digits,
                                                         std::int64_t symbols, bool noUpper,
                                                         bool allowRepeat);

// The stand-in text whose entropy the page reports when generatePassword gives nothing. It is
// never shown; empty when it would be longer than kMaxPasswordLength.
std::string generateRandomString(std::int64_t length, std::int64_t digits, std::int64_t symbols);

// The text's length times the Shannon entropy of its own character frequencies, in bits.
double calcEntropy(std::string_view text);

// Whether text is a decimal integer with an optional sign and nothing around it.
bool isCountText(std::string_view text);
// The number in a count field: 0 when the text is not an integer, clamped to 64 bits.
std::int64_t parseCount(std::string_view text);

// The page of the password generator.
QWidget* passwordScreen(App& app, QMainWindow* window);

} // namespace ambertrove
