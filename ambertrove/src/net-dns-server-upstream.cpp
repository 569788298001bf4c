// The DNS server's exchanges with its upstream over UDP, and the choice between UDP and TCP
// (net-dns-server-upstream-tcp) for each query.
#include "net-dns-server-parts.hpp"

#include <fmt/format.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ambertrove::dns_server {

// One UDP query in flight. It lives on the heap because the epoll set holds its raw address, so it
// must not move or be freed while its socket is registered. An empty Done marks it finished,
// though it may stay in the deque for a while after that.
struct UdpUpstreams::Pending {
    int Fd = -1;
    std::uint16_t Id = 0;
    std::size_t Buffer = 0;
    std::chrono::steady_clock::time_point Deadline;
    std::function<void(UpstreamReply)> Done; // empty once finished
    std::optional<Activity> Running;
    std::string UpstreamText;
};

// All query sockets sit in one epoll set, and the io_context waits on that set's descriptor alone.
// If creating or assigning it fails, the poller stays closed and start fails each query.
UdpUpstreams::UdpUpstreams(asio::io_context& io, ReplyBatch& replies)
    : m_replies(replies), m_poller(io), m_timer(io) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        error_code ec;
        m_poller.assign(m_epoll, ec);
    }
}

// Only sockets of unfinished queries are left to close, since finish sets Fd to -1. The epoll
// descriptor belongs to m_poller.
UdpUpstreams::~UdpUpstreams() {
    for (auto& pending : m_pending) {
        if (pending->Fd >= 0) {
            ::close(pending->Fd);
        }
    }
}

void UdpUpstreams::close() {
    m_closed = true;
    error_code ignored;
    m_timer.cancel();
    m_poller.close(ignored);
}

// Each query gets its own connected socket, so the kernel passes on only datagrams from the
// upstream and reports errors such as a refused port on recv. On failure done runs before start
// returns.
void UdpUpstreams::start(Server& server, std::string_view query, std::size_t buffer,
                         std::function<void(UpstreamReply)> done) {
    const udp::endpoint& to = server.UpstreamUdp;
    // Picks up the last system error when called, so it has to run before the close at the end can
    // overwrite errno.
    auto fail = [&](std::string_view op, std::string_view step) {
        done(std::unexpected(netError(op, "udp", server.UpstreamText, step, lastError())));
    };
    if (m_closed || !m_poller.is_open()) {
        // No system call has failed here, so the error to report is set by hand.
        errno = EBADF;
        return fail("dial", "socket");
    }
    const int fd = ::socket(to.protocol().family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail("dial", "socket");
    }
    auto pending = std::make_unique<Pending>();
    pending->Fd = fd;
    pending->Id = dnsMessageId(query);
    pending->Buffer = buffer;
    pending->Deadline = std::chrono::steady_clock::now() + server.Limits.Upstream;
    pending->UpstreamText = server.UpstreamText;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = pending.get();
    if (::connect(fd, to.data(), socklen_t(to.size())) != 0) {
        fail("dial", "connect");
    } else if (::send(fd, query.data(), query.size(), MSG_NOSIGNAL) < 0) {
        // Registration is level-triggered: an answer that arrives between the send and this call
        // is still reported.
        fail("write", "");
    } else if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        fail("dial", "");
    } else {
        // Moved only once nothing can fail any more, because fail needs done until then.
        pending->Done = std::move(done);
        pending->Running.emplace(server.shared_from_this());
        m_pending.push_back(std::move(pending));
        armSweep();
        watch();
        return;
    }
    ::close(fd);
}

void UdpUpstreams::watch() {
    if (m_watching) {
        return;
    }
    m_watching = true;
    m_poller.async_wait(asio::posix::stream_descriptor::wait_read, [this](error_code ec) {
        if (ec) {
            return; // closed: the object may be gone
        }
        // Cleared before readable runs, so that it, or a query started from a callback, can arm
        // the next wait.
        m_watching = false;
        readable();
    });
}

void UdpUpstreams::readable() {
    m_replies.hold();
    std::array<epoll_event, 64> events;
    for (;;) {
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), 0);
        for (int i = 0; i < n; ++i) {
            read(*static_cast<Pending*>(events[std::size_t(i)].data.ptr));
        }
        // A full array may mean more sockets are ready: with 150 ready, the rounds bring 64, 64
        // and 22, and the last one ends the loop. A failed wait returns -1 and ends it too.
        if (n < int(events.size())) {
            break;
        }
    }
    m_replies.release();
    // Entries are freed only after the loop, so the pointers epoll_wait returned stay valid
    // throughout.
    dropFinished();
    if (!m_pending.empty() && !m_closed) {
        watch();
    }
}

