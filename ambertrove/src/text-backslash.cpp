/*
 * Turns plain text into the escaped form of a chosen syntax and back, giving either the result or
 * a message that says what was refused and where. escapeText and unescapeText choose the routine.
 * Most escapers hand callbacks to eachChar, which decodes the UTF-8 and runs the loop; the string
 * readers of the programming languages share eachEscape, and the other readers loop by themselves.
 * Positions are byte offsets into the input, and a reader leaves its index just past what it
 * consumed, so the same offsets serve parsing and error places.
 */
#include "text-backslash.hpp"

#include "text-position.hpp"
#include "text-utf8.hpp"
#include "utils.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace ambertrove {
namespace {

using Result = std::expected<std::string, std::string>;

bool isOctal(char c) { return c >= '0' && c <= '7'; }
// Covers both halves of the UTF-16 range, high D800 to DBFF and low DC00 to DFFF; neither is a
// character by itself.
bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Returns an unexpected, which converts directly to a Result. The callbacks that return an
// optional message take its error() instead.
std::unexpected<std::string> failAt(std::string_view text, std::size_t at, std::string_view what) {
    return std::unexpected(fmt::format("{} at {}", what, textPlace(text, at)));
}

// The escape sequence starting at `at` as it is shown in a message: the backslash and the
// character after it.
std::string escapeShown(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    // Decoding moves end past the whole character, so a message about "\é" doesn't cut é between
    // its two bytes.
    if (end < text.size()) {
        decodeUtf8(text, end);
    }
    return std::string(text.substr(at, end - at));
}

// Tells a backslash with nothing after it from one followed by something the format doesn't know,
// because escapeShown would have no second character to show in the first case.
std::unexpected<std::string> invalidEscape(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) {
        return failAt(text, at, "lone backslash at the end of the text");
    }
    return failAt(text, at, fmt::format("invalid escape \"{}\"", escapeShown(text, at)));
}

std::unexpected<std::string> invalidUtf8At(std::string_view text, std::size_t at) {
    // The cast to unsigned char makes byte FF print as ff even where char is signed.
    return failAt(text, at,
                  fmt::format("byte 0x{:02x} is not UTF-8", static_cast<unsigned char>(text[at])));
}

// Reads between min and max hex digits at text[i]; advances i past them.
std::optional<std::uint32_t> readHex(std::string_view text, std::size_t& i, std::size_t min,
                                     std::size_t max) {
    // On too few digits i stays where it was, so the caller's error can still use it. With min and
    // max both 4, "00e91" gives E9 and leaves the "1" as text. Callers ask for at most 8 digits,
    // which just fill the 32 bits of v.
    std::uint32_t v = 0;
    std::size_t n = 0;
    while (n < max && i + n < text.size() && hexValue(text[i + n]) >= 0) {
        v = v * 16 + static_cast<std::uint32_t>(hexValue(text[i + n]));
        ++n;
    }
    if (n < min) {
        return std::nullopt;
    }
    i += n;
    return v;
}

// A code point from an escape goes into UTF-8 text; surrogates and values past U+10FFFF can't.
bool appendCodePoint(std::string& out, std::uint32_t cp) {
    // Nothing is appended on refusal, so the caller can still build its error from the input.
    if (cp > 0x10FFFF || isSurrogate(cp)) {
        return false;
    }
    appendUtf8(out, cp);
    return true;
}

// \uXXXX escapes of UTF-16 (JSON, Java, JavaScript): a high surrogate must be followed by an
// escaped low one; the pair is one character. `at` is the backslash, i is past "XXXX".
std::optional<std::string> joinSurrogates(std::string_view text, std::size_t at, std::size_t& i,
                                          std::uint32_t unit, std::string& out,
                                          bool manyU = false) {
    // A low half can't come first, so it is refused before looking ahead. The function returns a
    // message on failure and nothing on success.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return fmt::format("lone surrogate \"{}\" at {}", text.substr(at, i - at),
                           textPlace(text, at));
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // j looks ahead on its own, and i moves only when the pair is complete.
        std::size_t j = i;
        if (j + 1 < text.size() && text[j] == '\\' && text[j + 1] == 'u') {
            j += 2;
            // Java allows several u's in one escape, so the second half may have them as well.
            while (manyU && j < text.size() && text[j] == 'u') {
                ++j;
            }
            const auto low = readHex(text, j, 4, 4);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // Each half carries ten bits. For D83D and DE00 that is 10000 + (3D << 10) + 200 =
                // 10000 + F400 + 200 = 1F600, all in hex.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00));
                i = j;
                return std::nullopt;
            }
        }
        return fmt::format("lone surrogate \"{}\" at {}", text.substr(at, i - at),
                           textPlace(text, at));
    }
    // Any other unit is a character of its own.
    appendUtf8(out, unit);
    return std::nullopt;
}

