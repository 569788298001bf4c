/*
 * Converts between raw bytes and their text forms: plain hex, hex dumps and a C array.
 * hexOrDumpToBytes picks a parser from the first non-blank line, and the parsers return either the
 * bytes or a message naming the place of the first error. In the other direction appendDumpRow
 * formats a single row, and CanonicalDump uses it to turn a stream of chunks into a dump: feed
 * takes the chunks in order, then finish closes the dump. Repeated rows are folded into a "*" line
 * on the way out, and dumpToBytes unfolds them with the help of the next offset.
 */
#include "text-hex.hpp"

#include "text-position.hpp"
#include "text-utf8.hpp"
#include "utils.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace ambertrove {
namespace {

constexpr std::string_view lowerDigits = "0123456789abcdef";
constexpr std::string_view upperDigits = "0123456789ABCDEF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Describes what stands at offset for an error message: a readable character in quotes, but a
// control character or undecodable input as its first byte, such as byte 0x07. offset must lie
// inside text.
std::string shownChar(std::string_view text, std::size_t offset) {
    std::size_t end = offset;
    const char32_t c = decodeUtf8(text, end);
    if (c == invalidUtf8 || c < 0x20 || c == 0x7f) {
        return fmt::format("byte 0x{:02x}", static_cast<unsigned char>(text[offset]));
    }
    return fmt::format("character \"{}\"", text.substr(offset, end - offset));
}

// The printable column of the canonical dump.
constexpr auto printable = [] {
    std::array<char, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        table[b] = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
    }
    return table;
}();

// "xx " for every byte, lower case.
constexpr auto byteCells = [] {
    // The cell of byte 0x4f starts at index 237 and holds '4', 'f' and a space, so a row can be
    // filled by copying three characters per byte.
    std::array<char, 256 * 3> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        table[3 * b] = lowerDigits[b >> 4];
        table[3 * b + 1] = lowerDigits[b & 15];
        table[3 * b + 2] = ' ';
    }
    return table;
}();

// Width of a canonical row without the printable column: offset (8), two spaces, 16 cells of
// three, the space between the halves, and the space before the bar.
constexpr std::size_t kHexColumnsEnd = 8 + 2 + 16 * 3 + 1 + 1;

// Pads to 8 digits but grows for offsets past 32 bits, so callers must not assume a fixed width.
// The usual case fills its digits from the right: 0x1f0 becomes 000001f0.
void appendOffset(std::string& out, std::uint64_t offset) {
    if (offset <= 0xFFFFFFFFu) {
        char digits[8];
        for (int k = 7; k >= 0; --k) {
            digits[k] = lowerDigits[offset & 15];
            offset >>= 4;
        }
        out.append(digits, 8);
    } else {
        out += fmt::format("{:08x}", offset);
    }
}

constexpr std::uint64_t kMaxDumpGap = 256ull << 20;

// One parsed line: either squeeze is set, or there is an offset, possibly without bytes as in the
// closing line of a canonical dump.
struct DumpLine {
    bool squeeze = false; // a "*" line
    bool hasOffset = false;
    std::uint64_t offset = 0;
    std::string bytes;
};

} // namespace

std::string bytesToHex(std::string_view data, HexGrouping grouping, bool upper) {
    const std::string_view digits = upper ? upperDigits : lowerDigits;
    std::size_t every = 0;
    switch (grouping) {
    case HexGrouping::None:
        every = 0;
        break;
    case HexGrouping::Bytes:
        every = 1;
        break;
    case HexGrouping::Two:
        every = 2;
        break;
    case HexGrouping::Four:
        every = 4;
        break;
    case HexGrouping::Eight:
        every = 8;
        break;
    }
    // Spaces stand between groups and not after the last, hence size - 1: 5 bytes in groups of 4
    // need 1 space and 11 characters in all.
    const std::size_t spaces = every == 0 || data.empty() ? 0 : (data.size() - 1) / every;
    const std::size_t size = data.size() * 2 + spaces;
    std::string out;
    // The callback gets raw storage, so the loop must write exactly size characters. Its test for
    // a space has to agree with the count above.
    out.resize_and_overwrite(size, [&](char* o, std::size_t) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (every != 0 && i != 0 && i % every == 0) {
                *o++ = ' ';
            }
            const auto b = static_cast<unsigned char>(data[i]);
            *o++ = digits[b >> 4];
            *o++ = digits[b & 15];
        }
        return size;
    });
    return out;
}

