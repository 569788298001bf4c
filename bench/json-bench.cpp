// Formats a JSON file the way the JSON page does and writes the result to standard output, for
// bench-json to time against its peer. Usage: json-bench FILE [INDENT]
#include "text-json-format.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: json-bench FILE [INDENT]\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    struct stat info {};
    if (in == nullptr || fstat(fileno(in), &info) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    // Read straight into the string, without first filling it with zeros.
    std::string text;
    text.resize_and_overwrite(
        static_cast<std::size_t>(info.st_size),
        [in](char* data, std::size_t size) { return std::fread(data, 1, size, in); });
    std::fclose(in);

    const std::string_view indent = argc > 2 ? argv[2] : "  ";
    auto written = ambertrove::formatJsonTo(std::move(text), indent, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    if (!written) {
        std::fprintf(stderr, "json-bench: %s\n", written.error().c_str());
        return 1;
    }
    std::fputc('\n', stdout); // as the peer ends its output
    return std::fflush(stdout) == 0 ? 0 : 1;
}
