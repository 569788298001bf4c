#pragma once
// Parses JSON text and writes it back in our normalised layout: members sorted by key (the last
// of repeated keys wins), numbers as doubles in their shortest form, strings with HTML-safe
// escapes, one member or element per line.
#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ambertrove {

// The formatted text, or the parser's message ("unexpected end of JSON input", or what is wrong
// with the line and column where it is). indent is the unit repeated once per nesting level;
// an empty unit keeps the line breaks. The text is taken by value because it is patched in
// place while parsing. Soon after stop is requested it gives up with the message "stopped".
std::expected<std::string, std::string> formatJson(std::string text, std::string_view indent,
                                                   std::stop_token stop = {});

// The same, handing the formatted text to out in pieces of about a megabyte instead of holding
// all of it; nothing reaches out when the text does not parse. Returns the formatted size. The
// text is only read (a text that needs patching is copied first), so it may be a file mapped
// into memory.
std::expected<std::size_t, std::string>
formatJsonTo(std::string_view text, std::string_view indent,
             const std::function<void(std::string_view)>& out, std::stop_token stop = {});

} // namespace ambertrove