void UdpUpstreams::read(Pending& pending) {
    if (!pending.Done) {
        return;
    }
    std::string reply(pending.Buffer, '\0');
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length even when it was cut: 1500 bytes
        // arriving for a 512-byte buffer give n = 1500, which the size check below turns into an
        // error.
        const ssize_t n = ::recv(pending.Fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            const int error = errno;
            if (wouldBlock(error)) {
                return;
            }
            if (error == EINTR) {
                continue;
            }
            // The local address goes into the error text and must be read before finish closes the
            // socket.
            sockaddr_storage local{};
            socklen_t size = sizeof local;
            ::getsockname(pending.Fd, reinterpret_cast<sockaddr*>(&local), &size);
            udp::endpoint at;
            std::memcpy(at.data(), &local, std::min<std::size_t>(size, at.capacity()));
            return finish(
                pending, std::unexpected(
                             netError("read", "udp", endpointText(at) + "->" + pending.UpstreamText,
                                      "", error_code(error, asio::error::get_system_category()))));
        }
        // A datagram that is too short, has another ID or lacks the response bit is skipped, and
        // the query keeps waiting under its original deadline.
        if (std::size_t(n) < dnsHeaderSize || dnsMessageId(reply) != pending.Id ||
            (std::uint8_t(reply[2]) & 0x80) == 0) {
            continue; // not the answer to this query
        }
        if (std::size_t(n) > pending.Buffer) {
            return finish(pending, std::unexpected(fmt::format(
                                       "dns: reply of {} bytes is larger than the {}-byte buffer",
                                       n, pending.Buffer)));
        }
        reply.resize(std::size_t(n));
        return finish(pending, std::move(reply));
    }
}

// Done is emptied and the socket closed before the callback runs, so a query started from inside
// it finds this entry already finished. Running is held until the callback returns.
void UdpUpstreams::finish(Pending& pending, UpstreamReply result) {
    auto done = std::exchange(pending.Done, nullptr);
    ::close(pending.Fd); // leaves the epoll set with it
    pending.Fd = -1;
    done(std::move(result));
    pending.Running.reset();
}

// Removes from the front only: a finished entry behind an unanswered one stays until that one
// finishes or times out.
void UdpUpstreams::dropFinished() {
    while (!m_pending.empty() && !m_pending.front()->Done) {
        m_pending.pop_front();
    }
}

// One timer serves all queries, set for the front deadline and not moved when that query is
// answered. With a five-second limit and queries at 0 s and 1 s, it fires at 5 s even if the first
// was answered, then is set for 6 s.
void UdpUpstreams::armSweep() {
    if (m_sweeping || m_pending.empty()) {
        return;
    }
    m_sweeping = true;
    m_timer.expires_at(m_pending.front()->Deadline);
    m_timer.async_wait([this](error_code ec) {
        if (ec) {
            return; // cancelled at close: the object may be gone
        }
        m_sweeping = false;
        sweep();
    });
}

// Stops at the first unfinished entry whose deadline is still ahead, so it relies on the deque
// being in deadline order.
void UdpUpstreams::sweep() {
    const auto now = std::chrono::steady_clock::now();
    m_replies.hold();
    while (!m_pending.empty()) {
        Pending& front = *m_pending.front();
        if (front.Done) {
            if (front.Deadline > now) {
                break;
            }
            sockaddr_storage local{};
            socklen_t size = sizeof local;
            ::getsockname(front.Fd, reinterpret_cast<sockaddr*>(&local), &size);
            udp::endpoint at;
            std::memcpy(at.data(), &local, std::min<std::size_t>(size, at.capacity()));
            finish(front, std::unexpected(netError("read", "udp",
                                                   endpointText(at) + "->" + front.UpstreamText, "",
                                                   asio::error::timed_out)));
        }
        m_pending.pop_front();
    }
    m_replies.release();
    // A callback may have closed the object during the sweep, and then the timer must stay off.
    if (!m_closed) {
        armSweep();
    }
}

void ThreadUpstream::exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                              std::function<void(UpstreamReply)> done) {
    if (!m_server.UpstreamError.empty()) {
        done(std::unexpected("dial " + std::string(protocol) + ": " + m_server.UpstreamError));
        return;
    }
    if (protocol == "tcp") {
        m_tcp.start(m_server, std::move(query), std::move(done));
        return;
    }
    // UDP sends the query before start returns, so a view of the local string is enough; TCP takes
    // the string over.
    m_udp.start(m_server, query, udpBuffer, std::move(done));
}

} // namespace ambertrove::dns_server