// Walks UTF-8 text one character at a time. onChar(c, begin, end) appends the character's
// escaped form; invalid bytes go to onInvalid(byte, at), which may refuse them.
template <typename OnChar, typename OnInvalid>
Result eachChar(std::string_view text, OnChar onChar, OnInvalid onInvalid) {
    std::string out;
    // Leaves room for a modest number of escapes; the string still grows if there are more.
    out.reserve(text.size() + text.size() / 8 + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t begin = i;
        // decodeUtf8 moves i, and the loop counts on that for an invalid byte too, since the
        // continue below doesn't advance.
        const char32_t c = decodeUtf8(text, i);
        if (c == invalidUtf8) {
            // An empty return means the callback has dealt with the byte itself and the walk goes
            // on; a message ends it and the output so far is dropped.
            if (auto refused = onInvalid(out, static_cast<unsigned char>(text[begin]), begin)) {
                return std::unexpected(*refused);
            }
            continue;
        }
        onChar(out, c, text.substr(begin, i - begin));
    }
    return out;
}

// Makes the onInvalid callback for formats that have no way to write a stray byte. It keeps a view
// of the text, so it must not outlive the call that made it.
auto refuseInvalid(std::string_view text) {
    return [text](std::string&, unsigned char, std::size_t at) -> std::optional<std::string> {
        return invalidUtf8At(text, at).error();
    };
}

// ---- escaping ----

Result escapeJson(std::string_view text) {
    return eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '\t':
                out += "\\t";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += raw;
                }
            }
        },
        refuseInvalid(text));
}

// The one-letter escapes C, Java, JavaScript, Python and bash share.
const char* commonEscape(char32_t c) {
    switch (c) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

// Accepts any bytes: what isn't UTF-8 is written as an octal escape, so this escaper never refuses
// its input.
Result escapeC(std::string_view text) {
    // Three octal digits are never taken together with a digit that follows, as \x would be.
    const auto octal = [](std::string& out, unsigned v) { out += fmt::format("\\{:03o}", v); };
    return eachChar(
        text,
        [&](std::string& out, char32_t c, std::string_view raw) {
            if (const char* e = commonEscape(c)) {
                out += e;
                return;
            }
            switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\a':
                out += "\\a";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\v':
                out += "\\v";
                return;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // U+0001 followed by the digit 2 becomes \0012, which reads back as \001 and
                    // then 2.
                    octal(out, static_cast<unsigned>(c));
                } else {
                    out += raw;
                }
            }
        },
        [&](std::string& out, unsigned char b, std::size_t) -> std::optional<std::string> {
            // A stray byte FF becomes \377, the same byte when C reads it.
            octal(out, b);
            return std::nullopt;
        });
}

Result escapeJava(std::string_view text) {
    return eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            if (const char* e = commonEscape(c)) {
                out += e;
                return;
            }
            switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\'':
                out += "\\'";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += raw;
                }
            }
        },
        refuseInvalid(text));
}

// Escapes the backtick along with both quotes, since all three can delimit a JavaScript string.
Result escapeJavaScript(std::string_view text) {
    return eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            if (const char* e = commonEscape(c)) {
                out += e;
                return;
            }
            switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\'':
                out += "\\'";
                return;
            case '`':
                out += "\\`";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\v':
                out += "\\v";
                return;
            // These two are line terminators in JavaScript, and older engines refuse them raw
            // inside a quoted string.
            case 0x2028:
                out += "\\u2028";
                return;
            case 0x2029:
                out += "\\u2029";
                return;
            default:
                if (c < 0x20 || c == 0x7f) {
                    // JavaScript reads exactly two digits after \x, so a digit that follows in the
                    // text isn't taken in.
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
                } else {
                    out += raw;
                }
            }
        },
        refuseInvalid(text));
}

Result escapePython(std::string_view text) {
    return eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            if (const char* e = commonEscape(c)) {
                out += e;
                return;
            }
            if (c == '"' || c == '\'') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            } else {
                out += raw;
            }
        },
        refuseInvalid(text));
}

// Nothing is special inside single quotes except the quote that ends them, so the text can be
// copied byte by byte, valid UTF-8 or not.
std::string escapeShellQuoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// Like escapeC it can write any byte, but in hex: bash takes at most two digits after \x, so a hex
// digit that follows stays text.
Result escapeShellAnsi(std::string_view text) {
    auto body = eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            if (const char* e = commonEscape(c)) {
                out += e;
                return;
            }
            switch (c) {
            case '\'':
                out += "\\'";
                return;
            case '\a':
                out += "\\a";
                return;
            case '\b':
                out += "\\b";
                return;
            case 0x1b:
                out += "\\e";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\v':
                out += "\\v";
                return;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
                } else {
                    out += raw;
                }
            }
        },
        [](std::string& out, unsigned char b, std::size_t) -> std::optional<std::string> {
            out += fmt::format("\\x{:02x}", b);
            return std::nullopt;
        });
    // The result can be dereferenced without a test because the invalid-byte callback above never
    // refuses. The $'...' around the body is what makes bash read the escapes.
    return "$'" + *body + "'";
}

