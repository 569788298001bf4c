#include "net-socks5-relay.hpp"

#include "net-server-io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambertrove {

namespace {

constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
constexpr unsigned kSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
// Asked of every splice from the source: the pipe's free room is the real bound.
constexpr std::size_t kSpliceAsk = 1 << 20;
// Room in a tunnel's pipe: fewer, larger splices per byte than the default 64 KiB. Where the
// system gives less (a user's pipe quota is used up), the pipe works as it is, only slower.
constexpr int kPipeRoom = 256 * 1024;

ssize_t systemSplice(int in, int out, std::size_t length, unsigned flags) {
    return ::splice(in, nullptr, out, nullptr, length, flags);
}

std::atomic<SpliceCall> g_splice = &systemSplice;

// The system does not splice between these descriptors (or not at all): copying still works.
bool spliceRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

std::vector<std::unique_ptr<char[]>>& keptBuffers() {
    thread_local std::vector<std::unique_ptr<char[]>> kept;
    return kept;
}

constexpr std::size_t kKeepBuffers = 64;

} // namespace

RelayBuffers::Pointer RelayBuffers::take() {
    auto& kept = keptBuffers();
    if (kept.empty()) {
        return Pointer(new char[kSize]);
    }
    char* block = kept.back().release();
    kept.pop_back();
    return Pointer(block);
}

void RelayBuffers::Return::operator()(char* block) const {
    std::unique_ptr<char[]> owned(block);
    auto& kept = keptBuffers();
    if (kept.size() < kKeepBuffers) {
        kept.push_back(std::move(owned));
    }
}

void setSpliceCall(SpliceCall call) { g_splice = call != nullptr ? call : &systemSplice; }

void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

RelayDirection::~RelayDirection() { stopSplicing(); }

void RelayDirection::start(int from, int to, char* buffer, std::size_t size) {
    m_from = from;
    m_to = to;
    m_data = buffer;
    m_size = size;
}

RelayDirection::Outcome RelayDirection::pump() {
    m_fromWorked = false;
    m_toWorked = false;
    return splicing() && m_begin == m_end && !m_copyOnly ? splice() : copy();
}

RelayDirection::Outcome RelayDirection::copy() {
    bool drained = false; // a read here took all there was
    for (;;) {
        if (m_begin < m_end) {
            const ssize_t n = ::send(m_to, m_data + m_begin, m_end - m_begin, kSendFlags);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return wouldBlock(errno) ? Outcome::WaitWrite : Outcome::WriteFailed;
            }
            m_toWorked = true;
            m_begin += std::size_t(n);
            if (m_begin < m_end) {
                continue;
            }
            if (m_bulk && !m_copyOnly && m_inPipe == 0 && (splicing() || startSplicing())) {
                return splice();
            }
            if (drained) {
                // The last read took all there was: wait rather than read nothing now.
                return Outcome::WaitRead;
            }
        }
        if (m_inPipe > 0) {
            // Splice was refused on the way out: what the pipe holds goes first, by copying.
            const ssize_t n = ::read(m_pipe[0], m_data, std::min(m_size, m_inPipe));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return Outcome::ReadFailed; // a pipe of our own that holds bytes always gives
            }
            m_inPipe -= std::size_t(n);
            m_begin = 0;
            m_end = std::size_t(n);
            continue;
        }
        if (m_copyOnly && splicing()) {
            stopSplicing();
        }
        const ssize_t n = ::recv(m_from, m_data, m_size, MSG_DONTWAIT);
        if (n > 0) {
            m_fromWorked = true;
            m_begin = 0;
            m_end = std::size_t(n);
            drained = std::size_t(n) < m_size;
            m_bulk = m_bulk || !drained;
            continue;
        }
        if (const auto ended = emptyRead(n)) {
            return *ended;
        }
    }
}

// What a read from the source that brought nothing (n <= 0) means; nothing when it was
// interrupted and is worth another try.
std::optional<RelayDirection::Outcome> RelayDirection::emptyRead(ssize_t n) {
    if (n < 0 && errno == EINTR) {
        return std::nullopt;
    }
    if (n < 0 && wouldBlock(errno)) {
        m_fromWorked = true;
        return Outcome::WaitRead;
    }
    return n < 0 ? Outcome::ReadFailed : Outcome::End;
}

// Source to pipe, pipe to destination. A splice from a socket may stop short of what is there
// (the pipe has a fixed number of slots), so only EAGAIN says the source is empty.
RelayDirection::Outcome RelayDirection::splice() {
    const SpliceCall call = g_splice.load(std::memory_order_relaxed);
    for (;;) {
        if (m_inPipe > 0) {
            const ssize_t n = call(m_pipe[0], m_to, m_inPipe, kSpliceFlags);
            if (n > 0) {
                m_toWorked = true;
                m_inPipe -= std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && wouldBlock(errno)) {
                return Outcome::WaitWrite;
            }
            if (n < 0 && spliceRefused(errno)) {
                m_copyOnly = true;
                return copy();
            }
            return Outcome::WriteFailed;
        }
        const ssize_t n = call(m_from, m_pipe[1], kSpliceAsk, kSpliceFlags);
        if (n > 0) {
            m_fromWorked = true;
            m_inPipe = std::size_t(n);
            continue;
        }
        if (n < 0 && spliceRefused(errno)) {
            m_copyOnly = true;
            stopSplicing();
            return copy();
        }
        if (const auto ended = emptyRead(n)) {
            return *ended;
        }
    }
}

bool RelayDirection::startSplicing() {
    if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        // Out of descriptors: copying needs none.
        m_pipe[0] = m_pipe[1] = -1;
        m_copyOnly = true;
        return false;
    }
    ::fcntl(m_pipe[1], F_SETPIPE_SZ, kPipeRoom);
    return true;
}

void RelayDirection::stopSplicing() {
    for (int& end : m_pipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
    m_inPipe = 0;
}

} // namespace ambertrove
