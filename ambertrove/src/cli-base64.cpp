/*
 * Encodes or decodes Base64 as a stream. Both directions gather the chunks from readChunks in a
 * pending string, process the part that ends on a safe boundary and carry the remainder over to
 * the next chunk; whatever is left at the end goes through last. Output is written as it is made,
 * so an error late in the input comes after earlier output.
 */
#include "cli-base64.hpp"

#include "cli-args.hpp"
#include "text-base64.hpp"

#include <charconv>

namespace ambertrove {
namespace {

// Encoded lines are the page's 40 characters: 30 input bytes each, so pieces of whole lines
// encode on their own and join with a line break.
constexpr std::size_t kLineBytes = 30;
// 983040 bytes, a multiple of kLineBytes.
constexpr std::size_t kPieceBytes = kLineBytes * 32768;

int encode(const std::string& path) {
    std::string pending;
    bool wroteAny = false;
    const auto flushPiece = [&](std::string_view piece) {
        // The break goes before each piece but the first, so pieces join without a blank line, and
        // the final line end is added once after the last. Empty input therefore prints nothing at
        // all.
        if (wroteAny) {
            writeOut("\n");
        }
        writeOut(base64EncodeLines(piece, 40));
        wroteAny = true;
    };
    const auto read = readChunks(path, [&](std::string_view chunk) {
        pending.append(chunk);
        if (pending.size() >= kPieceBytes) {
            // Rounds down to whole lines: 1048576 pending bytes give 34952 lines, or 1048560
            // bytes, and 16 bytes wait for the next chunk. Cutting inside a line would put a short
            // line in the middle of the output.
            const std::size_t whole = pending.size() / kLineBytes * kLineBytes;
            flushPiece(std::string_view(pending).substr(0, whole));
            pending.erase(0, whole);
        }
    });
    if (!read) {
        return workFailed("base64", read.error());
    }
    if (!pending.empty()) {
        flushPiece(pending);
    }
    if (wroteAny) {
        writeOut("\n");
    }
    return kExitOk;
}

// Moves the offset of a decoder message ("... at input byte N") by base, so that it counts from
// the start of the whole input.
std::string shiftOffset(const std::string& message, std::size_t base) {
    const std::string_view marker = "input byte ";
    const auto at = message.rfind(marker);
    // A message without the marker, or without a number after it, is passed on unchanged.
    if (at == std::string::npos) {
        return message;
    }
    const std::size_t digits = at + marker.size();
    std::size_t n = 0;
    const auto [end, ec] =
        std::from_chars(message.data() + digits, message.data() + message.size(), n);
    if (ec != std::errc()) {
        return message;
    }
    // With base 1048576, "input byte 5" becomes "input byte 1048581"; text after the number is
    // kept.
    return message.substr(0, digits) + std::to_string(n + base) +
           message.substr(static_cast<std::size_t>(end - message.data()));
}

int decode(const std::string& path) {
    // Decoded in pieces that end after a whole number of four-character groups (line breaks
    // are skipped anywhere), so any size of input decodes in constant memory.
    std::string pending;
    std::size_t consumed = 0; // input bytes before pending
    std::string failure;
    const auto decodeWhole = [&](bool last) {
        std::size_t cut = pending.size();
        if (!last) {
            std::size_t symbols = 0;
            std::size_t groupEnd = 0;
            for (std::size_t i = 0; i < pending.size(); ++i) {
                // Line breaks do not count as symbols. In "QUJD\nRE" the fourth symbol is at index
                // 3, so the cut is 4 and "\nRE" stays pending. The last call skips this search,
                // since unpadded text may end in a partial group.
                if (pending[i] != '\n' && pending[i] != '\r' && ++symbols % 4 == 0) {
                    groupEnd = i + 1;
                }
            }
            cut = groupEnd;
        }
        auto decoded = base64Decode(std::string_view(pending).substr(0, cut));
        if (!decoded) {
            // The decoder counts from the start of its piece, and consumed, which includes skipped
            // line breaks, turns that into a position in the whole input.
            failure = shiftOffset(decoded.error(), consumed);
            return;
        }
        writeOut(*decoded);
        consumed += cut;
        pending.erase(0, cut);
    };
    const auto read = readChunks(path, [&](std::string_view chunk) {
        // The reader cannot be stopped from here, so after a failure the remaining chunks are
        // dropped and the first error is the one reported.
        if (!failure.empty()) {
            return;
        }
        pending.append(chunk);
        if (pending.size() >= (1u << 20)) {
            decodeWhole(false);
        }
    });
    if (!read) {
        return workFailed("base64", read.error());
    }
    if (failure.empty()) {
        decodeWhole(true);
    }
    if (!failure.empty()) {
        return workFailed("base64", failure);
    }
    return kExitOk;
}

} // namespace

ToolCommand base64Command() {
    ToolCommand command;
    command.id = "base64";
    command.usage = R"usage(Usage: ambertrove base64 [--decode] [FILE]
Encodes or decodes Base64 as the Base64 page does: standard alphabet without padding, encoded
text in lines of 40 characters.

Options:
  -d, --decode      decode instead of encode
      --help        show this help

Reads FILE, or standard input when FILE is absent or "-", as a stream of any size. Encoding
prints the encoded lines; decoding prints the decoded bytes as they are. Data that is not
Base64 prints the decoder's message on standard error and exits with status 1.

Example:
  ambertrove base64 photo.png > photo.txt && ambertrove base64 -d photo.txt > copy.png
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"decode", 'd', false}});
        if (!parsed) {
            return usageError("base64", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("base64", "too many arguments");
        }
        const std::string path = parsed->positional.empty() ? "" : parsed->positional.front();
        return parsed->has("decode") ? decode(path) : encode(path);
    };
    return command;
}

} // namespace ambertrove
