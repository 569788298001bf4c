/*
 * Extends the header's one-character folds to whole strings, and compares and trims text without
 * copying it.
 */
#include "ascii.hpp"

#include <algorithm>

namespace ambertrove {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiLower(c);
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = asciiUpper(c);
    }
    return out;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view asciiTrim(std::string_view text, std::string_view set) {
    // The result is a view into text, so it lives no longer than text does. With " ab ", first is
    // 1 and the last kept index 2, giving length 2.
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

} // namespace ambertrove
