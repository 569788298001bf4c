#pragma once
// Escaping text for string literals and markup of many languages, and reading the escapes back.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

enum class EscapeFormat {
    Json,
    C,
    Java,
    JavaScript,
    Python,
    Shell,     // a single-quoted word: 'it'\''s'
    ShellAnsi, // bash's $'...' word
    Csv,
    Xml,          // element text
    XmlAttribute, // attribute values
    Sql,
    Regex,
};

struct EscapeFormatInfo {
    EscapeFormat Format;
    const char* Name;  // on the command line
    const char* Label; // on the page
};

const std::vector<EscapeFormatInfo>& escapeFormats();
std::optional<EscapeFormat> escapeFormatByName(std::string_view name);

// The text as it is written inside the quotes of a string literal of the format (a shell word
// and a CSV field bring their quotes where they need them; XML gives entity references). Fails
// only for text that the format cannot hold (invalid UTF-8 where a format counts characters, a
// control character in XML), naming the place.
std::expected<std::string, std::string> escapeText(std::string_view text, EscapeFormat format);

// The text that the escaped form stands for. Every escape is read as the format defines it;
// one the format does not know, a lone backslash at the end, a surrogate that UTF-8 cannot hold
// or an unclosed quote fails with a message naming its line and column.
std::expected<std::string, std::string> unescapeText(std::string_view text, EscapeFormat format);

} // namespace ambertrove
