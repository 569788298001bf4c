// Converts a file with the Base64 page's own functions, for bench-base64. The file is read in
// blocks and each block goes through the same calls the page makes for a whole text, so memory
// stays small like the peer's.
//
//   base64-file encode IN OUT   the page's output (40-character lines) plus a final line feed
//   base64-file decode IN OUT   the decoded bytes
#include "text-base64.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Fills buffer as far as the file allows; fewer bytes only at the end of the file.
std::size_t readBlock(std::FILE* f, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = std::fread(buffer + got, 1, size - got, f);
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "encode" && mode != "decode") {
        std::fprintf(stderr, "usage: base64-file encode|decode IN OUT\n");
        return 2;
    }
    File in(std::fopen(argv[2], "rb"), &std::fclose);
    File out(std::fopen(argv[3], "wb"), &std::fclose);
    if (!in || !out) {
        std::fprintf(stderr, "base64-file: cannot open %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    const auto write = [&](std::string_view data) {
        return std::fwrite(data.data(), 1, data.size(), out.get()) == data.size();
    };

    if (mode == "encode") {
        // 30 bytes make one 40-character line, so blocks of whole lines join with a line feed.
        std::vector<char> block(30 * 32768);
        while (const std::size_t n = readBlock(in.get(), block.data(), block.size())) {
            std::string lines = ambertrove::base64EncodeLines({block.data(), n}, 40);
            lines += '\n';
            if (!write(lines)) {
                return 1;
            }
        }
        return std::fclose(out.release()) == 0 ? 0 : 1;
    }

    // Decode whole groups of four characters per block and carry the rest over.
    std::string text;
    std::vector<char> block(1 << 20);
    std::size_t offset = 0; // of text[0] in the input, for error messages
    while (true) {
        const std::size_t n = readBlock(in.get(), block.data(), block.size());
        text.append(block.data(), n);
        std::size_t cut = text.size();
        if (n == block.size()) {
            const std::size_t breaks =
                static_cast<std::size_t>(std::count_if(text.begin(), text.end(), isLineBreak));
            std::size_t extra = (text.size() - breaks) % 4;
            while (extra > 0) {
                if (!isLineBreak(text[--cut])) {
                    --extra;
                }
            }
        }
        const auto decoded = ambertrove::base64Decode(std::string_view(text).substr(0, cut));
        if (!decoded) {
            std::fprintf(stderr, "base64-file: %s (in the block at input byte %zu)\n",
                         decoded.error().c_str(), offset);
            return 1;
        }
        if (!write(*decoded)) {
            return 1;
        }
        if (n < block.size()) {
            break;
        }
        text.erase(0, cut);
        offset += cut;
    }
    return std::fclose(out.release()) == 0 ? 0 : 1;
}