// Reads runs of digits divided by blanks, ':', '-' or ','. Each run may have a 0x or \x prefix and
// must hold whole bytes, so "4865" and "48 65" are accepted while "4 8" is refused. An error
// discards the bytes read so far.
std::expected<std::string, std::string> hexToBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (isBlank(c) || c == ':' || c == '-' || c == ',') {
            ++i;
            continue;
        }
        // A run of digits, perhaps behind a prefix.
        const std::size_t start = i;
        if (c == '\\' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
        } else if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            i += 2;
        }
        const std::size_t digitsStart = i;
        while (i < n && hexValue(text[i]) >= 0) {
            ++i;
        }
        const std::size_t count = i - digitsStart;
        // A run may end at the end of the text, at a separator or at the next \x, which allows
        // \x48\x65. In 0x480x65 the second 0 counts as a digit, so the x after it is reported.
        if (i < n && !isBlank(text[i]) && text[i] != ':' && text[i] != '-' && text[i] != ',' &&
            !(text[i] == '\\' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X'))) {
            return std::unexpected(
                fmt::format("unexpected {} at {}", shownChar(text, i), textPlace(text, i)));
        }
        // Only a run with a prefix can be empty here; without one, the character that stopped the
        // scan has already been reported above.
        if (count == 0) {
            return std::unexpected(fmt::format("\"{}\" without hex digits at {}",
                                               text.substr(start, digitsStart - start),
                                               textPlace(text, start)));
        }
        if (count % 2 != 0) {
            return std::unexpected(fmt::format("odd number of hex digits ({}) in \"{}\" at {}",
                                               count, text.substr(start, i - start),
                                               textPlace(text, start)));
        }
        for (std::size_t k = digitsStart; k < i; k += 2) {
            out += static_cast<char>(hexValue(text[k]) << 4 | hexValue(text[k + 1]));
        }
    }
    return out;
}

namespace {

// Reads one line of a dump; false with error set when it is not a dump line.
bool parseDumpLine(std::string_view text, std::size_t lineStart, std::string_view line,
                   DumpLine& parsed, std::string& error) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        ++i;
    }
    if (i < line.size() && line[i] == '*' && line.find_first_not_of(" \t", i + 1) == line.npos) {
        parsed.squeeze = true;
        return true;
    }
    const std::size_t offsetStart = i;
    while (i < line.size() && hexValue(line[i]) >= 0) {
        ++i;
    }
    // 16 hex digits are the most that fit in 64 bits, so the stoull below cannot go out of range.
    if (i == offsetStart || i - offsetStart > 16) {
        error = fmt::format("expected an offset at {}", textPlace(text, lineStart + offsetStart));
        return false;
    }
    parsed.hasOffset = true;
    parsed.offset =
        std::stoull(std::string(line.substr(offsetStart, i - offsetStart)), nullptr, 16);
    std::size_t end = line.size();
    if (i < line.size() && line[i] == ':') {
        // xxd: the hex columns end where two spaces begin the printable column.
        ++i;
        // Starting at i + 1 passes over the first character after the colon, so one extra space
        // before the first byte is not taken for the end of the hex columns.
        const std::size_t gap = line.find("  ", i + 1);
        if (gap != line.npos) {
            end = gap;
        }
    } else {
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            error = fmt::format("unexpected {} at {}", shownChar(text, lineStart + i),
                                textPlace(text, lineStart + i));
            return false;
        }
        // hexdump -C: the hex columns end at the bar.
        const std::size_t bar = line.find('|', i);
        if (bar != line.npos) {
            end = bar;
        }
    }
    // high holds the first digit of a pair until the second arrives. Spaces are allowed between
    // pairs but not inside one, and a digit left over is reported at highAt.
    int high = -1;
    std::size_t highAt = 0;
    for (; i < end; ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (high >= 0) {
                // A lone digit before a space.
                break;
            }
            continue;
        }
        const int v = hexValue(c);
        if (v < 0) {
            // xxd -r ends a line's bytes at the first character that is not hex.
            break;
        }
        if (high < 0) {
            high = v;
            highAt = i;
        } else {
            parsed.bytes += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) {
        error = fmt::format("odd number of hex digits at {}", textPlace(text, lineStart + highAt));
        return false;
    }
    return true;
}