std::string escapeCsv(std::string_view text) {
    // Quotes are added when the field holds a separator, a quote or a line break, or has a space
    // at either end that a reader might trim. Other fields, the empty one included, come back
    // unchanged.
    const bool quote = text.find_first_of(",\"\r\n") != text.npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            // A quote inside the field is doubled: a"b becomes "a""b".
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

Result escapeXml(std::string_view text, bool attribute) {
    // The character callback has no way to stop the walk, so it notes the first refusal here and
    // the result is thrown away afterwards.
    std::optional<std::string> refused;
    auto out = eachChar(
        text,
        [&](std::string& o, char32_t c, std::string_view raw) {
            switch (c) {
            case '&':
                o += "&amp;";
                return;
            case '<':
                o += "&lt;";
                return;
            case '>':
                o += "&gt;";
                return;
            default:
                break;
            }
            // An XML parser turns raw tabs and line breaks in an attribute value into spaces, so
            // they are written as references; both quotes are escaped so that either can delimit
            // the value.
            if (attribute) {
                switch (c) {
                case '"':
                    o += "&quot;";
                    return;
                case '\'':
                    o += "&apos;";
                    return;
                case '\t':
                    o += "&#9;";
                    return;
                case '\n':
                    o += "&#10;";
                    return;
                case '\r':
                    o += "&#13;";
                    return;
                default:
                    break;
                }
            } else if (c == '\r') {
                // A parser turns a raw CR into a line feed.
                o += "&#13;";
                return;
            }
            // Carriage return isn't listed because both branches above have already returned for
            // it. XML 1.0 forbids the other controls below U+0020, even as references.
            const bool allowed =
                c == '\t' || c == '\n' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
            if (!allowed && !refused) {
                // raw is a view into text, so the difference of the two pointers is the byte
                // offset for the message.
                const std::size_t at = static_cast<std::size_t>(raw.data() - text.data());
                refused = fmt::format("U+{:04X} cannot be written in XML at {}",
                                      static_cast<unsigned>(c), textPlace(text, at));
            }
            o += raw;
        },
        refuseInvalid(text));
    if (refused) {
        return std::unexpected(*refused);
    }
    return out;
}

// Doubles single quotes and leaves everything else alone, backslashes included. The quotes around
// the literal are not added, unlike in escapeShellQuoted.
std::string escapeSql(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    return out;
}

// Shared by both directions. The slash is here because it ends a /.../ literal; unescapeRegex
// still lets a bare slash, ] and } through.
bool isRegexMeta(char32_t c) {
    switch (c) {
    case '\\':
    case '^':
    case '$':
    case '.':
    case '|':
    case '?':
    case '*':
    case '+':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
        return true;
    default:
        return false;
    }
}

Result escapeRegex(std::string_view text) {
    return eachChar(
        text,
        [](std::string& out, char32_t c, std::string_view raw) {
            // This test comes first and also takes the backslash, so commonEscape is left with
            // line feed, carriage return and tab. The cast to char is exact, as every operator is
            // ASCII.
            if (isRegexMeta(c)) {
                out += '\\';
                out += static_cast<char>(c);
            } else if (const char* e = commonEscape(c)) {
                out += e;
            } else if (c == '\f') {
                out += "\\f";
            } else if (c == '\v') {
                out += "\\v";
            } else if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            } else {
                out += raw;
            }
        },
        refuseInvalid(text));
}

// ---- unescaping ----

// Copies the text up to each backslash, where escape(at, i, out) reads one escape: at is the
// backslash, i starts after it and is left past the escape; it returns an error to stop.
template <typename Escape> Result eachEscape(std::string_view text, Escape escape) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t slash = text.find('\\', i);
        if (slash == text.npos) {
            out.append(text.substr(i));
            break;
        }
        // Text between escapes is copied without checks, so each format's rules apply from a
        // backslash on.
        out.append(text.substr(i, slash - i));
        // Because a trailing backslash stops here, the callback may read text[i] without testing
        // the length.
        if (slash + 1 >= text.size()) {
            return invalidEscape(text, slash);
        }
        i = slash + 1;
        if (auto error = escape(slash, i, out)) {
            return std::unexpected(*error);
        }
    }
    return out;
}

using EscapeError = std::optional<std::string>;

// The result reads the other way round from a plain success flag: nothing means a pair matched and
// was appended, a value means none did. Callers use it as a test and supply their own message.
// With the pair "n" and line feed, the letter n appends a line feed.
EscapeError simpleEscape(char c, std::string& out, std::string_view letters) {
    // letters: pairs of (escape letter, character).
    for (std::size_t k = 0; k + 1 < letters.size(); k += 2) {
        if (letters[k] == c) {
            out += letters[k + 1];
            return std::nullopt;
        }
    }
    return std::string{};
}

Result unescapeJson(std::string_view text) {
    return eachEscape(text, [&](std::size_t at, std::size_t& i, std::string& out) -> EscapeError {
        const char c = text[i++];
        if (c == 'u') {
            // Exactly four digits are needed, and a high half then makes joinSurrogates read on
            // into the next escape.
            const auto unit = readHex(text, i, 4, 4);
            if (!unit) {
                return invalidEscape(text, at).error();
            }
            return joinSurrogates(text, at, i, *unit, out);
        }
        if (simpleEscape(c, out, "\"\"\\\\//b\bf\fn\nr\rt\t")) {
            return invalidEscape(text, at).error();
        }
        return std::nullopt;
    });
}

