// What the checksum page does for one run, without the page: checksum-run PATH ALGO[,ALGO...]
// prints the result text (the listing or block and the "Time taken: " line) to standard output.
#include "crypto-checksum.hpp"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: checksum-run PATH ALGO[,ALGO...]\n", stderr);
        return 2;
    }
    std::vector<std::string> algos;
    std::string list = argv[2];
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        algos.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    struct stat info {};
    if (::stat(argv[1], &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    ambertrove::ChecksumProgress progress;
    const std::string text =
        ambertrove::checksumResult(argv[1], S_ISDIR(info.st_mode), algos, &progress);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
