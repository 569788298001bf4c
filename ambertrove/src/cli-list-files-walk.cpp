// The directory walk behind -list-files. One stat call per entry is most of its cost, so
// helper threads read and stat the directories ahead of the walk (in the order the walk will
// reach them) while the calling thread consumes the results in walk order. Everything that can
// be seen, the error lines and their order, is produced by the calling thread alone.
#include "cli-list-files-walk.hpp"

#include "cli-list-files.hpp"
#include "paths.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ambertrove {

void writeErrorLine(std::string_view text) {
    std::string line = "Error: ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// Directories that are listed but never walked into.
constexpr std::string_view excludedDirNames[] = {".git"};

bool isExcludedDir(std::string_view name) {
    return std::ranges::find(excludedDirNames, name) != std::end(excludedDirNames);
}

std::string osError(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(err);
    return text;
}

struct DirJob;

// Something the walk does after listing a directory's entries, in name order: report an
// entry that could not be read, or walk into a subdirectory.
struct Step {
    std::string name;
    std::string error; // when child is null
    DirJob* child = nullptr;
};

// One directory to read: queued, then run by one thread, then consumed by the walk.
struct DirJob {
    enum State { queued, running, done };

    explicit DirJob(std::string dirPath) : path(std::move(dirPath)) {}

    std::string path;
    std::atomic<int> state{queued};
    std::string error; // set when the directory itself cannot be read
    std::vector<FileInfo> found;
    std::vector<Step> steps;
};

class Walker {
public:
    explicit Walker(unsigned helpers) {
        try {
            for (unsigned k = 0; k < helpers; ++k) {
                m_threads.emplace_back([this] { helperLoop(); });
            }
        } catch (const std::system_error&) {
            // Fewer helpers only make the walk slower; the calling thread can do it all.
        }
    }

    ~Walker() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    DirJob& newJob(std::string path) {
        const std::lock_guard lock(m_mutex);
        return m_jobs.emplace_back(std::move(path));
    }

    // Appends the entries below job's directory, writing the error lines in walk order.
    std::expected<void, std::string> consume(DirJob& job, std::vector<FileInfo>& entries) {
        awaitDone(job);
        if (!job.error.empty()) {
            return std::unexpected(std::move(job.error));
        }
        // The list is sorted as a whole later, so a directory's entries go in as one block.
        entries.insert(entries.end(), std::make_move_iterator(job.found.begin()),
                       std::make_move_iterator(job.found.end()));
        std::vector<FileInfo>().swap(job.found);
        const std::vector<Step> steps = std::move(job.steps);
        for (const Step& step : steps) {
            if (step.child == nullptr) {
                writeErrorLine(step.error);
            } else if (auto result = consume(*step.child, entries); !result) {
                writeErrorLine(result.error());
            }
        }
        return {};
    }

private:
    static bool claim(DirJob& job) {
        int expected = DirJob::queued;
        return job.state.compare_exchange_strong(expected, DirJob::running);
    }

    // Runs job here if nobody has started it; otherwise helps with queued work until it is done.
    void awaitDone(DirJob& job) {
        while (job.state.load(std::memory_order_acquire) != DirJob::done) {
            if (claim(job)) {
                run(job);
                return;
            }
            if (DirJob* other = takeQueued()) {
                run(*other);
                continue;
            }
            std::unique_lock lock(m_mutex);
            m_done.wait(lock, [&] {
                return job.state.load(std::memory_order_acquire) == DirJob::done ||
                       !m_queue.empty();
            });
        }
    }

    // The next queued job that nobody has claimed, claimed for the caller.
    DirJob* takeQueued() {
        const std::lock_guard lock(m_mutex);
        while (!m_queue.empty()) {
            DirJob* job = m_queue.front();
            m_queue.pop_front();
            if (claim(*job)) {
                return job;
            }
        }
        return nullptr;
    }

    void helperLoop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            DirJob* job = m_queue.front();
            m_queue.pop_front();
            if (!claim(*job)) {
                continue;
            }
            lock.unlock();
            run(*job);
            lock.lock();
        }
    }

    // Reads and stats one directory, then queues its subdirectories so that the first one the
    // walk will enter is read next.
    void run(DirJob& job) {
        read(job);
        std::size_t queued = 0;
        {
            const std::lock_guard lock(m_mutex);
            for (auto step = job.steps.rbegin(); step != job.steps.rend(); ++step) {
                if (step->child != nullptr) {
                    m_queue.push_front(step->child);
                    ++queued;
                }
            }
            job.state.store(DirJob::done, std::memory_order_release);
        }
        if (queued > 0) {
            m_work.notify_all();
        }
        m_done.notify_all();
    }

    void read(DirJob& job) {
        const int fd = ::open(job.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            job.error = osError("open", job.path, errno);
            return;
        }
        // Names one after another, each NUL-terminated, so they can be passed to fstatat.
        std::string names;
        std::vector<std::size_t> starts;
        // Reading the raw records directly spares a buffer allocation and a flags query per
        // directory, which add up over trees of many small directories.
        alignas(dirent64) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0) {
                job.error = osError("readdirent", job.path, errno);
                ::close(fd);
                return;
            }
            if (got == 0) {
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* ent = reinterpret_cast<const dirent64*>(buffer + at);
                at += ent->d_reclen;
                const char* name = ent->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                    continue;
                }
                starts.push_back(names.size());
                names.append(name, std::strlen(name) + 1);
            }
        }

        // Below the top, a directory's path is clean already and so is every joined path.
        const std::string prefix = entryPathPrefix(job.path);
        job.found.reserve(starts.size());
        for (const std::size_t start : starts) {
            const char* name = names.c_str() + start;
            std::string path;
            path.reserve(prefix.size() + std::strlen(name));
            path += prefix;
            path += name;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                job.steps.push_back({name, osError("lstat", path, errno), nullptr});
                continue;
            }
            const bool isDir = S_ISDIR(st.st_mode);
            if (isDir && !isExcludedDir(name)) {
                job.steps.push_back({name, {}, &newJob(path)});
            }
            job.found.push_back({std::move(path), st.st_size, isDir});
        }
        ::close(fd);
        // The walk handles a directory's entries by name.
        std::ranges::sort(job.steps, {}, &Step::name);
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_work; // a job was queued, or stop
    std::condition_variable m_done; // a job finished
    std::deque<DirJob> m_jobs;      // every job of the walk, at a stable address
    std::deque<DirJob*> m_queue;    // jobs to run, the one the walk needs soonest first
    bool m_stop = false;
};

unsigned helperCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(cores - 1, 3u) : 0u;
}

} // namespace

std::expected<void, std::string> printFilesInfo(const std::string& dir,
                                                std::vector<FileInfo>& entries) {
    Walker walker(helperCount());
    return walker.consume(walker.newJob(dir), entries);
}

} // namespace ambertrove