Result unescapeC(std::string_view text) {
    return eachEscape(text, [&](std::size_t at, std::size_t& i, std::string& out) -> EscapeError {
        const char c = text[i];
        if (isOctal(c)) {
            std::uint32_t v = 0;
            // Takes one to three digits: \101 is 1 * 64 + 0 * 8 + 1 = 65, the letter A.
            for (int n = 0; n < 3 && i < text.size() && isOctal(text[i]); ++n, ++i) {
                v = v * 8 + static_cast<std::uint32_t>(text[i] - '0');
            }
            // Three digits reach 777, which is 511, so \400 and above don't fit a byte.
            if (v > 0xFF) {
                return failAt(text, at,
                              fmt::format("octal escape \"{}\" is out of range",
                                          text.substr(at, i - at)))
                    .error();
            }
            out += static_cast<char>(v);
            return std::nullopt;
        }
        // The octal branch needed i on its first digit; the other forms start after the letter.
        ++i;
        if (c == 'x') {
            std::size_t j = i;
            std::uint32_t v = 0;
            // C sets no limit on the digits after \x, so \x41B is the one value 41B and is
            // refused, not read as A and then B.
            while (j < text.size() && hexValue(text[j]) >= 0) {
                // The cap keeps a long run of digits from wrapping round to a small value: once v
                // has passed FF, further digits can't bring it back.
                v = std::min<std::uint32_t>(v * 16 + static_cast<std::uint32_t>(hexValue(text[j])),
                                            0x10000);
                ++j;
            }
            if (j == i) {
                return invalidEscape(text, at).error();
            }
            if (v > 0xFF) {
                return failAt(text, at,
                              fmt::format("hex escape \"{}\" is out of range",
                                          text.substr(at, j - at)))
                    .error();
            }
            i = j;
            out += static_cast<char>(v);
            return std::nullopt;
        }
        if (c == 'u' || c == 'U') {
            const std::size_t digits = c == 'u' ? 4 : 8;
            const auto cp = readHex(text, i, digits, digits);
            if (!cp) {
                return invalidEscape(text, at).error();
            }
            if (!appendCodePoint(out, *cp)) {
                return failAt(text, at,
                              fmt::format("\"{}\" is not a character", text.substr(at, i - at)))
                    .error();
            }
            return std::nullopt;
        }
        if (simpleEscape(c, out, "a\ab\bf\fn\nr\rt\tv\v\\\\''\"\"??")) {
            return invalidEscape(text, at).error();
        }
        return std::nullopt;
    });
}

// Every numeric escape stands for a UTF-16 unit here and is written as UTF-8, so \351 is U+00E9
// and takes two bytes.
Result unescapeJava(std::string_view text) {
    return eachEscape(text, [&](std::size_t at, std::size_t& i, std::string& out) -> EscapeError {
        const char c = text[i];
        if (isOctal(c)) {
            // \0 to \377: three digits only when the first is 0..3.
            const std::size_t most = c <= '3' ? 3 : 2;
            std::uint32_t v = 0;
            for (std::size_t n = 0; n < most && i < text.size() && isOctal(text[i]); ++n, ++i) {
                v = v * 8 + static_cast<std::uint32_t>(text[i] - '0');
            }
            appendUtf8(out, v);
            return std::nullopt;
        }
        ++i;
        if (c == 'u') {
            while (i < text.size() && text[i] == 'u') {
                ++i;
            }
            const auto unit = readHex(text, i, 4, 4);
            if (!unit) {
                return invalidEscape(text, at).error();
            }
            // The last argument lets the second half of a pair have repeated u's too.
            return joinSurrogates(text, at, i, *unit, out, true);
        }
        if (simpleEscape(c, out, "b\bt\tn\nf\fr\rs \"\"''\\\\")) {
            return invalidEscape(text, at).error();
        }
        return std::nullopt;
    });
}

// Needs i inside the text. On success length is the number of bytes to skip; it isn't set
// otherwise.
bool isLineTerminatorAt(std::string_view text, std::size_t i, std::size_t& length) {
    if (text[i] == '\n') {
        length = 1;
        return true;
    }
    if (text[i] == '\r') {
        // CR LF is a single line end, so both bytes go together.
        length = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        return true;
    }
    if (text.substr(i).starts_with("\u2028") || text.substr(i).starts_with("\u2029")) {
        // Both characters take three bytes in UTF-8.
        length = 3;
        return true;
    }
    return false;
}

