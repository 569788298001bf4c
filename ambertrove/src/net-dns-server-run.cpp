#include "net-dns-server-run.hpp"

#include "log.hpp"
#include "net-dns-server-handler.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

error_code lastError() { return {errno, asio::error::get_system_category()}; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Where a UDP request arrived: the reply leaves from that same local address, which matters
// when the server listens on every address of a host that has several.
struct Arrival {
    udp::endpoint Peer;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo))> Control{};
    std::size_t ControlSize = 0;
};

// Replies to UDP clients made while one batch of arrivals is handled (requests, or upstream
// answers) leave together in one system call, which also wakes each client once per batch.
class ReplyBatch {
public:
    // The listening socket the replies leave from; set once it is open.
    udp::socket* Socket = nullptr;

    void hold() { ++m_holds; }
    void release() {
        if (--m_holds == 0 && !m_items.empty()) {
            flush();
        }
    }
    // Sends now, or with the batch when one is being held; done gets the error's text or "".
    void send(const Arrival& to, std::string message,
              std::function<void(const std::string&)> done) {
        m_items.push_back({to, std::move(message), std::move(done)});
        if (m_holds == 0) {
            flush();
        }
    }

private:
    struct Item {
        Arrival To;
        std::string Message;
        std::function<void(const std::string&)> Done;
    };

    void flush() {
        std::vector<Item> items = std::exchange(m_items, {});
        constexpr std::size_t chunk = 32;
        std::array<mmsghdr, chunk> headers;
        std::array<iovec, chunk> parts;
        std::size_t next = 0;
        while (next < items.size()) {
            const std::size_t count = std::min(chunk, items.size() - next);
            for (std::size_t i = 0; i < count; ++i) {
                Item& item = items[next + i];
                parts[i] = {item.Message.data(), item.Message.size()};
                msghdr& header = headers[i].msg_hdr;
                header = {};
                header.msg_name = item.To.Peer.data();
                header.msg_namelen = socklen_t(item.To.Peer.size());
                header.msg_iov = &parts[i];
                header.msg_iovlen = 1;
                if (item.To.ControlSize != 0) {
                    header.msg_control = item.To.Control.data();
                    header.msg_controllen = item.To.ControlSize;
                }
            }
            const int fd = Socket != nullptr ? Socket->native_handle() : -1;
            const int sent =
                ::sendmmsg(fd, headers.data(), unsigned(count), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                for (int i = 0; i < sent; ++i) {
                    items[next + std::size_t(i)].Done({});
                }
                next += std::size_t(sent);
                continue;
            }
            // The first of the rest failed: say so, and go on with the others.
            const error_code ec = sent < 0 ? lastError() : error_code(asio::error::would_block);
            error_code ignored;
            const std::string local =
                Socket != nullptr ? endpointText(Socket->local_endpoint(ignored)) : "";
            items[next].Done(
                netError("write", "udp", local + "->" + endpointText(items[next].To.Peer), "", ec));
            ++next;
        }
    }

    int m_holds = 0;
    std::vector<Item> m_items;
};

// Holds a batch for as long as it lives.
class HoldReplies {
public:
    explicit HoldReplies(ReplyBatch& batch) : m_batch(batch) { m_batch.hold(); }
    ~HoldReplies() { m_batch.release(); }
    HoldReplies(const HoldReplies&) = delete;
    HoldReplies& operator=(const HoldReplies&) = delete;

private:
    ReplyBatch& m_batch;
};

class Server;
class Activity;