// Writes at an absolute offset: a gap is filled with zeros, existing bytes are overwritten and the
// rest is appended. With 4 bytes in out, 4 more put at offset 2 replace 2 and append 2, giving 6.
void putAt(std::string& out, std::uint64_t offset, std::string_view bytes) {
    if (out.size() < offset) {
        out.resize(offset, '\0');
    }
    const std::size_t overlap = std::min<std::size_t>(out.size() - offset, bytes.size());
    out.replace(offset, overlap, bytes.substr(0, overlap));
    out.append(bytes.substr(overlap));
}

} // namespace

// Judges by the first non-blank line alone. It needs either 4 or more digits and ": ", or 8 or
// more digits, two spaces and a hex pair: "00000000  48" counts, "48656c6c 6f" does not.
bool looksLikeDump(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == text.npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == line.npos) {
            start = end + 1;
            continue;
        }
        line.remove_prefix(first);
        std::size_t i = 0;
        while (i < line.size() && hexValue(line[i]) >= 0) {
            ++i;
        }
        if (i >= 4 && line.substr(i).starts_with(": ")) {
            return true;
        }
        return i >= 8 && line.substr(i).starts_with("  ") && line.size() > i + 3 &&
               hexValue(line[i + 2]) >= 0 && hexValue(line[i + 3]) >= 0;
    }
    return false;
}

// Offsets are absolute, so a dump that begins at 0x100 yields 256 zero bytes first. Where rows
// overlap, the later one wins. lastRow and lastRowEnd describe the latest line that had bytes,
// which is the row a "*" repeats.
std::expected<std::string, std::string> dumpToBytes(std::string_view text) {
    std::string out;
    std::string lastRow;
    std::uint64_t lastRowEnd = 0;
    bool squeezed = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == text.npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t lineStart = start;
        start = end + 1;
        if (line.find_first_not_of(" \t") == line.npos) {
            continue;
        }
        DumpLine parsed;
        std::string error;
        if (!parseDumpLine(text, lineStart, line, parsed, error)) {
            return std::unexpected(error);
        }
        if (parsed.squeeze) {
            // A "*" before any row has nothing to repeat and is ignored. This also guarantees a
            // non-empty lastRow, without which the fill loop below would not advance.
            squeezed = !lastRow.empty();
            continue;
        }
        // A gap is filled with bytes in memory: an offset far past what came before is refused
        // rather than allowed to take all the memory there is.
        const std::uint64_t reached = std::max<std::uint64_t>(out.size(), lastRowEnd);
        // The comparison comes first because the subtraction is unsigned. The limit also bounds
        // the rows a "*" stands for, as it is tested before they are filled in. As a first offset,
        // 0x10000000 is accepted and 0x10000001 is not.
        if (parsed.offset > reached && parsed.offset - reached > kMaxDumpGap) {
            return std::unexpected(
                fmt::format("offset 0x{:x} is more than 256 MiB past the bytes before it at {}",
                            parsed.offset, textPlace(text, lineStart)));
        }
        if (squeezed) {
            // The row before the "*" stands for every row up to this offset.
            std::uint64_t at = lastRowEnd;
            // After a 16-byte row at 0 and a "*", an offset of 0x40 puts copies at 0x10, 0x20 and
            // 0x30. A "*" with no offset after it adds nothing.
            while (at + lastRow.size() <= parsed.offset) {
                putAt(out, at, lastRow);
                at += lastRow.size();
            }
            squeezed = false;
        }
        // A line with only an offset can end a squeeze but does not extend the output itself.
        if (!parsed.bytes.empty()) {
            putAt(out, parsed.offset, parsed.bytes);
            lastRow = parsed.bytes;
            lastRowEnd = parsed.offset + parsed.bytes.size();
        }
    }
    return out;
}

// The dump test must come first: hexToBytes takes ':' as a separator and would read the offset in
// "0010: 4865" as two data bytes.
std::expected<std::string, std::string> hexOrDumpToBytes(std::string_view text) {
    return looksLikeDump(text) ? dumpToBytes(text) : hexToBytes(text);
}

