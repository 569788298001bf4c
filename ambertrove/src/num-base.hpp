#pragma once
#include "app.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ambertrove {

// English words for n without hyphens or "and", each scale word followed by a comma:
// 1234 is "one thousand, two hundred thirty four".
std::string num2words(std::int64_t n);

// Only the digits of the base (letters in either case for 16), no sign, prefix or spaces, at
// most 2^64 - 1. Empty text is not a number here.
std::optional<std::uint64_t> parseInBase(const std::string& text, int base);
// Canonical digits: no leading zeros, lower-case letters, "0" for zero.
std::string toBaseDigits(std::uint64_t value, int base);

// The page's number fields, in its order; a "Words" field follows them.
struct BaseField {
    const char* Label;
    int Base;
};
inline constexpr BaseField baseFields[] = {
    {"Base 2 (Binary)", 2},
    {"Base 8 (Octal)", 8},
    {"Base 10 (Decimal)", 10},
    {"Base 16 (Hexadecimal)", 16},
};

// The page of the number base converter.
QWidget* baseScreen(App& app, QMainWindow* window);

} // namespace ambertrove
