#include "num-numbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace ambertrove::numbers {

std::optional<double> readDouble(std::string_view text) {
    // from_chars takes "-" but not "+"; a second sign after the "+" stays an error.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // Text beyond the range of a double (1e400) counts as not a number.
    if (ec != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string fixedText(double value, int decimals) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    return fmt::format("{:.{}f}", value, decimals);
}

} // namespace ambertrove::numbers