// count must not exceed 16, the number of cells. A shorter row keeps its opening bar in the same
// column, while the closing bar directly follows the last character.
void appendDumpRow(std::string& out, std::uint64_t offset, const unsigned char* bytes,
                   std::size_t count) {
    appendOffset(out, offset);
    const std::size_t afterOffset = out.size();
    // The hex columns at full width, then the bytes written over them.
    out.append(kHexColumnsEnd - 8 + 1 + count + 2, ' ');
    // Taken only after the append, which may have moved the string's buffer.
    char* o = out.data() + afterOffset + 2;
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(o + 3 * k + (k >= 8 ? 1 : 0), &byteCells[3 * bytes[k]], 3);
    }
    char* column = out.data() + afterOffset + (kHexColumnsEnd - 8);
    *column++ = '|';
    for (std::size_t k = 0; k < count; ++k) {
        *column++ = printable[bytes[k]];
    }
    *column++ = '|';
    *column = '\n';
}

// Expects one full row. A row equal to the last one written is left out, with a single "*" for the
// whole run. The offset advances all the same, so the next row written shows how much was skipped.
void CanonicalDump::row(const unsigned char* bytes, std::string& out) {
    if (m_havePrevious && std::memcmp(bytes, m_previous, kDumpRowBytes) == 0) {
        if (!m_squeezing) {
            out += "*\n";
            m_squeezing = true;
        }
    } else {
        appendDumpRow(out, m_offset, bytes, kDumpRowBytes);
        std::memcpy(m_previous, bytes, kDumpRowBytes);
        m_havePrevious = true;
        m_squeezing = false;
    }
    m_offset += kDumpRowBytes;
}

// Chunks may have any size; bytes short of a full row wait in m_pending. 10 bytes followed by 10
// more write one row on the second call and leave 4 waiting.
void CanonicalDump::feed(std::string_view data, std::string& out) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    if (m_pendingCount > 0) {
        const std::size_t take = std::min(left, kDumpRowBytes - m_pendingCount);
        std::memcpy(m_pending + m_pendingCount, in, take);
        m_pendingCount += take;
        in += take;
        left -= take;
        // Without this return, the end of the method would set the pending count to 0 and lose the
        // bytes just stored.
        if (m_pendingCount < kDumpRowBytes) {
            return;
        }
        row(m_pending, out);
        m_pendingCount = 0;
    }
    // 79 is a full row with an 8-digit offset: 60 characters before the bar, two bars, 16
    // characters and the line feed.
    out.reserve(out.size() + left / kDumpRowBytes * 79 + 80);
    while (left >= kDumpRowBytes) {
        row(in, out);
        in += kDumpRowBytes;
        left -= kDumpRowBytes;
    }
    std::memcpy(m_pending, in, left);
    m_pendingCount = left;
}

// Belongs after the last feed. The closing offset is the total length, and after a "*" it tells
// dumpToBytes how far the repeated rows reach. Without any input nothing is written.
void CanonicalDump::finish(std::string& out) {
    if (m_pendingCount > 0) {
        // A short last row is always written, even when it repeats the one before.
        appendDumpRow(out, m_offset, m_pending, m_pendingCount);
        m_offset += m_pendingCount;
        m_pendingCount = 0;
    }
    if (m_offset > 0) {
        appendOffset(out, m_offset);
        out += '\n';
    }
}

std::string hexdumpCanonical(std::string_view data) {
    CanonicalDump dump;
    std::string out;
    dump.feed(data, out);
    dump.finish(out);
    return out;
}

std::expected<std::uint64_t, std::string> parseHexOffset(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    // A bare 0x is empty by now too and gets the same message as no input.
    if (text.empty()) {
        return std::unexpected(std::string("Enter an offset in hex, such as 0x1f0"));
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int v = hexValue(c);
        if (v < 0) {
            return std::unexpected(fmt::format("\"{}\" is not a hex offset", text));
        }
        // Above this bound the shift would push out the top digit. The test is on the value and
        // not on the digit count, so leading zeros do no harm.
        if (value > (UINT64_MAX >> 4)) {
            return std::unexpected(fmt::format("\"{}\" is too large", text));
        }
        value = value << 4 | static_cast<std::uint64_t>(v);
    }
    return value;
}

std::string bytesAsCArray(std::string_view data) {
    std::string out = "unsigned char data[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Breaks the line before each index divisible by 12, the first included: 14 bytes make
        // lines of 12 and 2.
        out += i % 12 == 0 ? "\n    " : " ";
        out += fmt::format("0x{:02x}", static_cast<unsigned char>(data[i]));
        if (i + 1 < data.size()) {
            out += ',';
        }
    }
    // The doubled brace is how fmt writes a single one. Empty data gives empty braces and a length
    // of 0.
    out += fmt::format("\n}};\nunsigned int data_len = {};\n", data.size());
    return out;
}

} // namespace ambertrove