// The UDP upstream exchanges of one server thread. Every query goes out on a fresh socket with a
// port of the system's choice, connected to the upstream, so the kernel passes on only
// datagrams from the upstream's own address and port; of those only the one with the query's
// ID is taken. The sockets sit in one epoll set of the thread's own, which the thread's context
// watches as one descriptor; their deadlines, all of one length, fall in the order the queries
// went out, so one timer serves them all.
class UdpUpstreams {
public:
    UdpUpstreams(asio::io_context& io, ReplyBatch& replies);
    ~UdpUpstreams();
    UdpUpstreams(const UdpUpstreams&) = delete;
    UdpUpstreams& operator=(const UdpUpstreams&) = delete;
    void start(Server& server, std::string_view query, std::size_t buffer,
               std::function<void(UpstreamReply)> done);
    // Ends watching; on the thread, once no query is pending.
    void close();

private:
    struct Pending;
    void watch();
    void readable();
    void read(Pending& pending);
    void finish(Pending& pending, UpstreamReply result);
    void sweep();
    void armSweep();
    void dropFinished();

    ReplyBatch& m_replies;
    int m_epoll = -1;
    asio::posix::stream_descriptor m_poller;
    asio::steady_timer m_timer;
    std::deque<std::unique_ptr<Pending>> m_pending;
    bool m_watching = false;
    bool m_sweeping = false;
    bool m_closed = false;
};

// The upstream exchanges of one server thread; every socket they open lives on that thread.
class ThreadUpstream : public DnsUpstream {
public:
    ThreadUpstream(Server& server, asio::io_context& io)
        : m_server(server), m_io(io), m_udp(io, Replies) {}
    void exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                  std::function<void(UpstreamReply)> done) override;
    void close() { m_udp.close(); }

    // Replies to this thread's UDP clients.
    ReplyBatch Replies;

private:
    Server& m_server;
    asio::io_context& m_io;
    UdpUpstreams m_udp;
};

class TcpSession;

// Everything of one running server. Threads comes first so that the sockets below are closed
// before their contexts go.
class Server : public std::enable_shared_from_this<Server> {
public:
    std::shared_ptr<IoThreads> Threads;
    LogCallback Log;
    BlockSet Blocked;
    DnsServerLimits Limits;
    std::string ListenText;
    udp::endpoint UpstreamUdp;
    tcp::endpoint UpstreamTcp;
    std::string UpstreamText;
    std::string UpstreamError;                     // set when the upstream address is not usable
    std::vector<std::unique_ptr<udp::socket>> Udp; // one per thread
    std::shared_ptr<TcpListener> Listener;
    std::vector<std::unique_ptr<ThreadUpstream>> Upstreams;
    // Per thread: the TCP sessions living there, touched only on that thread.
    std::vector<std::unordered_set<TcpSession*>> Sessions;
    bool UdpStarted = false;
    bool TcpStarted = false;
    bool UsePktInfo = false;
    std::atomic<bool> Stopping = false;

    // Receive loops, exchanges and connections that have not ended: stopping waits for them.
    void enter() { m_active.fetch_add(1, std::memory_order_relaxed); }
    void leave() {
        if (m_active.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_idle.notify_all();
        }
    }
    bool waitIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return m_active.load() == 0; });
    }

private:
    std::atomic<int> m_active = 0;
    std::mutex m_mutex;
    std::condition_variable m_idle;
};

// Marks one piece of work as running for as long as it is held.
class Activity {
public:
    explicit Activity(std::shared_ptr<Server> server) : m_server(std::move(server)) {
        m_server->enter();
    }
    Activity(Activity&& other) noexcept = default;
    Activity& operator=(Activity&&) = delete;
    ~Activity() {
        if (m_server != nullptr) {
            m_server->leave();
        }
    }
    Server& server() const { return *m_server; }
    const std::shared_ptr<Server>& shared() const { return m_server; }

private:
    std::shared_ptr<Server> m_server;
};

// ---- Upstream over UDP.

struct UdpUpstreams::Pending {
    int Fd = -1;
    std::uint16_t Id = 0;
    std::size_t Buffer = 0;
    std::chrono::steady_clock::time_point Deadline;
    std::function<void(UpstreamReply)> Done; // empty once finished
    std::optional<Activity> Running;
    std::string UpstreamText;
};