Result unescapeJavaScript(std::string_view text) {
    return eachEscape(text, [&](std::size_t at, std::size_t& i, std::string& out) -> EscapeError {
        std::size_t lineEnd = 0;
        if (isLineTerminatorAt(text, i, lineEnd)) {
            // A line continuation stands for nothing.
            i += lineEnd;
            return std::nullopt;
        }
        const char c = text[i++];
        // \0 is the null character unless a digit follows. \01 falls through to the refusal below,
        // as do \1 to \9.
        if (c == '0' && !(i < text.size() && text[i] >= '0' && text[i] <= '9')) {
            out += '\0';
            return std::nullopt;
        }
        if (c >= '0' && c <= '9') {
            return failAt(text, at,
                          fmt::format("octal escape \"{}\" is not allowed in strict mode",
                                      escapeShown(text, at)))
                .error();
        }
        if (c == 'x') {
            const auto v = readHex(text, i, 2, 2);
            if (!v) {
                return invalidEscape(text, at).error();
            }
            // Two digits give at most U+00FF, which is a code point and not a byte: \xe9 becomes é
            // in UTF-8.
            appendUtf8(out, *v);
            return std::nullopt;
        }
        if (c == 'u') {
            if (i < text.size() && text[i] == '{') {
                // j runs ahead until the closing brace is found. Leading zeros are allowed within
                // the limit of eight digits, and appendCodePoint then tests the value.
                std::size_t j = i + 1;
                const auto cp = readHex(text, j, 1, 8);
                if (!cp || j >= text.size() || text[j] != '}') {
                    return invalidEscape(text, at).error();
                }
                i = j + 1;
                if (!appendCodePoint(out, *cp)) {
                    return failAt(text, at,
                                  fmt::format("\"{}\" is not a character", text.substr(at, i - at)))
                        .error();
                }
                return std::nullopt;
            }
            const auto unit = readHex(text, i, 4, 4);
            if (!unit) {
                return invalidEscape(text, at).error();
            }
            return joinSurrogates(text, at, i, *unit, out);
        }
        // Nothing returned means that a letter matched, hence the negation. Quotes, the backtick
        // and the backslash aren't in the list because they stand for themselves below.
        if (!simpleEscape(c, out, "b\bf\fn\nr\rt\tv\v")) {
            return std::nullopt;
        }
        // Any other character stands for itself.
        --i;
        const std::size_t begin = i;
        if (decodeUtf8(text, i) == invalidUtf8) {
            return invalidUtf8At(text, begin).error();
        }
        out.append(text.substr(begin, i - begin));
        return std::nullopt;
    });
}

Result unescapePython(std::string_view text) {
    return eachEscape(text, [&](std::size_t at, std::size_t& i, std::string& out) -> EscapeError {
        const char c = text[i];
        // A backslash before a line feed joins the two lines, so neither is written.
        if (c == '\n') {
            ++i;
            return std::nullopt;
        }
        if (isOctal(c)) {
            std::uint32_t v = 0;
            for (int n = 0; n < 3 && i < text.size() && isOctal(text[i]); ++n, ++i) {
                v = v * 8 + static_cast<std::uint32_t>(text[i] - '0');
            }
            if (v > 0xFF) {
                return failAt(text, at,
                              fmt::format("octal escape \"{}\" is out of range",
                                          text.substr(at, i - at)))
                    .error();
            }
            // Read as a str and not as bytes, so \351 is U+00E9 and is encoded as UTF-8.
            appendUtf8(out, v);
            return std::nullopt;
        }
        ++i;
        if (c == 'x' || c == 'u' || c == 'U') {
            // Each letter demands its exact count of digits, so \x4 is refused.
            const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            const auto cp = readHex(text, i, digits, digits);
            if (!cp) {
                return failAt(text, at, fmt::format("\"\\{}\" needs {} hex digits", c, digits))
                    .error();
            }
            if (!appendCodePoint(out, *cp)) {
                return failAt(text, at,
                              fmt::format("\"{}\" cannot stand in UTF-8 text",
                                          text.substr(at, i - at)))
                    .error();
            }
            return std::nullopt;
        }
        if (c == 'N') {
            return failAt(text, at, "named escapes (\\N{...}) are not supported").error();
        }
        // Letters outside this list are refused instead of being kept with their backslash.
        if (simpleEscape(c, out, "\\\\''\"\"a\ab\bf\fn\nr\rt\tv\v")) {
            return invalidEscape(text, at).error();
        }
        return std::nullopt;
    });
}

