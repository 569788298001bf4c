#pragma once
// Reading and writing the plain numbers that the number tools exchange with their entries.
#include <optional>
#include <string>
#include <string_view>

namespace ambertrove::numbers {

// A double in decimal notation with optional sign, fraction and exponent ("-1.5e3"), or the
// words for infinity and not-a-number; the whole text must be the number, without spaces, and
// within the range of a double.
std::optional<double> readDouble(std::string_view text);

// Fixed notation with exactly the given number of decimals, correctly rounded (an exact tie goes
// to the even digit); infinities are "+Inf" and "-Inf", not-a-number is "NaN".
std::string fixedText(double value, int decimals);

} // namespace ambertrove::numbers
