#pragma once
// Checksums of files and directory trees, as the checksum page shows them: one text block per
// file under every chosen algorithm, a tree's blocks in walk order, and the time taken. A run
// can be stopped through its stop token; it then ends within a buffer's read.
#include "hashes.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>

namespace ambertrove {

// How far a checksum run has got: bytes read against the bytes to read. For a directory the
// total grows while the walk finds files and is final once TotalKnown is set.
struct ChecksumProgress {
    std::atomic<std::uint64_t> Done{0};
    std::atomic<std::uint64_t> Total{0};
    std::atomic<bool> TotalKnown{false};
};

// What a stopped run shows in place of the time taken, after the blocks it finished.
inline constexpr std::string_view kChecksumCancelled = "Cancelled";

// The text block for one file under algos (in the order given). prefixLength < 0 names the file
// by its base name, otherwise by the path with that many leading bytes cut. A file that cannot
// be opened gives "<path>: <error>". Empty when stop was requested before the file was done.
std::string hashFile(int prefixLength, const std::string& path, std::span<const HashId> algos,
                     ChecksumProgress* progress = nullptr, std::stop_token stop = {});

// The blocks of every file below root, in walk order, each followed by a line break. When stop
// is requested, the blocks finished until then.
std::string hashDirectory(const std::string& root, std::span<const HashId> algos,
                          ChecksumProgress* progress = nullptr, std::stop_token stop = {});

// What the page shows for one run over path: the file's block or the directory's listing, then
// the "Time taken: " line; when stopped, the blocks finished and then "Cancelled".
std::string checksumResult(const std::string& path, bool isDirectory, std::span<const HashId> algos,
                           ChecksumProgress* progress = nullptr, std::stop_token stop = {});

} // namespace ambertrove
