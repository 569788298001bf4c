/*
 * Converts between UTF-8 bytes and code points and lower-cases text one code point at a time.
 * lowerText drives the rest: it handles ASCII itself, decodes longer sequences with decodeUtf8,
 * maps them with lowerCodePoint and writes them back with appendUtf8. The functions share no
 * state; decodeUtf8 moves the caller's index forward by at least one byte, so a loop over it ends.
 */
#include "text-utf8.hpp"

#include <QChar>

namespace ambertrove {
char32_t lowerCodePoint(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }
    // Qt keeps U+0130 as it is because its full mapping is two code points; the simple
    // mapping is a plain "i".
    if (c == 0x130) {
        return 'i';
    }
    return QChar::toLower(c);
}

// i must be below s.size(), because the first byte is read before any length check.
char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
    // Lead bytes C0 and C1 could only begin overlong forms of ASCII, so the range starts at C2. C3
    // 89 gives (3 << 6) | 9 = U+00C9.
    if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && cont(1)) {
        const char32_t c = ((b0 & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3 && cont(1) && cont(2)) {
        const unsigned char b1 = byte(i + 1);
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
        // surrogate.
        if ((b0 != 0xE0 || b1 >= 0xA0) && (b0 != 0xED || b1 <= 0x9F)) {
            const char32_t c = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && left >= 4 && cont(1) && cont(2) && cont(3)) {
        const unsigned char b1 = byte(i + 1);
        // F0 needs 90 or more to reach U+10000, F4 at most 8F to stay within U+10FFFF.
        if ((b0 != 0xF0 || b1 >= 0x90) && (b0 != 0xF4 || b1 <= 0x8F)) {
            const char32_t c = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) |
                               ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
            i += 4;
            return c;
        }
    }
    // Skipping one byte only lets a valid character right after a broken lead byte still be found.
    ++i;
    return invalidUtf8;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (static_cast<unsigned char>(ch) < 0x80) {
            out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
            ++i;
            continue;
        }
        const std::size_t start = i;
        const char32_t c = decodeUtf8(text, i);
        if (c == invalidUtf8) {
            out += text[start];
        } else {
            appendUtf8(out, lowerCodePoint(c));
        }
    }
    return out;
}

} // namespace ambertrove