// bash's $'...' body up to its closing quote; i is past the opening quote.
EscapeError readAnsiQuoted(std::string_view text, std::size_t open, std::size_t& i,
                           std::string& out) {
    while (true) {
        if (i >= text.size()) {
            // The opening quote is reported, since the end of the text would say little about
            // where the mistake is.
            return failAt(text, open, "unclosed $' quote").error();
        }
        const char c = text[i];
        // An escaped quote doesn't get here, because the escape code below consumes both of its
        // characters.
        if (c == '\'') {
            ++i;
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (i + 1 >= text.size()) {
            return failAt(text, open, "unclosed $' quote").error();
        }
        const char e = text[i + 1];
        i += 2;
        if (isOctal(e)) {
            // The first digit is already behind i, so the loop counts from 1 to reach three in
            // all.
            std::uint32_t v = static_cast<std::uint32_t>(e - '0');
            for (int n = 1; n < 3 && i < text.size() && isOctal(text[i]); ++n, ++i) {
                v = v * 8 + static_cast<std::uint32_t>(text[i] - '0');
            }
            // bash keeps the low eight bits: \777 is 511 and gives the byte 255.
            out += static_cast<char>(v & 0xFF);
            continue;
        }
        if (e == 'x' || e == 'u' || e == 'U') {
            const std::size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            // One digit is enough here, unlike in the other languages, so \x4 is the byte 4.
            const auto v = readHex(text, i, 1, most);
            if (!v) {
                return invalidEscape(text, at).error();
            }
            if (e == 'x') {
                out += static_cast<char>(*v);
            } else if (!appendCodePoint(out, *v)) {
                return failAt(text, at,
                              fmt::format("\"{}\" is not a character", text.substr(at, i - at)))
                    .error();
            }
            continue;
        }
        if (e == 'c' && i < text.size()) {
            // Keeps the low five bits, as the Control key does: \cA is 41 & 1F = 1 in hex.
            out += static_cast<char>(text[i++] & 0x1F);
            continue;
        }
        if (e == 'e' || e == 'E') {
            out += '\x1b';
            continue;
        }
        if (simpleEscape(e, out, "a\ab\bf\fn\nr\rt\tv\v\\\\''\"\"??")) {
            return invalidEscape(text, at).error();
        }
    }
}

// A shell word: unquoted characters, '...', $'...' and "..." parts, as the shell reads them.
// Expansions are not made: an unquoted or double-quoted $ or ` is refused, and so is anything
// that would end the word.
Result unescapeShell(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    const auto refuse = [&](std::size_t at, std::string_view what) {
        return failAt(text, at, what);
    };
    // Each turn reads one part and appends it, so neighbouring parts join into one word: 'it'\''s'
    // gives it, then a quote, then s.
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'') {
            // A backslash means nothing in single quotes, so the very next quote ends the part. An
            // empty '' appends nothing.
            const std::size_t close = text.find('\'', i + 1);
            if (close == text.npos) {
                return refuse(i, "unclosed ' quote");
            }
            out.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
            const std::size_t open = i;
            i += 2;
            if (auto error = readAnsiQuoted(text, open, i, out)) {
                return std::unexpected(*error);
            }
        } else if (c == '"') {
            const std::size_t open = i++;
            while (true) {
                if (i >= text.size()) {
                    return refuse(open, "unclosed \" quote");
                }
                const char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '$' || d == '`') {
                    return refuse(i, fmt::format("expansion \"{}\" is not made here", d));
                }
                // Inside double quotes a backslash escapes just these five characters; before
                // others it stays, so "\n" gives a backslash and an n.
                if (d == '\\' && i + 1 < text.size() &&
                    std::string_view("$`\"\\\n").find(text[i + 1]) != std::string_view::npos) {
                    // A backslash before a line feed removes both.
                    if (text[i + 1] != '\n') {
                        out += text[i + 1];
                    }
                    i += 2;
                    continue;
                }
                out += d;
                ++i;
            }
        } else if (c == '\\') {
            if (i + 1 >= text.size()) {
                return invalidEscape(text, i);
            }
            if (text[i + 1] != '\n') {
                // Copies one byte. If it begins a longer UTF-8 character, the rest follows through
                // the last branch and the character stays whole.
                out += text[i + 1];
            }
            i += 2;
        } else if (std::string_view(" \t\n;&|<>()$`").find(c) != std::string_view::npos) {
            return refuse(i, fmt::format("unquoted \"{}\" ends or changes a shell word",
                                         c == '\n' ? std::string("\\n") : std::string(1, c)));
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Reads a single field. Without a quote at the start the text is copied as it is, commas and line
// breaks included, and a quote further on is an error.
Result unescapeCsv(std::string_view text) {
    if (text.empty() || text.front() != '"') {
        const std::size_t quote = text.find('"');
        if (quote != text.npos) {
            return failAt(text, quote, "a quote inside an unquoted field");
        }
        return std::string(text);
    }
    std::string out;
    std::size_t i = 1;
    while (true) {
        // For "a""b" the first quote found is doubled, so a and one quote are written and reading
        // resumes at b; the next quote is the last character and ends the field with a"b.
        const std::size_t quote = text.find('"', i);
        if (quote == text.npos) {
            return failAt(text, 0, "unclosed quoted field");
        }
        out.append(text.substr(i, quote - i));
        if (quote + 1 < text.size() && text[quote + 1] == '"') {
            out += '"';
            i = quote + 2;
            continue;
        }
        // The closing quote must be the last character; even a space after it is refused.
        if (quote + 1 != text.size()) {
            return failAt(text, quote + 1, "text after the closing quote");
        }
        return out;
    }
}

// Named character references: XML's five and the HTML names met most in text.
constexpr std::pair<std::string_view, char32_t> entities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},
    {"apos", '\''},     {"nbsp", 0xA0},     {"iexcl", 0xA1},    {"cent", 0xA2},
    {"pound", 0xA3},    {"curren", 0xA4},   {"yen", 0xA5},      {"brvbar", 0xA6},
    {"sect", 0xA7},     {"uml", 0xA8},      {"copy", 0xA9},     {"ordf", 0xAA},
    {"laquo", 0xAB},    {"not", 0xAC},      {"shy", 0xAD},      {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},      {"plusmn", 0xB1},   {"sup2", 0xB2},
    {"sup3", 0xB3},     {"acute", 0xB4},    {"micro", 0xB5},    {"para", 0xB6},
    {"middot", 0xB7},   {"cedil", 0xB8},    {"sup1", 0xB9},     {"ordm", 0xBA},
    {"raquo", 0xBB},    {"frac14", 0xBC},   {"frac12", 0xBD},   {"frac34", 0xBE},
    {"iquest", 0xBF},   {"times", 0xD7},    {"divide", 0xF7},   {"szlig", 0xDF},
    {"euro", 0x20AC},   {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},
    {"rsquo", 0x2019},  {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},
    {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032},  {"lsaquo", 0x2039},
    {"rsaquo", 0x203A}, {"trade", 0x2122},  {"larr", 0x2190},   {"uarr", 0x2191},
    {"rarr", 0x2192},   {"darr", 0x2193},   {"harr", 0x2194},   {"minus", 0x2212},
    {"le", 0x2264},     {"ge", 0x2265},     {"ne", 0x2260},     {"infin", 0x221E},
    {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
};

