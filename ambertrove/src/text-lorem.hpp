#pragma once
#include "app.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ambertrove {

// The paragraph that placeholder text repeats (445 characters).
extern const std::string_view loremParagraph;

// The page never generates more characters than this.
inline constexpr long long loremLimit = 100000;

// The first count characters of the paragraph repeated end to end; empty for count <= 0.
std::string generateLoremChars(long long count);

// The length typed into the page: a decimal integer, white space around it allowed, limited to
// loremLimit. Nothing when it is not an integer or not positive.
std::optional<long long> loremLength(std::string_view text);

// The page of the lorem ipsum generator.
QWidget* loremScreen(App& app, QMainWindow* window);

} // namespace ambertrove