UdpUpstreams::UdpUpstreams(asio::io_context& io, ReplyBatch& replies)
    : m_replies(replies), m_poller(io), m_timer(io) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        error_code ec;
        m_poller.assign(m_epoll, ec);
    }
}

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

void UdpUpstreams::start(Server& server, std::string_view query, std::size_t buffer,
                         std::function<void(UpstreamReply)> done) {
    const udp::endpoint& to = server.UpstreamUdp;
    auto fail = [&](std::string_view op, std::string_view step) {
        done(std::unexpected(netError(op, "udp", server.UpstreamText, step, lastError())));
    };
    if (m_closed || !m_poller.is_open()) {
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
        fail("write", "");
    } else if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        fail("dial", "");
    } else {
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
        if (n < int(events.size())) {
            break;
        }
    }
    m_replies.release();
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
        const ssize_t n = ::recv(pending.Fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            const int error = errno;
            if (wouldBlock(error)) {
                return;
            }
            if (error == EINTR) {
                continue;
            }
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

void UdpUpstreams::finish(Pending& pending, UpstreamReply result) {
    auto done = std::exchange(pending.Done, nullptr);
    ::close(pending.Fd); // leaves the epoll set with it
    pending.Fd = -1;
    done(std::move(result));
    pending.Running.reset();
}

void UdpUpstreams::dropFinished() {
    while (!m_pending.empty() && !m_pending.front()->Done) {
        m_pending.pop_front();
    }
}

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
    if (!m_closed) {
        armSweep();
    }
}

// ---- Upstream over TCP: one connection per query, two-byte length prefix, each step within
// the upstream limit.

class TcpExchange : public std::enable_shared_from_this<TcpExchange> {
public:
    TcpExchange(Activity activity, asio::io_context& io, std::string query,
                std::function<void(UpstreamReply)> done)
        : m_activity(std::move(activity)), m_socket(io), m_timer(io), m_done(std::move(done)) {
        m_out.reserve(query.size() + 2);
        m_out.push_back(char(query.size() >> 8));
        m_out.push_back(char(query.size() & 0xff));
        m_out += query;
        m_id = dnsMessageId(query);
    }

    void start() {
        arm("dial", "connect");
        m_socket.async_connect(m_activity.server().UpstreamTcp,
                               [self = shared_from_this()](error_code ec) {
                                   if (ec) {
                                       return self->fail(ec);
                                   }
                                   self->write();
                               });
    }

private:
    void arm(std::string_view op, std::string_view step) {
        m_op = op;
        m_step = step;
        m_timedOut = false;
        m_timer.expires_after(m_activity.server().Limits.Upstream);
        m_timer.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && self->m_done) {
                self->m_timedOut = true;
                error_code ignored;
                self->m_socket.cancel(ignored);
            }
        });
    }

    void write() {
        error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        arm("write", "");
        asio::async_write(m_socket, asio::buffer(m_out),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) {
                                  return self->fail(ec);
                              }
                              self->readLength();
                          });
    }

    void readLength() {
        arm("read", "");
        asio::async_read(m_socket, asio::buffer(m_length),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) {
                                 return self->fail(ec);
                             }
                             self->readBody();
                         });
    }

    void readBody() {
        m_in.resize((std::size_t(std::uint8_t(m_length[0])) << 8) | std::uint8_t(m_length[1]));
        asio::async_read(m_socket, asio::buffer(m_in),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) {
                                 return self->fail(ec);
                             }
                             if (dnsMessageId(self->m_in) != self->m_id) {
                                 return self->finish(std::unexpected("dns: id mismatch"));
                             }
                             self->finish(std::move(self->m_in));
                         });
    }

    void fail(error_code ec) {
        if (m_timedOut) {
            ec = asio::error::timed_out;
        }
        const Server& server = m_activity.server();
        std::string where = server.UpstreamText;
        if (m_op != "dial") {
            error_code ignored;
            where = endpointText(m_socket.local_endpoint(ignored)) + "->" + where;
        }
        finish(std::unexpected(netError(m_op, "tcp", where, m_step, ec)));
    }

    void finish(UpstreamReply result) {
        auto done = std::exchange(m_done, nullptr);
        if (!done) {
            return;
        }
        m_timer.cancel();
        error_code ignored;
        m_socket.close(ignored);
        done(std::move(result));
    }

    Activity m_activity;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::string m_out;
    std::array<char, 2> m_length{};
    std::string m_in;
    std::uint16_t m_id = 0;
    std::string_view m_op;
    std::string_view m_step;
    bool m_timedOut = false;
    std::function<void(UpstreamReply)> m_done;
};