// Serves element text and attributes alike. A bare & is an error, not a literal character.
Result unescapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == text.npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t semi = text.find(';', amp + 1);
        // The semicolon must come within 33 bytes of the &, which allows names of up to 32 bytes.
        // Otherwise a stray & would pair with a semicolon far away and give a confusing message.
        const std::size_t limit = std::min<std::size_t>(text.size(), amp + 34);
        if (semi == text.npos || semi >= limit) {
            return failAt(text, amp, "\"&\" does not begin a character reference");
        }
        const std::string_view name = text.substr(amp + 1, semi - amp - 1);
        i = semi + 1;
        if (name.starts_with('#')) {
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t v = 0;
            // Eight digits at most keep v within 32 bits, in hex as well as in decimal, so a long
            // number can't wrap round to a valid one.
            bool ok = !digits.empty() && digits.size() <= 8;
            for (const char d : digits) {
                const int value = hex ? hexValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                if (value < 0) {
                    ok = false;
                    break;
                }
                // For &#233; v goes 2, 23, 233, which is é, the same as &#xE9;.
                v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
            }
            // The order matters: appendCodePoint writes to out, so it runs only when the digits
            // are good and the value isn't zero.
            if (!ok || v == 0 || !appendCodePoint(out, v)) {
                return failAt(text, amp,
                              fmt::format("\"&{};\" is not a character reference", name));
            }
            continue;
        }
        bool found = false;
        for (const auto& [entity, cp] : entities) {
            // Names are case-sensitive: dagger and Dagger are different characters.
            if (entity == name) {
                appendUtf8(out, cp);
                found = true;
                break;
            }
        }
        if (!found) {
            return failAt(text, amp, fmt::format("unknown entity \"&{};\"", name));
        }
    }
    return out;
}

// Expects the inside of the literal without its surrounding quotes, since a single quote that
// isn't doubled is an error.
Result unescapeSql(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 >= text.size() || text[i + 1] != '\'') {
                return failAt(text, i, "a single quote must be doubled");
            }
            // Skips the first quote of the pair and lets the line below copy the second, so it''s
            // becomes it's.
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Turns a pattern that matches one fixed text into that text. Whatever would make it match more
// than that, such as a bare dot or \d, is refused.
Result unescapeRegex(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\\') {
            if (c != '/' && c != ']' && c != '}' && isRegexMeta(static_cast<unsigned char>(c))) {
                return failAt(
                    text, i,
                    fmt::format("\"{}\" is a pattern operator, not a literal character", c));
            }
            out += c;
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (i + 1 >= text.size()) {
            return invalidEscape(text, at);
        }
        const char e = text[i + 1];
        i += 2;
        if (e == 'x' || e == 'u') {
            if (i < text.size() && text[i] == '{') {
                std::size_t j = i + 1;
                const auto cp = readHex(text, j, 1, 8);
                if (!cp || j >= text.size() || text[j] != '}') {
                    return invalidEscape(text, at);
                }
                i = j + 1;
                if (!appendCodePoint(out, *cp)) {
                    return failAt(
                        text, at,
                        fmt::format("\"{}\" is not a character", text.substr(at, i - at)));
                }
                continue;
            }
            const std::size_t digits = e == 'x' ? 2 : 4;
            const auto v = readHex(text, i, digits, digits);
            if (!v) {
                return invalidEscape(text, at);
            }
            if (e == 'x') {
                appendUtf8(out, *v);
            } else if (auto error = joinSurrogates(text, at, i, *v, out)) {
                return std::unexpected(*error);
            }
            continue;
        }
        // \0 before another digit goes on to the refusal below, together with references such as
        // \1.
        if (e == '0' && !(i < text.size() && text[i] >= '0' && text[i] <= '9')) {
            out += '\0';
            continue;
        }
        if (!simpleEscape(e, out, "n\nr\rt\tf\fv\v")) {
            continue;
        }
        // isalnum needs an unsigned char value, as a negative char is undefined for it.
        const auto u = static_cast<unsigned char>(e);
        // Escaped ASCII punctuation stands for itself, so \. gives a dot.
        if (u < 0x80 && !std::isalnum(u) && u > 0x20) {
            out += e;
            continue;
        }
        if (std::isalnum(u)) {
            return failAt(text, at,
                          fmt::format("\"\\{}\" is a class, anchor or reference, not a literal "
                                      "character",
                                      e));
        }
        // Reached for an escaped space or control and, in the default C locale, for the first byte
        // of a non-ASCII character.
        return invalidEscape(text, at);
    }
    return out;
}

} // namespace

