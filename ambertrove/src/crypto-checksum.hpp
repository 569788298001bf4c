#pragma once
#include "app.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ambertrove {

// How far a checksum run has got: bytes read against the bytes to read. For a directory the
// total grows while the walk finds files and is final once TotalKnown is set.
struct ChecksumProgress {
    std::atomic<std::uint64_t> Done{0};
    std::atomic<std::uint64_t> Total{0};
    std::atomic<bool> TotalKnown{false};
};

// The text block for one file under the algorithms named in algos (display names, in the
// order given). prefixLength < 0 names the file by its base name, otherwise by the path with
// that many leading bytes cut. A file that cannot be opened gives "<path>: <error>".
std::string hashFile(int prefixLength, const std::string& path,
                     const std::vector<std::string>& algos, ChecksumProgress* progress = nullptr);

// The blocks of every file below root, in walk order, each followed by a line break.
std::string hashDirectory(const std::string& root, const std::vector<std::string>& algos,
                          ChecksumProgress* progress = nullptr);

// What the page shows for one run over path: the file's block or the directory's listing,
// then the "Time taken: " line.
std::string checksumResult(const std::string& path, bool isDirectory,
                           const std::vector<std::string>& algos,
                           ChecksumProgress* progress = nullptr);

// The page of the file and directory checksum.
QWidget* checksumScreen(App& app, QMainWindow* window);

} // namespace ambertrove
