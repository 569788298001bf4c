// Formats a JSON file the way the JSON page does and writes the result to standard output, for
// bench-json to time against its peer. Usage: json-bench FILE [INDENT]
#include "text-json-format.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: json-bench FILE [INDENT]\n");
        return 2;
    }
    // The file mapped, its pages taken from the page cache in one go: reading it into fresh
    // memory instead costs a page fault every 4 KiB, which on a virtual machine took longer than
    // parsing.
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped =
        size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    close(in);
    if (mapped == MAP_FAILED) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string_view text(static_cast<const char*>(mapped), mapped == nullptr ? 0 : size);

    const std::string_view indent = argc > 2 ? argv[2] : "  ";
    auto written = ambertrove::formatJsonTo(text, indent, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    if (!written) {
        std::fprintf(stderr, "json-bench: %s\n", written.error().c_str());
        return 1;
    }
    std::fputc('\n', stdout); // as the peer ends its output
    return std::fflush(stdout) == 0 ? 0 : 1;
}