void ThreadUpstream::exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                              std::function<void(UpstreamReply)> done) {
    if (!m_server.UpstreamError.empty()) {
        done(std::unexpected("dial " + std::string(protocol) + ": " + m_server.UpstreamError));
        return;
    }
    if (protocol == "tcp") {
        std::make_shared<TcpExchange>(Activity(m_server.shared_from_this()), m_io, std::move(query),
                                      std::move(done))
            ->start();
        return;
    }
    m_udp.start(m_server, query, udpBuffer, std::move(done));
}

// ---- UDP server: one socket per thread on the same port; the kernel spreads the clients.

class UdpClient : public DnsReplyChannel {
public:
    UdpClient(std::shared_ptr<Server> server, std::size_t index, const Arrival& arrival)
        : m_server(std::move(server)), m_index(index), m_arrival(arrival) {}

    void send(std::string message, std::function<void(const std::string&)> done) override {
        m_server->Upstreams[m_index]->Replies.send(m_arrival, std::move(message), std::move(done));
    }

private:
    std::shared_ptr<Server> m_server;
    std::size_t m_index;
    Arrival m_arrival;
};

// Keeps the local address of the arrival (as the kernel reports it) for the reply.
void keepLocalAddress(msghdr& header, Arrival& arrival) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            info.ipi_spec_dst = info.ipi_addr;
            info.ipi_ifindex = 0;
            auto* out = reinterpret_cast<cmsghdr*>(arrival.Control.data());
            out->cmsg_level = IPPROTO_IP;
            out->cmsg_type = IP_PKTINFO;
            out->cmsg_len = CMSG_LEN(sizeof info);
            std::memcpy(CMSG_DATA(out), &info, sizeof info);
            arrival.ControlSize = CMSG_SPACE(sizeof info);
            return;
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            auto* out = reinterpret_cast<cmsghdr*>(arrival.Control.data());
            out->cmsg_level = IPPROTO_IPV6;
            out->cmsg_type = IPV6_PKTINFO;
            out->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            std::memcpy(CMSG_DATA(out), CMSG_DATA(c), sizeof(in6_pktinfo));
            arrival.ControlSize = CMSG_SPACE(sizeof(in6_pktinfo));
            return;
        }
    }
}

void serveDatagram(const std::shared_ptr<Server>& server, std::size_t index, std::string_view bytes,
                   const Arrival& arrival) {
    DnsChecked checked = checkDnsRequest(bytes);
    switch (checked.Action) {
    case DnsCheck::Ignore:
        return;
    case DnsCheck::Reply:
        server->Upstreams[index]->Replies.send(arrival, std::move(checked.Reply),
                                               [](const std::string&) {});
        return;
    case DnsCheck::Handle:
        dnsHandler(std::make_shared<UdpClient>(server, index, arrival), std::move(checked.Request),
                   "udp", *server->Upstreams[index], server->Log, server->Blocked);
        return;
    }
}

void readDatagrams(Activity activity, std::size_t index);

void waitDatagrams(Activity activity, std::size_t index) {
    udp::socket& socket = *activity.server().Udp[index];
    socket.async_wait(udp::socket::wait_read,
                      [activity = std::move(activity), index](error_code ec) mutable {
                          Server& server = activity.server();
                          if (ec) {
                              if (!server.Stopping) {
                                  server.Log("srvUDP.ListenAndServe: " +
                                             netError("read", "udp", server.ListenText, "", ec));
                              }
                              return;
                          }
                          readDatagrams(std::move(activity), index);
                      });
}

