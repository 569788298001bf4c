#pragma once
// Where in a text something went wrong, worded for a message.
#include <cstddef>
#include <string>
#include <string_view>

namespace ambertrove {

// "line L, column C" for a byte offset into UTF-8 text: both from 1, columns in characters.
std::string textPlace(std::string_view text, std::size_t offset);

} // namespace ambertrove
