#include "crypto-checksum-hasher.hpp"

#include "log.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ambertrove {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
// Below this a second thread costs more to start than it saves.
constexpr std::uint64_t kParallelFrom = 1024 * 1024;

// Relative cost per byte on one core, measured with OpenSSL on x86-64, in HashId order. Only
// the order matters: when digests are level, the dearest goes first so the two threads finish
// together.
constexpr double kCosts[] = {1.6, 0.7, 0.7, 0.7, 1.2, 1.2, 2.2, 2.3, 3.0, 4.3};
static_assert(std::size(kCosts) == std::tuple_size_v<std::array<HashAlgorithm, 10>>);

double costOf(HashId id) { return kCosts[static_cast<std::size_t>(id)]; }

// One read, retried when a signal interrupts it; < 0 on any other error.
ssize_t readSome(int fd, unsigned char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() { ::close(m_fd); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

} // namespace

// The state two threads share while hashing one file. Buffers form a ring of kSlots: the
// buffer read as number r lives in slot r % kSlots, and may be refilled only once every digest
// has moved past it. Reading is sequential (one reader at a time) and each digest takes the
// buffers in order, but any thread may do either.
struct FileHasher::Job {
    explicit Job(int file, std::size_t digests) : Fd(file), Next(digests, 0), Busy(digests, 0) {}

    int Fd;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::array<std::size_t, kSlots> Lengths{};
    std::uint64_t ReadCount = 0; // buffers read so far
    bool Reading = false;
    bool Eof = false; // no more reads: end of file, a read error, or a stop
    std::uint64_t Bytes = 0;
    std::vector<std::uint64_t> Next; // per digest: the buffer it takes next
    std::vector<char> Busy;          // per digest: a thread is feeding it
};

FileHasher::FileHasher(std::span<const HashId> algos, ChecksumProgress* progress,
                       std::stop_token stop)
    : m_progress(progress), m_stop(std::move(stop)),
      m_twoThreads(std::thread::hardware_concurrency() >= 2) {
    for (const HashId id : algos) {
        if (auto digest = Digest::make(id)) {
            m_costs.push_back(costOf(id));
            m_digests.push_back(std::move(*digest));
        } else {
            AT_LOG_ERROR("checksum", digest.error());
        }
    }
}

unsigned char* FileHasher::buffer(std::size_t slot) {
    if (!m_buffers[slot]) {
        m_buffers[slot] = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
    }
    return m_buffers[slot].get();
}

std::optional<std::expected<FileHasher::Digests, int>>
FileHasher::digests(const std::string& path) {
    // Non-blocking open: a named pipe in a tree must not stall the run waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    const FdCloser closer(fd);

    struct stat info {};
    const bool large = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                       static_cast<std::uint64_t>(info.st_size) >= kParallelFrom;
    // One digest gains from a second thread only by reading ahead, which needs several buffers.
    const bool parallel =
        m_twoThreads && large &&
        (m_digests.size() > 1 || static_cast<std::uint64_t>(info.st_size) > kBufferSize);
    m_readError = 0;
    Digests result;
    result.Size = parallel ? hashParallel(fd) : hashSerial(fd);
    result.ReadError = m_readError;
    for (Digest& digest : m_digests) {
        result.Values.push_back(digest.finish()); // also starts over for the next file
    }
    if (m_stop.stop_requested()) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> FileHasher::block(const std::string& path,
                                             std::string_view displayName) {
    auto found = digests(path);
    if (!found) {
        return std::nullopt;
    }
    if (!*found) {
        return path + ": " + std::generic_category().message(found->error());
    }
    // A read error ends the file quietly: the digests cover what was read before it.
    std::string text(displayName);
    if (m_digests.size() == 1) {
        text += '\t';
        text += digestText((*found)->Values.front());
        return text;
    }
    text += "\nSize\t";
    text += std::to_string((*found)->Size);
    text += " bytes\n";
    for (std::size_t i = 0; i < m_digests.size(); ++i) {
        text += m_digests[i].name();
        text += '\t';
        text += digestText((*found)->Values[i]);
        text += '\n';
    }
    return text;
}

std::uint64_t FileHasher::hashSerial(int fd) {
    unsigned char* data = buffer(0);
    std::uint64_t bytes = 0;
    while (!m_stop.stop_requested()) {
        // A read error ends the file quietly: the digests cover what was read before it.
        const ssize_t n = readSome(fd, data, kBufferSize);
        if (n <= 0) {
            m_readError = n < 0 ? errno : 0;
            break;
        }
        for (Digest& digest : m_digests) {
            digest.update(data, static_cast<std::size_t>(n));
        }
        bytes += static_cast<std::uint64_t>(n);
        if (m_progress != nullptr) {
            m_progress->Done += static_cast<std::uint64_t>(n);
        }
    }
    return bytes;
}

std::uint64_t FileHasher::hashParallel(int fd) {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        buffer(slot);
    }
    Job job(fd, m_digests.size());
    std::thread helper;
    try {
        helper = std::thread([this, &job] { work(job); });
    } catch (const std::system_error& e) {
        // Without a second thread this one does all the work; the result is the same.
        AT_LOG("checksum: no helper thread: {}", e.what());
    }
    work(job);
    if (helper.joinable()) {
        helper.join();
    }
    return job.Bytes;
}

void FileHasher::work(Job& job) {
    std::unique_lock lock(job.Mutex);
    const std::size_t count = m_digests.size();
    for (;;) {
        const std::uint64_t slowest =
            job.Next.empty() ? job.ReadCount : *std::ranges::min_element(job.Next);
        if (!job.Eof && m_stop.stop_requested()) {
            job.Eof = true; // what was read is still fed, then both threads end
            job.Changed.notify_all();
        }
        const bool canRead = !job.Eof && !job.Reading && job.ReadCount - slowest < kSlots;

        // The digest furthest behind that has a buffer waiting, the dearest among equals.
        std::size_t pick = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (job.Busy[i] == 0 && job.Next[i] < job.ReadCount &&
                (pick == count || job.Next[i] < job.Next[pick] ||
                 (job.Next[i] == job.Next[pick] && m_costs[i] > m_costs[pick]))) {
                pick = i;
            }
        }

        // Keep one buffer ready ahead of the slowest digest; otherwise digests come first.
        if (canRead && (pick == count || job.ReadCount - slowest <= 1)) {
            job.Reading = true;
            const std::uint64_t number = job.ReadCount;
            lock.unlock();
            const ssize_t n = readSome(job.Fd, buffer(number % kSlots), kBufferSize);
            const int readErrno = errno;
            lock.lock();
            job.Reading = false;
            if (n > 0) {
                job.Lengths[number % kSlots] = static_cast<std::size_t>(n);
                job.Bytes += static_cast<std::uint64_t>(n);
                ++job.ReadCount;
                if (m_progress != nullptr) {
                    m_progress->Done += static_cast<std::uint64_t>(n);
                }
            } else {
                job.Eof = true; // end of file, or a read error that ends it quietly
                m_readError = n < 0 ? readErrno : 0;
            }
            job.Changed.notify_all();
            continue;
        }
        if (pick != count) {
            const std::uint64_t number = job.Next[pick];
            const std::size_t length = job.Lengths[number % kSlots];
            unsigned char* data = m_buffers[number % kSlots].get();
            job.Busy[pick] = 1;
            lock.unlock();
            m_digests[pick].update(data, length);
            lock.lock();
            job.Busy[pick] = 0;
            ++job.Next[pick];
            job.Changed.notify_all();
            continue;
        }
        if (job.Eof && !job.Reading && slowest == job.ReadCount) {
            return;
        }
        job.Changed.wait(lock);
    }
}

std::string hashFile(int prefixLength, const std::string& path, std::span<const HashId> algos,
                     ChecksumProgress* progress, std::stop_token stop) {
    std::string name;
    if (prefixLength < 0) {
        name = baseName(path);
    } else {
        name = path.substr(std::min(path.size(), static_cast<std::size_t>(prefixLength)));
    }
    FileHasher hasher(algos, progress, std::move(stop));
    return hasher.block(path, name).value_or(std::string());
}

} // namespace ambertrove