// The table is built on the first call, with thread-safe initialization, and lives until the
// program ends, so references to it stay valid. Its order is the order of the list on the page,
// which also uses the position as an index.
const std::vector<EscapeFormatInfo>& escapeFormats() {
    static const std::vector<EscapeFormatInfo> formats{
        {EscapeFormat::Json, "json", "JSON string"},
        {EscapeFormat::C, "c", "C / C++ string"},
        {EscapeFormat::Java, "java", "Java string"},
        {EscapeFormat::JavaScript, "javascript", "JavaScript string"},
        {EscapeFormat::Python, "python", "Python string"},
        {EscapeFormat::Shell, "shell", "Shell, single-quoted ('...')"},
        {EscapeFormat::ShellAnsi, "shell-ansi", "Shell, ANSI-C quoted ($'...')"},
        {EscapeFormat::Csv, "csv", "CSV field"},
        {EscapeFormat::Xml, "xml", "XML / HTML text"},
        {EscapeFormat::XmlAttribute, "xml-attribute", "XML / HTML attribute"},
        {EscapeFormat::Sql, "sql", "SQL string literal"},
        {EscapeFormat::Regex, "regex", "Regular expression literal"},
    };
    return formats;
}

// Compares with the short names of the table, case included, and gives nothing for an unknown one.
std::optional<EscapeFormat> escapeFormatByName(std::string_view name) {
    for (const EscapeFormatInfo& info : escapeFormats()) {
        if (name == info.Name) {
            return info.Format;
        }
    }
    return std::nullopt;
}

// The shell forms and a CSV field that needs quoting come with their quotes; the other formats
// give the inside of the literal. The routines that return a plain string can't fail, and their
// value becomes a successful Result.
std::expected<std::string, std::string> escapeText(std::string_view text, EscapeFormat format) {
    switch (format) {
    case EscapeFormat::Json:
        return escapeJson(text);
    case EscapeFormat::C:
        return escapeC(text);
    case EscapeFormat::Java:
        return escapeJava(text);
    case EscapeFormat::JavaScript:
        return escapeJavaScript(text);
    case EscapeFormat::Python:
        return escapePython(text);
    case EscapeFormat::Shell:
        return escapeShellQuoted(text);
    case EscapeFormat::ShellAnsi:
        return escapeShellAnsi(text);
    case EscapeFormat::Csv:
        return escapeCsv(text);
    case EscapeFormat::Xml:
        return escapeXml(text, false);
    case EscapeFormat::XmlAttribute:
        return escapeXml(text, true);
    case EscapeFormat::Sql:
        return escapeSql(text);
    case EscapeFormat::Regex:
        return escapeRegex(text);
    }
    // Reached for a value that is none of the cases above. The switch has no default, so a
    // compiler can warn when a new format isn't handled.
    return std::unexpected(std::string("unknown format"));
}

// The two shell formats share one reader because a word may mix quoting styles, and the two XML
// formats share one because references mean the same in text and attributes.
std::expected<std::string, std::string> unescapeText(std::string_view text, EscapeFormat format) {
    switch (format) {
    case EscapeFormat::Json:
        return unescapeJson(text);
    case EscapeFormat::C:
        return unescapeC(text);
    case EscapeFormat::Java:
        return unescapeJava(text);
    case EscapeFormat::JavaScript:
        return unescapeJavaScript(text);
    case EscapeFormat::Python:
        return unescapePython(text);
    case EscapeFormat::Shell:
    case EscapeFormat::ShellAnsi:
        return unescapeShell(text);
    case EscapeFormat::Csv:
        return unescapeCsv(text);
    case EscapeFormat::Xml:
    case EscapeFormat::XmlAttribute:
        return unescapeXml(text);
    case EscapeFormat::Sql:
        return unescapeSql(text);
    case EscapeFormat::Regex:
        return unescapeRegex(text);
    }
    return std::unexpected(std::string("unknown format"));
}

} // namespace ambertrove
