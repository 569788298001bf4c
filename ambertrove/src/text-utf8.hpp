#pragma once
// UTF-8 pieces shared by the text tools.
#include <string>
#include <string_view>

namespace ambertrove {

// What decodeUtf8 gives for a byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t invalidUtf8 = 0xFFFFFFFF;

// Decodes one code point at text[i] and advances i past it; a byte that does not start a valid
// sequence gives invalidUtf8 and advances i by one.
char32_t decodeUtf8(std::string_view text, std::size_t& i);

void appendUtf8(std::string& out, char32_t c);

// Simple (one code point to one code point) lower-case mapping.
char32_t lowerCodePoint(char32_t c);

// The text with every code point lower-cased by the simple (one to one) mapping; bytes that are
// not valid UTF-8 stay as they are.
std::string lowerText(std::string_view text);

} // namespace ambertrove
