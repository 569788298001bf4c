#include "text-position.hpp"

#include "text-utf8.hpp"

#include <fmt/format.h>

namespace ambertrove {

std::string textPlace(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t i = 0;
    while (i < offset && i < text.size()) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
            ++i;
            continue;
        }
        // Moves i past the whole character, so an offset inside a multi-byte character counts all
        // of it.
        decodeUtf8(text, i);
        ++column;
    }
    return fmt::format("line {}, column {}", line, column);
}

} // namespace ambertrove
