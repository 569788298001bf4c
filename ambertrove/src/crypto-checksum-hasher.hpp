#pragma once
// Hashing one file under several digests at once: the file is read once, in 8 MiB pieces, and
// every digest is fed from the same buffers. Large files are hashed by two threads that share
// the reading and the digests between them, so the slowest digest sets the pace rather than
// the sum of them all.
#include "crypto-checksum.hpp"
#include "hashes.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

class FileHasher {
public:
    // Unknown names in algos are left out.
    FileHasher(const std::vector<std::string>& algos, ChecksumProgress* progress);

    // The block for the file at path, shown under displayName; "<path>: <error>" when the file
    // cannot be opened.
    std::string block(const std::string& path, std::string_view displayName);

private:
    struct Job;

    std::uint64_t hashSerial(int fd);
    std::uint64_t hashParallel(int fd);
    void work(Job& job);
    unsigned char* buffer(std::size_t slot);

    std::vector<Digest> m_digests;
    std::vector<double> m_costs;
    ChecksumProgress* m_progress;
    bool m_twoThreads;
    static constexpr std::size_t kSlots = 8;
    std::array<std::unique_ptr<unsigned char[]>, kSlots> m_buffers;
};

} // namespace ambertrove