// Takes what has arrived, several datagrams per call, and comes back later when more is left
// than a turn takes, so that the thread's other work is not starved.
void readDatagrams(Activity activity, std::size_t index) {
    constexpr std::size_t batch = 16;
    struct Slot {
        // Requests are read into buffers of the size every DNS peer must take.
        std::array<char, dnsMinUdpSize> Buffer;
        alignas(cmsghdr) std::array<char, 128> Control;
        Arrival From;
        iovec Part;
    };
    Server& server = activity.server();
    const int fd = server.Udp[index]->native_handle();
    const HoldReplies hold(server.Upstreams[index]->Replies);
    std::array<Slot, batch> slots;
    std::array<mmsghdr, batch> headers;
    for (int turn = 0; turn < 8; ++turn) {
        if (server.Stopping) {
            return;
        }
        for (std::size_t i = 0; i < batch; ++i) {
            Slot& slot = slots[i];
            slot.Part = {slot.Buffer.data(), slot.Buffer.size()};
            msghdr& header = headers[i].msg_hdr;
            header = {};
            header.msg_name = slot.From.Peer.data();
            header.msg_namelen = socklen_t(slot.From.Peer.capacity());
            header.msg_iov = &slot.Part;
            header.msg_iovlen = 1;
            if (server.UsePktInfo) {
                header.msg_control = slot.Control.data();
                header.msg_controllen = slot.Control.size();
            }
        }
        const int n = ::recvmmsg(fd, headers.data(), unsigned(batch), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int error = errno;
            if (wouldBlock(error)) {
                return waitDatagrams(std::move(activity), index);
            }
            if (error == EINTR || error == ECONNREFUSED || error == ENOMEM || error == ENOBUFS) {
                continue;
            }
            server.Log("srvUDP.ListenAndServe: " +
                       netError("read", "udp", server.ListenText, "", lastError()));
            return;
        }
        for (int i = 0; i < n; ++i) {
            Slot& slot = slots[std::size_t(i)];
            msghdr& header = headers[std::size_t(i)].msg_hdr;
            slot.From.Peer.resize(header.msg_namelen);
            if (server.UsePktInfo) {
                keepLocalAddress(header, slot.From);
            }
            const std::size_t size =
                std::min<std::size_t>(headers[std::size_t(i)].msg_len, slot.Buffer.size());
            serveDatagram(activity.shared(), index, std::string_view(slot.Buffer.data(), size),
                          slot.From);
        }
        if (std::size_t(n) < batch) {
            return waitDatagrams(std::move(activity), index); // all taken
        }
    }
    auto executor = server.Udp[index]->get_executor();
    asio::post(executor, [activity = std::move(activity), index]() mutable {
        readDatagrams(std::move(activity), index);
    });
}

// ---- TCP server: each connection serves its requests one after another.

class TcpSession : public DnsReplyChannel, public std::enable_shared_from_this<TcpSession> {
public:
    TcpSession(Activity activity, tcp::socket socket, std::size_t index)
        : m_activity(std::move(activity)), m_socket(std::move(socket)),
          m_timer(m_socket.get_executor()), m_index(index) {
        m_activity.server().Sessions[m_index].insert(this);
    }
    ~TcpSession() override { m_activity.server().Sessions[m_index].erase(this); }

    void start() { readRequest(m_activity.server().Limits.FirstRequest); }

    // The server stops: an idle connection ends now, a busy one after its reply.
    void stop() {
        m_stopping = true;
        if (m_idle) {
            error_code ignored;
            m_socket.close(ignored);
        }
    }

