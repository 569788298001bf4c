#pragma once
// The pieces of one running DNS server that its UDP side (net-dns-server-udp), its TCP side
// (net-dns-server-tcp), its upstream exchanges (net-dns-server-upstream) and its start and stop
// (net-dns-server-run) share. Each server thread has its own sockets, touched only there.
#include "net-dns-server-handler.hpp"
#include "net-dns-server-run.hpp"
#include "net-server-io.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ambertrove::dns_server {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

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

    void flush();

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

// The TCP upstream exchanges of one server thread. A few connections stay open and carry one
// query after another, several at once, each answer matched to its query by ID: a query costs
// no connection set-up and leaves no socket behind in TIME-WAIT. A connection closes after a
// number of queries or when it has been idle a while; one that breaks fails only the queries it
// carries (a query that met a reused connection closed under it is sent once more on a new one).
class TcpUpstreams {
public:
    explicit TcpUpstreams(asio::io_context& io);
    ~TcpUpstreams();
    TcpUpstreams(const TcpUpstreams&) = delete;
    TcpUpstreams& operator=(const TcpUpstreams&) = delete;
    void start(Server& server, std::string query, std::function<void(UpstreamReply)> done);
    // Closes every connection and fails what waits; on the thread.
    void close();

    struct Query;

private:
    class Connection;
    friend class Connection;
    void dispatch(std::unique_ptr<Query> query);
    bool place(std::unique_ptr<Query>& query);
    void dropConnection(const Connection* connection);
    void dispatchWaiting();

    asio::io_context& m_io;
    std::vector<std::shared_ptr<Connection>> m_connections;
    // Queries that found no connection free for their ID while the pool was full.
    std::deque<std::unique_ptr<Query>> m_waiting;
    bool m_closed = false;
};

// The upstream exchanges of one server thread; every socket they open lives on that thread.
class ThreadUpstream : public DnsUpstream {
public:
    ThreadUpstream(Server& server, asio::io_context& io)
        : m_server(server), m_udp(io, Replies), m_tcp(io) {}
    void exchange(std::string_view protocol, std::string query, std::size_t udpBuffer,
                  std::function<void(UpstreamReply)> done) override;
    void close() {
        m_udp.close();
        m_tcp.close();
    }

    // Replies to this thread's UDP clients.
    ReplyBatch Replies;

private:
    Server& m_server;
    UdpUpstreams m_udp;
    TcpUpstreams m_tcp;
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

// The UDP side (net-dns-server-udp). Binds one socket per thread on the listen address; the
// error's text on failure.
std::expected<void, std::string> openUdp(Server& server, const ListenAddress& at);
// Starts the receive loop of every thread's socket.
void serveUdp(const std::shared_ptr<Server>& server);

// The TCP side (net-dns-server-tcp). Serves every connection the listener accepts.
void acceptConnections(const std::shared_ptr<Server>& server);
// Ends the idle connections of thread index now and the busy ones after their reply; on that
// thread.
void stopSessions(Server& server, std::size_t index);

} // namespace ambertrove::dns_server
