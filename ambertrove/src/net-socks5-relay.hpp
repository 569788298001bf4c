#pragma once
// One direction of a SOCKS5 tunnel: moves bytes from one non-blocking socket to another with
// plain system calls and says what it waits for. A direction starts by copying through a
// buffer, which is all a short exchange needs; once a read fills the whole buffer the stream
// is bulk, and from then on the bytes go through a pipe with splice(2) and never enter user
// space. Where the system refuses splice for these sockets, the direction goes on copying.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>

namespace ambertrove {

// Relay buffers (both directions of one tunnel) kept per thread for the next tunnels: a fresh
// 64 KiB block per connection costs more in page faults than the short connection itself.
class RelayBuffers {
public:
    static constexpr std::size_t kSize = 2 * 32 * 1024;
    struct Return {
        void operator()(char* block) const;
    };
    using Pointer = std::unique_ptr<char[], Return>;
    static Pointer take();
};

class RelayDirection {
public:
    // What the direction needs next.
    enum class Outcome {
        WaitRead,    // the source has nothing now
        WaitWrite,   // the destination takes nothing now
        End,         // the source ended its stream
        ReadFailed,  // reading from the source failed (errno tells why)
        WriteFailed, // writing to the destination failed (errno tells why)
    };

    RelayDirection() = default;
    ~RelayDirection();
    RelayDirection(const RelayDirection&) = delete;
    RelayDirection& operator=(const RelayDirection&) = delete;

    // from and to stay owned by the caller; buffer (size bytes) must outlive the direction.
    void start(int from, int to, char* buffer, std::size_t size);

    // Moves what it can without blocking. After it, fromWorked() and toWorked() say whether a
    // read found the source healthy and a write went through to the destination.
    Outcome pump();

    bool fromWorked() const { return m_fromWorked; }
    bool toWorked() const { return m_toWorked; }
    // True once the direction relays by splice.
    bool splicing() const { return m_pipe[0] >= 0; }

private:
    Outcome copy();
    Outcome splice();
    std::optional<Outcome> emptyRead(ssize_t n);
    bool startSplicing();
    void stopSplicing();

    int m_from = -1;
    int m_to = -1;
    char* m_data = nullptr;
    std::size_t m_size = 0;
    // Bytes read and not yet sent: m_data[m_begin, m_end).
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    // Set when a read filled the buffer: the next time it is empty, splicing starts.
    bool m_bulk = false;
    // Splice was refused for these sockets: copy to the end.
    bool m_copyOnly = false;
    int m_pipe[2] = {-1, -1};
    std::size_t m_inPipe = 0;
    bool m_fromWorked = false;
    bool m_toWorked = false;
};

// The call that splices: ::splice between a descriptor and a pipe without offsets. Tests put in
// one that refuses, to reach the copying fallback; nullptr puts the system's back.
using SpliceCall = ssize_t (*)(int in, int out, std::size_t length, unsigned flags);
void setSpliceCall(SpliceCall call);

// A peer that closes while a splice writes to it must end the tunnel, not the process: writes
// by splice cannot ask the socket to hold back SIGPIPE.
void ignoreBrokenPipes();

} // namespace ambertrove
