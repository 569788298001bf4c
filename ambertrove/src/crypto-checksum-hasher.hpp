#pragma once
// Hashing one file under several digests at once: the file is read once, in 8 MiB pieces, and
// every digest is fed from the same buffers. Large files are hashed by two threads that share
// the reading and the digests between them, so the slowest digest sets the pace rather than
// the sum of them all.
#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

class FileHasher {
public:
    // Algorithms the library cannot give are left out (and logged). Reading stops soon after
    // stop is requested.
    FileHasher(std::span<const HashId> algos, ChecksumProgress* progress, std::stop_token stop);

    // The block for the file at path, shown under displayName; "<path>: <error>" when the file
    // cannot be opened; nothing when stopped before the file was read to its end.
    std::optional<std::string> block(const std::string& path, std::string_view displayName);

    // What one file gave: its size, each digest in the order given, and the error that ended
    // reading early (0 when it was read to its end).
    struct Digests {
        std::uint64_t Size = 0;
        std::vector<std::vector<unsigned char>> Values;
        int ReadError = 0;
    };
    // The digests of the file at path; the errno of a failed open; nothing when stopped before
    // the file was read to its end.
    std::optional<std::expected<Digests, int>> digests(const std::string& path);

private:
    struct Job;

    std::uint64_t hashSerial(int fd);
    std::uint64_t hashParallel(int fd);
    void work(Job& job);
    unsigned char* buffer(std::size_t slot);

    std::vector<Digest> m_digests;
    std::vector<double> m_costs;
    ChecksumProgress* m_progress;
    std::stop_token m_stop;
    bool m_twoThreads;
    int m_readError = 0;
    static constexpr std::size_t kSlots = 8;
    std::array<std::unique_ptr<unsigned char[]>, kSlots> m_buffers;
};

} // namespace ambertrove
