#pragma once
#include "app.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

// Standard Base64 alphabet (A-Z a-z 0-9 + /) without padding: "=" is never written.
std::string base64Encode(std::string_view data);

// The bytes of standard Base64, unpadded or padded. Line breaks (CR, LF) are skipped anywhere and
// leftover low bits of a final partial group are ignored; padding ("=" after a final group of
// three, "==" after one of two) may only end the text. Any other character outside the
// alphabet, "=" elsewhere, or a final group of one character fails with "illegal base64 data at
// input byte N" (N the zero-based offset of the offending character).
std::expected<std::string, std::string> base64Decode(std::string_view text);

// The text cut into pieces of width bytes (the last may be shorter) joined by line feeds, with
// none at the end.
std::string breakLines(std::string_view text, std::size_t width);

// The same as breakLines(base64Encode(data), width) in one pass.
std::string base64EncodeLines(std::string_view data, std::size_t width);

// What the page shows for one input: the output text and the lengths for the label.
struct Base64View {
    std::string Output;
    std::size_t InputLength = 0;
    std::size_t OutputLength = 0;
};

// Encoding gives 40-character lines and counts the encoded length before the line breaks;
// decoding shows the bytes or the decoder's message (with an output length of 0).
Base64View base64Convert(std::string_view input, bool encode);

// The page of the Base64 encoder and decoder.
QWidget* base64Screen(App& app, QMainWindow* window);

} // namespace ambertrove
