/*
 * Percent-escapes and unescapes text in two forms and builds the page for it. Form decides the
 * treatment of space, '+' and a few punctuation characters, so text escaped in one form has to be
 * unescaped in the same one. The four buttons pass their conversions to one shared LatestPass, and
 * a failed conversion shows its error where the result would be.
 */
#include "text-url.hpp"

#include "large-text.hpp"
#include "latest-pass.hpp"
#include "text-utf8.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QChar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <functional>

namespace ambertrove {
namespace {

enum class Form { Query, PathSegment };

// The explicit ranges are ASCII only and independent of the locale, so every byte of a multi-byte
// character gets escaped.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// '+' can stay because pathUnescape leaves it alone. '/' is absent, since it would end the
// segment, and becomes %2F.
bool keptInPath(unsigned char c) {
    return c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
}

std::string escape(std::string_view text, Form form) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The shift and mask need the unsigned value: a negative char would index outside hex.
        // Work goes byte by byte, so "é" becomes %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || (form == Form::PathSegment && keptInPath(c))) {
            out += ch;
        } else if (c == ' ' && form == Form::Query) {
            // A real '+' takes the branch below and becomes %2B, so the two stay distinct.
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The text in double quotes with backslash escapes for quotes, backslashes, non-printable
// characters and bytes that are not valid UTF-8.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = decodeUtf8(text, i);
        if (c == invalidUtf8) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[start]));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80 && QChar::isPrint(c)) {
            out.append(text.substr(start, i - start));
        } else if (const std::string_view escape = shortEscape(c); !escape.empty()) {
            out += escape;
        } else if (c < 0x80) {
            // Left from here on are characters for which shortEscape has nothing; the size of c
            // picks a fixed width of 2, 4 or 8 digits.
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
    }
    out += '"';
    return out;
}

std::expected<std::string, std::string> unescape(std::string_view text, Form form) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '%') {
            // A missing character counts as a bad digit, so "%4" at the end of the text fails
            // instead of being read past.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                // The first bad escape ends the conversion and drops what was decoded. The
                // three-byte piece may cut a character in half, which quoted can still show.
                return std::unexpected("invalid URL escape " + quoted(text.substr(i, 3)));
            }
            // "%41" gives 4 * 16 + 1 = 65, an 'A'. The decoded bytes are not checked for being
            // valid UTF-8.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (ch == '+' && form == Form::Query) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace

std::string queryEscape(std::string_view text) { return escape(text, Form::Query); }
std::string pathEscape(std::string_view text) { return escape(text, Form::PathSegment); }

std::expected<std::string, std::string> queryUnescape(std::string_view text) {
    return unescape(text, Form::Query);
}

std::expected<std::string, std::string> pathUnescape(std::string_view text) {
    return unescape(text, Form::PathSegment);
}

QWidget* urlScreen(App&, QMainWindow*) {
    auto* input = multiLineEntry("Enter text to encode/decode");
    auto* output = multiLineEntry("Output will appear here");
    passTabOn(output);
    passTabOn(input);
    for (QPlainTextEdit* entry : {input, output}) {
        setMinimumRows(entry, 15);
    }
    using Convert = std::function<std::expected<std::string, std::string>(std::string_view)>;
    // A pasted file converts on the background pool; the newest click's result is shown.
    auto* pass = new LatestPass(output, 20);
    const auto action = [=](const QString& caption, Convert convert) {
        return button(caption, [=] {
            const QString text = entryText(input);
            // Holds copies of the text and the conversion and touches no widget, so it can run off
            // the GUI thread.
            const auto compute = [text, convert] {
                const auto result = convert(text.toStdString());
                return QString::fromStdString(result ? *result : result.error());
            };
            pass->run(static_cast<std::size_t>(text.size()), compute,
                      [output](const QString& shown) { setEntryText(output, shown); });
        });
    };
    // Escaping has no error case, so this wraps it in the result type of the unescapers and one
    // Convert serves all four buttons.
    const auto always = [](std::string (*escape)(std::string_view)) {
        return [escape](std::string_view text) -> std::expected<std::string, std::string> {
            return escape(text);
        };
    };
    QWidget* buttons =
        hbox({action("Query Escape", always(queryEscape)), action("Query Unescape", queryUnescape),
              action("Path Escape", always(pathEscape)), action("Path Unescape", pathUnescape)});
    return vbox({input, buttons, output});
}

} // namespace ambertrove
