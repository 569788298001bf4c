// The directory listing of the checksum: a walk in byte-wise name order, depth first, that
// hashes every file it meets. One thread walks the tree (listing and examining entries) while
// the calling thread hashes the files found so far, in walk order, so the listing is the same
// as a walk done first and hashed after.
#include "crypto-checksum-hash.hpp"
#include "crypto-checksum-hasher.hpp"
#include "duration.hpp"
#include "paths.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <utility>

namespace ambertrove {
namespace {

struct Found {
    std::string Path;
};

// The walk's output, handed from the walking thread to the hashing one in order.
class FoundQueue {
public:
    void push(std::vector<Found>& batch, bool last) {
        {
            std::lock_guard lock(m_mutex);
            for (Found& f : batch) {
                m_items.push_back(std::move(f));
            }
            m_done = m_done || last;
        }
        batch.clear();
        m_changed.notify_one();
    }

    // Waits for more; false once the walk has ended and everything was taken.
    bool take(std::deque<Found>& out) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_items.empty() || m_done; });
        if (m_items.empty()) {
            return false;
        }
        out.swap(m_items);
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Found> m_items;
    bool m_done = false;
};

class TreeWalk {
public:
    TreeWalk(FoundQueue& queue, ChecksumProgress* progress, std::stop_token stop)
        : m_queue(queue), m_progress(progress), m_stop(std::move(stop)) {}

    void run(const std::string& root) {
        // The root is taken as the directory it names, through a link if need be.
        struct stat info {};
        if (::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            walkDir(entryPathPrefix(root));
        } else if (::lstat(root.c_str(), &info) == 0) {
            add(root, info);
        }
        m_queue.push(m_batch, true);
        if (m_progress != nullptr) {
            m_progress->TotalKnown = true;
        }
    }

private:
    // prefix: the directory's path with its separator ("" for the current directory).
    void walkDir(const std::string& prefix) {
        std::vector<std::string> names;
        {
            DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
            if (dir == nullptr) {
                return; // an unreadable directory is left out quietly
            }
            errno = 0;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") {
                    names.emplace_back(name);
                }
            }
            const bool failed = errno != 0;
            ::closedir(dir);
            if (failed) {
                return;
            }
        }
        std::ranges::sort(names); // byte-wise: upper case before lower case
        for (const std::string& name : names) {
            if (m_stop.stop_requested()) {
                return;
            }
            const std::string path = prefix + name;
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) {
                continue; // an entry that cannot be examined is left out quietly
            }
            if (S_ISDIR(info.st_mode)) {
                walkDir(path + '/');
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                // A link to a directory is neither entered nor listed, like a directory. Other
                // links stand for their target; a broken one shows its open error.
                struct stat target {};
                if (::stat(path.c_str(), &target) == 0) {
                    if (S_ISDIR(target.st_mode)) {
                        continue;
                    }
                    info = target;
                }
            }
            add(path, info);
        }
    }

    void add(const std::string& path, const struct stat& info) {
        if (m_progress != nullptr && S_ISREG(info.st_mode)) {
            m_progress->Total += static_cast<std::uint64_t>(info.st_size);
        }
        m_batch.push_back({path});
        if (m_batch.size() >= 64) {
            m_queue.push(m_batch, false);
        }
    }

    FoundQueue& m_queue;
    ChecksumProgress* m_progress;
    std::stop_token m_stop;
    std::vector<Found> m_batch;
};

// How a walked path is shown. Normally the root as typed is cut off its front, which leaves a
// leading separator unless the root was typed with one. When the typed root has elements that
// cleaning removes ("." or "..", doubled separators) that cut means nothing; the name is then
// the path relative to the root.
class Namer {
public:
    explicit Namer(const std::string& root) {
        const std::string clean = cleanPath(root);
        const bool plain = clean != "." && (root == clean || (clean != "/" && root == clean + "/"));
        m_cut = plain ? root.size() : entryPathPrefix(root).size();
    }

    std::string_view operator()(std::string_view path) const {
        return path.substr(std::min(path.size(), m_cut));
    }

private:
    std::size_t m_cut;
};

} // namespace

namespace {

// The listing of every file below root and whether it is complete (false when stopped).
std::pair<std::string, bool> hashTree(const std::string& root, std::span<const HashId> algos,
                                      ChecksumProgress* progress, const std::stop_token& stop) {
    FoundQueue queue;
    TreeWalk walk(queue, progress, stop);
    std::thread walker;
    try {
        walker = std::thread([&] { walk.run(root); });
    } catch (const std::system_error&) {
        walk.run(root); // no thread to spare: walk first, then hash
    }

    // The walker never waits on us, so joining always ends, also when hashing throws.
    const struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{walker};

    const Namer namer(root);
    FileHasher hasher(algos, progress, stop);
    std::string listing;
    std::deque<Found> found;
    while (queue.take(found)) {
        for (const Found& f : found) {
            std::optional<std::string> block = hasher.block(f.Path, namer(f.Path));
            if (!block) {
                return {std::move(listing), false};
            }
            listing += *block;
            listing += '\n';
        }
        found.clear();
    }
    // A stop may also have cut the walk short after the last block was done.
    return {std::move(listing), !stop.stop_requested()};
}

} // namespace

std::string hashDirectory(const std::string& root, std::span<const HashId> algos,
                          ChecksumProgress* progress, std::stop_token stop) {
    return hashTree(root, algos, progress, stop).first;
}

std::string checksumResult(const std::string& path, bool isDirectory, std::span<const HashId> algos,
                           ChecksumProgress* progress, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    bool complete = true;
    if (isDirectory) {
        std::tie(text, complete) = hashTree(path, algos, progress, stop);
    } else {
        if (progress != nullptr) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                progress->Total = static_cast<std::uint64_t>(info.st_size);
            }
            progress->TotalKnown = true;
        }
        FileHasher hasher(algos, progress, stop);
        std::optional<std::string> block = hasher.block(path, baseName(path));
        complete = block.has_value();
        text = std::move(block).value_or(std::string());
    }
    if (!complete) {
        // The blocks finished so far (a directory's, each with its line break), then the word.
        text += kChecksumCancelled;
        return text;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    text += isDirectory ? "Time taken: " : "\nTime taken: ";
    text += durationText(elapsed);
    return text;
}

} // namespace ambertrove
