// Sorts the lines of a file the way the sort page does with "Remove Duplicates" ticked, for
// bench-sort. Like sort(1) it treats the file as newline-terminated lines: the final line feed
// ends the last line instead of starting an empty one, and the output ends with one.
//
//   sort-lines FILE   writes the sorted, de-duplicated lines to standard output
#include "text-sort.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sort-lines FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sort-lines: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    std::string sorted = ambertrove::sortList(text, '\n', '\n', {.RemoveDuplicates = true});
    sorted += '\n';
    return std::fwrite(sorted.data(), 1, sorted.size(), stdout) == sorted.size() ? 0 : 1;
}
