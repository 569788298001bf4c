#pragma once
#include "app.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

// Percent-encoding of UTF-8 bytes with upper-case hex digits. Both keep A-Z a-z 0-9 - _ . ~;
// the query form also escapes $ & + , / : ; = ? @ and writes a space as "+", the path-segment
// form keeps $ & + : = @ and writes a space as "%20".
std::string queryEscape(std::string_view text);
std::string pathEscape(std::string_view text);

// The bytes behind "%XX" escapes (hex digits in either case); the query form also turns "+"
// into a space. A "%" without two hex digits fails with "invalid URL escape " and the quoted
// "%" with up to two characters after it.
std::expected<std::string, std::string> queryUnescape(std::string_view text);
std::expected<std::string, std::string> pathUnescape(std::string_view text);

// The page of the URL encoder and decoder.
QWidget* urlScreen(App& app, QMainWindow* window);

} // namespace ambertrove
