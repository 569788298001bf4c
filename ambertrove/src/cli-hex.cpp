/*
 * Turns bytes into hex text or a dump, and hex text or a dump back into bytes, for one input per
 * run. hexCommand() fills in a ToolCommand whose run callback parses the arguments, then takes one
 * of three paths: reverse, dump or plain hex. Reverse and plain hex load the whole input first,
 * while dump() streams it in chunks, so its memory use does not grow with the input. Each path
 * flushes standard output before it returns success.
 */
#include "cli-hex.hpp"

#include "cli-args.hpp"
#include "text-hex.hpp"

namespace ambertrove {
namespace {

// Output is handed to standard output in pieces of about this size.
constexpr std::size_t kFlushBytes = 1 << 20;

// Streams the input through one CanonicalDump that lives across all chunks, so the chunk sizes
// readChunks picks need not match the 16-byte rows. The text gathers in out and is written
// whenever it reaches kFlushBytes.
int dump(const std::string& path) {
    CanonicalDump dumper;
    std::string out;
    // Room for one flush plus the rows of a full kFlushBytes of input at 80 characters each:
    // 1048576 + (65536 + 2) * 80 = 6291616 bytes, reserved once so that the loop need not
    // reallocate.
    out.reserve(kFlushBytes + (kFlushBytes / 16 + 2) * 80);
    const auto read = readChunks(path, [&](std::string_view chunk) {
        // Pieces of at most a flush's worth of input, so the buffer never grows past it.
        while (!chunk.empty()) {
            // A piece is at most 262144 bytes, which is 16384 rows or about 1.3 MB of text. With
            // less than 1 MiB already waiting, out stays well inside its reserve.
            const std::string_view piece = chunk.substr(0, kFlushBytes / 4);
            chunk.remove_prefix(piece.size());
            dumper.feed(piece, out);
            if (out.size() >= kFlushBytes) {
                writeOut(out);
                out.clear();
            }
        }
    });
    // Rows formatted before the failure are still written, and flushed ahead of the error message.
    // finish() is skipped, because the input did not reach its end.
    if (!read) {
        writeOut(out);
        flushOut();
        return workFailed("hex", read.error());
    }
    dumper.finish(out);
    writeOut(out);
    flushOut();
    return kExitOk;
}

} // namespace

ToolCommand hexCommand() {
    ToolCommand command;
    command.id = "hex";
    command.usage = R"(Usage: ambertrove hex [--dump] [--reverse] [--group N] [--upper] [FILE]
Writes bytes as hexadecimal text, as a dump, or turns hex text or a dump back into bytes, as
the ASCII <=> Hex page does.

Options:
  -d, --dump        the canonical dump (offset, 16 bytes, printable characters), byte for
                    byte as `hexdump -C` prints it
  -r, --reverse     read hex text (spaces, 0x, \x, colons, dashes and line breaks allowed) or
                    a dump of xxd or hexdump -C, and write the bytes (as `xxd -r`)
  -g, --group N     without --dump: a space after every N bytes: none, 1, 2, 4 or 8
                    (default 1)
  -u, --upper       upper-case hex digits
      --help        show this help

Reads FILE, or standard input when FILE is absent or "-". Hex text that is not well formed
prints a message naming the line and column on standard error and exits with status 1.

Example:
  ambertrove hex --dump /bin/true | less
  printf 'hi' | ambertrove hex              prints 68 69
  echo 'de ad be ef' | ambertrove hex -r | ambertrove hex --dump
)";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"dump", 'd', false},
                                             {"reverse", 'r', false},
                                             {"group", 'g', true},
                                             {"upper", 'u', false}});
        if (!parsed) {
            return usageError("hex", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("hex", "give at most one FILE");
        }
        // An empty path stands for standard input, as with an absent FILE.
        const std::string path = parsed->positional.empty() ? "" : parsed->positional.front();
        HexGrouping grouping = HexGrouping::Bytes;
        // The value is checked even when --reverse or --dump will not use it, so a bad --group is
        // a usage error in every mode.
        if (const auto group = parsed->value("group")) {
            const std::pair<const char*, HexGrouping> names[] = {
                {"none", HexGrouping::None}, {"0", HexGrouping::None}, {"1", HexGrouping::Bytes},
                {"2", HexGrouping::Two},     {"4", HexGrouping::Four}, {"8", HexGrouping::Eight}};
            bool known = false;
            for (const auto& [name, value] : names) {
                if (*group == name) {
                    grouping = value;
                    known = true;
                }
            }
            if (!known) {
                return usageError("hex", "--group takes none, 1, 2, 4 or 8, not '" + *group + "'");
            }
        }
        // Tested before --dump, so --reverse wins when both are given.
        if (parsed->has("reverse")) {
            auto input = readInput(path);
            if (!input) {
                return workFailed("hex", input.error());
            }
            const auto bytes = hexOrDumpToBytes(input->view());
            if (!bytes) {
                return workFailed("hex", bytes.error());
            }
            // The bytes go out exactly as decoded, with no line end added, unlike the hex text
            // below.
            writeOut(*bytes);
            flushOut();
            return kExitOk;
        }
        if (parsed->has("dump")) {
            return dump(path);
        }
        auto input = readInput(path);
        if (!input) {
            return workFailed("hex", input.error());
        }
        writeLine(bytesToHex(input->view(), grouping, parsed->has("upper")));
        flushOut();
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
