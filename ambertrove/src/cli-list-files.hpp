#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// One entry of the -list-files listing.
struct FileInfo {
    std::string Name;
    std::int64_t Size = 0;
    bool IsDir = false;
};

// Whether a sorts before b, comparing code points after simple lower-case mapping; invalid
// UTF-8 counts as U+FFFD one byte at a time.
bool lessLower(std::string_view a, std::string_view b);

// Appends every entry below dir (depth-first, links not followed, ".git" listed but not
// entered). Errors below dir are written to standard error as they happen; only a failure to
// read dir itself is returned.
std::expected<void, std::string> printFilesInfo(const std::string& dir,
                                                std::vector<FileInfo>& entries);

// The -list-files mode: summary lines on standard error, the sorted listing on standard output.
void RunListFiles(const std::string& dir);

} // namespace ambertrove