    void send(std::string message, std::function<void(const std::string&)> done) override {
        // Back onto the connection's thread, where the upstream answer already is.
        m_out.clear();
        m_out.push_back(char(message.size() >> 8));
        m_out.push_back(char(message.size() & 0xff));
        m_out += message;
        arm(m_activity.server().Limits.TcpWrite);
        asio::async_write(
            m_socket, asio::buffer(m_out),
            [self = shared_from_this(), done = std::move(done)](error_code ec, std::size_t) {
                self->m_timer.cancel();
                if (ec) {
                    done(self->ioError("write", ec));
                    return self->close();
                }
                done({});
                self->next();
            });
    }

private:
    void arm(std::chrono::milliseconds limit) {
        m_timedOut = false;
        m_timer.expires_after(limit);
        m_timer.async_wait([weak = weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (!ec && self != nullptr) {
                self->m_timedOut = true;
                error_code ignored;
                self->m_socket.close(ignored);
            }
        });
    }

    std::string ioError(std::string_view op, error_code ec) {
        if (m_timedOut) {
            ec = asio::error::timed_out;
        }
        error_code ignored;
        return netError(op, "tcp",
                        endpointText(m_socket.local_endpoint(ignored)) + "->" +
                            endpointText(m_socket.remote_endpoint(ignored)),
                        "", ec);
    }

    void next() {
        if (m_stopping || m_served >= m_activity.server().Limits.MaxTcpRequests) {
            return close();
        }
        readRequest(m_activity.server().Limits.NextRequest);
    }

    void readRequest(std::chrono::milliseconds limit) {
        m_idle = true;
        arm(limit);
        asio::async_read(m_socket, asio::buffer(m_length),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec || self->m_stopping) {
                                 return self->close();
                             }
                             const std::size_t size =
                                 (std::size_t(std::uint8_t(self->m_length[0])) << 8) |
                                 std::uint8_t(self->m_length[1]);
                             if (size == 0) {
                                 return self->close();
                             }
                             self->readBody(size);
                         });
    }

    void readBody(std::size_t size) {
        m_in.resize(size);
        asio::async_read(m_socket, asio::buffer(m_in),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             self->m_timer.cancel();
                             self->m_idle = false;
                             if (ec || self->m_stopping) {
                                 return self->close();
                             }
                             self->serve();
                         });
    }

    void serve() {
        ++m_served;
        Server& server = m_activity.server();
        DnsChecked checked = checkDnsRequest(m_in);
        switch (checked.Action) {
        case DnsCheck::Ignore:
            return next();
        case DnsCheck::Reply:
            return send(std::move(checked.Reply), [](const std::string&) {});
        case DnsCheck::Handle:
            dnsHandler(shared_from_this(), std::move(checked.Request), "tcp",
                       *server.Upstreams[m_index], server.Log, server.Blocked);
            return;
        }
    }

    void close() {
        m_timer.cancel();
        error_code ignored;
        m_socket.close(ignored);
    }

    Activity m_activity;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::size_t m_index;
    std::array<char, 2> m_length{};
    std::string m_in;
    std::string m_out;
    int m_served = 0;
    bool m_idle = false;
    bool m_stopping = false;
    bool m_timedOut = false;
};

// Serves every connection the listener accepts on the thread that accepted it.
void acceptConnections(const std::shared_ptr<Server>& server) {
    const std::weak_ptr<Server> weak = server;
    server->Listener->start(
        [weak](tcp::socket socket, const tcp::endpoint&) {
            const auto server = weak.lock();
            if (server == nullptr || server->Stopping) {
                return;
            }
            // The thread whose context the socket belongs to keeps the session's upstream.
            std::size_t index = 0;
            while (index + 1 < server->Threads->size() &&
                   &server->Threads->context(index) != &socket.get_executor().context()) {
                ++index;
            }
            std::make_shared<TcpSession>(Activity(server), std::move(socket), index)->start();
        },
        [](const std::string& error) {
            // Accepting goes on after a short pause; a diagnostic is enough.
            AT_LOG_ERROR("DNS server", error);
        },
        [] {});
}

// ---- Starting and stopping.

void setReusePort(int fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
}

