#include "net-http-server-fds.hpp"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ambertrove {

namespace {

// Enough for every server thread to open a file, its directory's index and a listing at once.
constexpr int kReserve = 16;

struct Reserve {
    std::mutex Mutex;
    std::vector<int> Held; // under Mutex
    std::atomic<int> Missing = 0;
    std::atomic<bool> Prepared = false;

    // Under Mutex.
    void fill() {
        while (int(Held.size()) < kReserve) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                break;
            }
            Held.push_back(fd);
        }
        Missing = kReserve - int(Held.size());
    }
};

Reserve& reserve() {
    static Reserve* held = new Reserve; // never destroyed: server threads may outlive statics
    return *held;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Runs open until it succeeds or fails for another reason, giving up reserve descriptors
// one at a time while the process has none free.
template <typename Open> int withReserve(Open open) {
    int fd = open();
    if (fd >= 0 || !outOfDescriptors(errno)) {
        return fd;
    }
    Reserve& r = reserve();
    std::lock_guard lock(r.Mutex);
    while (fd < 0 && outOfDescriptors(errno) && !r.Held.empty()) {
        ::close(r.Held.back());
        r.Held.pop_back();
        r.Missing = kReserve - int(r.Held.size());
        fd = open();
    }
    return fd;
}

} // namespace

void prepareDescriptors() {
    Reserve& r = reserve();
    if (r.Prepared.exchange(true)) {
        return;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::lock_guard lock(r.Mutex);
    r.fill();
}

int openReserved(const char* path, int flags) {
    return withReserve([&] { return ::open(path, flags); });
}

int dupReserved(int fd) {
    return withReserve([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); });
}

void closeReserved(int fd) {
    if (fd >= 0) {
        ::close(fd);
        refillReserve();
    }
}

void refillReserve() {
    Reserve& r = reserve();
    if (r.Missing == 0 || !r.Prepared) {
        return;
    }
    std::lock_guard lock(r.Mutex);
    r.fill();
}

int reservedDescriptors() {
    Reserve& r = reserve();
    std::lock_guard lock(r.Mutex);
    return int(r.Held.size());
}

} // namespace ambertrove
