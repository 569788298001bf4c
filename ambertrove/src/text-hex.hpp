#pragma once
// Bytes as hexadecimal text and back, and the canonical hex dump (offset, sixteen bytes, the
// printable column) as `hexdump -C` writes it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

// How the hex digits of bytesToHex are grouped: one run, or a space after every 1, 2, 4 or 8
// bytes.
enum class HexGrouping { None, Bytes, Two, Four, Eight };

std::string bytesToHex(std::string_view data, HexGrouping grouping, bool upper);

// The bytes of hexadecimal text. Digits of either case come in pairs; white space (line breaks
// included), colons, dashes and commas separate runs of digits, and "0x" or "\x" may begin a
// run. A run with an odd number of digits or any other character fails with a message that
// names its line and column (counted in characters from 1).
std::expected<std::string, std::string> hexToBytes(std::string_view text);

// True when the text's first non-empty line is a dump line: an offset followed by ": " (as xxd
// writes) or by two spaces and a byte (as hexdump -C writes).
bool looksLikeDump(std::string_view text);

// The bytes of a dump in the xxd or hexdump -C layout, as `xxd -r` rebuilds them: each line's
// bytes go to its offset (a gap is filled with zero bytes), the printable column is ignored,
// and hexdump's "*" repeats the row before it up to the next offset.
std::expected<std::string, std::string> dumpToBytes(std::string_view text);

// A dump when the text looks like one, else plain hexadecimal text.
std::expected<std::string, std::string> hexOrDumpToBytes(std::string_view text);

// Bytes per row of a dump.
inline constexpr std::size_t kDumpRowBytes = 16;

// One row of the canonical dump with its line feed: the offset in at least eight hex digits,
// the bytes in two groups of eight, and the printable characters between bars (anything outside
// 0x20..0x7e as "."). count is at most kDumpRowBytes; a short row keeps the full width.
void appendDumpRow(std::string& out, std::uint64_t offset, const unsigned char* bytes,
                   std::size_t count);

// The canonical dump written piece by piece, byte for byte as `hexdump -C`: a run of full rows
// equal to the one before them is shown as one "*" line, and the total length ends the dump
// (nothing at all for no input).
class CanonicalDump {
public:
    // Appends the rows that data completes to out.
    void feed(std::string_view data, std::string& out);
    // Appends the last, short row and the closing offset.
    void finish(std::string& out);

private:
    void row(const unsigned char* bytes, std::string& out);

    std::uint64_t m_offset = 0; // of the next full row
    unsigned char m_pending[kDumpRowBytes]{};
    std::size_t m_pendingCount = 0;
    unsigned char m_previous[kDumpRowBytes]{};
    bool m_havePrevious = false;
    bool m_squeezing = false;
};

std::string hexdumpCanonical(std::string_view data);

// An offset typed to go to: hexadecimal as the dump shows offsets, with or without "0x".
std::expected<std::uint64_t, std::string> parseHexOffset(std::string_view text);

// What "Copy as C Array" puts on the clipboard: an unsigned char array of the bytes, twelve to a
// line, with its length.
std::string bytesAsCArray(std::string_view data);

} // namespace ambertrove