// Binds one UDP socket per thread on the listen address; the error's text on failure.
std::expected<void, std::string> openUdp(Server& server, const ListenAddress& at) {
    udp::endpoint endpoint(at.Host, at.Port);
    const std::size_t count = server.Threads->size();
    error_code ec;
    auto fail = [&](std::string_view step) {
        return std::unexpected(netError("listen", "udp", server.ListenText, step, ec));
    };
    for (std::size_t i = 0; i < count; ++i) {
        auto socket = std::make_unique<udp::socket>(server.Threads->context(i));
        if (socket->open(endpoint.protocol(), ec)) {
            return fail("socket");
        }
        if (endpoint.address().is_v6()) {
            socket->set_option(asio::ip::v6_only(false), ec);
        }
        if (count > 1) {
            setReusePort(socket->native_handle());
        }
        // Room for a burst of requests while the thread is busy (the system caps the size).
        socket->set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
        if (server.UsePktInfo) {
            const int one = 1;
            if (endpoint.address().is_v6()) {
                ::setsockopt(socket->native_handle(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &one,
                             sizeof one);
            } else {
                ::setsockopt(socket->native_handle(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
            }
        }
        if (socket->bind(endpoint, ec)) {
            // A port that some other program shares through SO_REUSEPORT is taken all the same.
            return fail("bind");
        }
        socket->non_blocking(true, ec);
        if (i == 0) {
            endpoint.port(socket->local_endpoint(ec).port());
        }
        server.Upstreams[i]->Replies.Socket = socket.get();
        server.Udp.push_back(std::move(socket));
    }
    return {};
}

// True when address belongs to this host (a socket can be bound to it).
bool isLocalAddress(const asio::ip::address& address) {
    if (address.is_unspecified() || address.is_loopback()) {
        return true;
    }
    asio::io_context io;
    udp::socket probe(io);
    error_code ec;
    probe.open(udp::endpoint(address, 0).protocol(), ec);
    if (!ec) {
        probe.bind(udp::endpoint(address, 0), ec);
    }
    return !ec;
}

asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// Whether a query sent to upstream would come back to this very server.
bool upstreamIsSelf(const ListenAddress& listen, const ListenAddress& upstream) {
    if (listen.Port == 0 || upstream.Port != listen.Port) {
        return false;
    }
    const auto own = plain(listen.Host);
    const auto to = plain(upstream.Host);
    if (own == to) {
        return true;
    }
    if (own.is_unspecified()) {
        return isLocalAddress(to);
    }
    return to.is_unspecified() && isLocalAddress(own);
}

void stopServer(const std::shared_ptr<Server>& server) {
    server->Stopping = true;
    const std::size_t threads = server->Threads->size();
    if (server->Listener != nullptr) {
        server->Listener->close(); // the port is free again once this returns
    }
    // Stop taking requests: the receive loops and the accept end, idle connections close.
    for (std::size_t i = 0; i < threads; ++i) {
        asio::post(server->Threads->context(i), [server, i] {
            if (i < server->Udp.size()) {
                error_code ignored;
                server->Udp[i]->cancel(ignored);
            }
            // Copied: a closed session may leave the set while we walk it.
            const std::vector<TcpSession*> sessions(server->Sessions[i].begin(),
                                                    server->Sessions[i].end());
            for (TcpSession* session : sessions) {
                if (server->Sessions[i].contains(session)) {
                    session->stop();
                }
            }
        });
    }
    // Requests in flight end within the upstream limits (connect, send, receive) and a write.
    server->waitIdle(3 * server->Limits.Upstream + server->Limits.TcpWrite +
                     std::chrono::seconds(1));
    // Then the listening sockets close on their own threads, so no reply races the close.
    for (std::size_t i = 0; i < threads; ++i) {
        asio::post(server->Threads->context(i), [activity = Activity(server), i] {
            if (i < activity.server().Udp.size()) {
                error_code ignored;
                activity.server().Udp[i]->close(ignored);
            }
            activity.server().Upstreams[i]->close();
        });
    }
    server->waitIdle(std::chrono::seconds(1));
    server->Threads->release();
}

} // namespace

StopFunction runDnsServer(const std::string& blockList, const std::string& listen,
                          const std::string& upstream, LogCallback log, DnsServerLimits limits) {
    auto server = std::make_shared<Server>();
    server->Log = std::move(log);
    server->Limits = limits;
    server->UpstreamText = upstream;

    if (!blockList.empty()) {
        server->Log("Loading block list: " + blockList);
        auto lines = readFileLines(blockList);
        if (!lines) {
            server->Log("Failed to load block list: " + lines.error());
        } else {
            server->Log(fmt::format("Loaded {} blocked domains", lines->size()));
            server->Blocked = blockSetOf(*lines);
        }
    }

    // The upstream is looked up once; a text that names no address fails each exchange.
    const auto to = parseListenAddress("udp", upstream);
    if (to) {
        server->UpstreamUdp = udp::endpoint(to->Host, to->Port);
        server->UpstreamTcp = tcp::endpoint(to->Host, to->Port);
    } else {
        constexpr std::string_view prefix = "listen udp: ";
        server->UpstreamError =
            to.error().starts_with(prefix) ? to.error().substr(prefix.size()) : to.error();
    }

    server->ListenText = listen.empty() ? ":53" : listen;
    const auto udpAt = parseListenAddress("udp", server->ListenText);
    const auto tcpAt = parseListenAddress("tcp", server->ListenText);
    server->Threads = IoThreads::start(limits.Threads);
    for (std::size_t i = 0; i < server->Threads->size(); ++i) {
        server->Upstreams.push_back(
            std::make_unique<ThreadUpstream>(*server, server->Threads->context(i)));
    }
    server->Sessions.resize(server->Threads->size());

    if (udpAt && to && upstreamIsSelf(*udpAt, *to)) {
        server->Log("Upstream " + upstream + " is this server's own address " + server->ListenText +
                    ": not started");
    } else {
        if (!udpAt) {
            server->Log("srvUDP.ListenAndServe: " + udpAt.error());
        } else {
            server->UsePktInfo = udpAt->Host.is_unspecified();
            if (auto opened = openUdp(*server, *udpAt); !opened) {
                server->Log("srvUDP.ListenAndServe: " + opened.error());
                server->Udp.clear();
            } else {
                server->UdpStarted = true;
            }
        }
        if (!tcpAt) {
            server->Log("srvTCP.ListenAndServe: " + tcpAt.error());
        } else {
            ListenAddress at = *tcpAt;
            // With a port of the system's choice, TCP takes the one UDP was given.
            if (at.Port == 0 && server->UdpStarted) {
                error_code ec;
                at.Port = server->Udp.front()->local_endpoint(ec).port();
            }
            auto listener = TcpListener::open(server->Threads, at, server->ListenText);
            if (!listener) {
                server->Log("srvTCP.ListenAndServe: " + listener.error());
            } else {
                server->Listener = std::move(*listener);
                server->TcpStarted = true;
            }
        }
    }

    if (server->UdpStarted) {
        for (std::size_t i = 0; i < server->Udp.size(); ++i) {
            asio::post(server->Threads->context(i), [activity = Activity(server), i]() mutable {
                waitDatagrams(std::move(activity), i);
            });
        }
    }
    if (server->TcpStarted) {
        acceptConnections(server);
    }

    return [held = std::make_shared<std::shared_ptr<Server>>(std::move(server))] {
        std::shared_ptr<Server> server = std::exchange(*held, nullptr);
        if (server == nullptr) {
            return;
        }
        stopServer(server);
        if (!server->UdpStarted) {
            server->Log("srvUDP.Shutdown: dns: server not started");
        }
        if (!server->TcpStarted) {
            server->Log("srvTCP.Shutdown: dns: server not started");
        }
        server->Log("Server stopped");
    };
}

} // namespace ambertrove
