// What the checksum page does for one run, without the page: checksum-run PATH ALGO[,ALGO...]
// prints the result text (the listing or block and the "Time taken: " line) to standard output.
#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: checksum-run PATH ALGO[,ALGO...]\n", stderr);
        return 2;
    }
    std::vector<ambertrove::HashId> algos;
    std::string list = argv[2];
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        const ambertrove::HashAlgorithm* algo = ambertrove::findHashAlgorithm(name);
        if (algo == nullptr) {
            std::fprintf(stderr, "unknown algorithm: %s\n", name.c_str());
            return 2;
        }
        algos.push_back(algo->Id);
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
