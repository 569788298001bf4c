// The DNS server's exchanges with its upstream over TCP, on connections kept open and reused.
#include "net-dns-server-parts.hpp"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace ambertrove::dns_server {

using Clock = std::chrono::steady_clock;

struct TcpUpstreams::Query {
    std::string Framed; // the query behind its two-byte length
    std::uint16_t Id = 0;
    std::function<void(UpstreamReply)> Done;
    std::optional<Activity> Running;
    bool Retried = false;
};

namespace {

void finishQuery(std::unique_ptr<TcpUpstreams::Query> query, UpstreamReply result) {
    auto done = std::move(query->Done);
    done(std::move(result));
}

} // namespace

// One connection to the upstream. Queries go out as they come, several in one write when they
// come together; answers are read as they arrive, in any order, and matched by ID. Every query
// has the upstream limit for its answer, counted from when it went out; one timer serves them
// all, since their deadlines fall in the order they went out.
class TcpUpstreams::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(TcpUpstreams& pool, std::shared_ptr<Server> server, asio::io_context& io)
        : m_pool(pool), m_server(std::move(server)), m_socket(io), m_timer(io) {}

    void open() {
        m_connectBy = Clock::now() + limits().Upstream;
        schedule(m_connectBy);
        m_socket.async_connect(m_server->UpstreamTcp, [self = shared_from_this()](error_code ec) {
            if (self->m_ended) {
                return;
            }
            if (ec) {
                return self->broken("dial", "connect", ec);
            }
            self->connected();
        });
    }

    // Whether a query with this ID can go out on this connection now.
    bool takes(std::uint16_t id) const {
        return !m_ended && !m_draining && m_taken < limits().UpstreamQueriesPerConnection &&
               !m_pending.contains(id);
    }
    std::size_t load() const { return m_pending.size(); }

    void take(std::unique_ptr<Query> query) {
        ++m_taken;
        const std::uint16_t id = query->Id;
        const std::uint64_t sequence = ++m_sequence;
        m_pending.emplace(id, Entry{std::move(query), sequence});
        if (m_connected) {
            send(id, sequence);
        } else {
            m_early.push_back({sequence, id, {}});
        }
    }

    // The server stops: what is still in flight fails, and the connection closes.
    void shutdown() {
        auto pending = takePending();
        close();
        const std::string error =
            netError("read", "tcp", m_where.empty() ? m_server->UpstreamText : m_where, "",
                     asio::error::operation_aborted);
        for (auto& query : pending) {
            finishQuery(std::move(query), std::unexpected(error));
        }
    }

private:
    struct Entry {
        std::unique_ptr<Query> Waiting;
        std::uint64_t Sequence = 0;
    };
    struct Sent {
        std::uint64_t Sequence = 0;
        std::uint16_t Id = 0;
        Clock::time_point Deadline;
    };

    const DnsServerLimits& limits() const { return m_server->Limits; }

    void connected() {
        m_connected = true;
        error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        m_where = endpointText(m_socket.local_endpoint(ignored)) + "->" + m_server->UpstreamText;
        m_in.resize(2 + 65535);
        for (const Sent& early : std::exchange(m_early, {})) {
            send(early.Id, early.Sequence);
        }
        m_lastUse = Clock::now();
        readMore();
    }

    void send(std::uint16_t id, std::uint64_t sequence) {
        m_queued += m_pending.at(id).Waiting->Framed;
        m_sent.push_back({sequence, id, Clock::now() + limits().Upstream});
        if (!m_writing) {
            writeQueued();
        }
        schedule(m_sent.back().Deadline);
    }

    void writeQueued() {
        m_writing = true;
        m_out.swap(m_queued);
        m_queued.clear();
        asio::async_write(m_socket, asio::buffer(m_out),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->m_ended) {
                                  return;
                              }
                              self->m_writing = false;
                              if (ec) {
                                  return self->broken("write", "", ec);
                              }
                              if (!self->m_queued.empty()) {
                                  self->writeQueued();
                              }
                          });
    }

    void readMore() {
        m_socket.async_read_some(asio::buffer(m_in.data() + m_filled, m_in.size() - m_filled),
                                 [self = shared_from_this()](error_code ec, std::size_t n) {
                                     if (self->m_ended) {
                                         return;
                                     }
                                     if (ec) {
                                         return self->broken("read", "", ec);
                                     }
                                     self->m_filled += n;
                                     self->takeAnswers();
                                     if (!self->m_ended) {
                                         self->readMore();
                                     }
                                 });
    }

    void takeAnswers() {
        std::size_t at = 0;
        while (m_filled - at >= 2) {
            const std::size_t size =
                (std::size_t(std::uint8_t(m_in[at])) << 8) | std::uint8_t(m_in[at + 1]);
            if (m_filled - at - 2 < size) {
                break;
            }
            answer(std::string_view(m_in.data() + at + 2, size));
            at += 2 + size;
        }
        if (at > 0) {
            std::memmove(m_in.data(), m_in.data() + at, m_filled - at);
            m_filled -= at;
        }
        m_lastUse = Clock::now();
        settle();
    }

    void answer(std::string_view reply) {
        if (reply.size() < dnsHeaderSize) {
            return;
        }
        const auto found = m_pending.find(dnsMessageId(reply));
        if (found == m_pending.end()) {
            return; // the late answer to a query that has timed out
        }
        auto query = std::move(found->second.Waiting);
        m_pending.erase(found);
        finishQuery(std::move(query), std::string(reply));
        ++m_answered;
    }

    // After answers: a connection that is done closes, and queries that waited for an ID or a
    // place may go out.
    void settle() {
        if (m_pending.empty()) {
            if (m_draining || m_taken >= limits().UpstreamQueriesPerConnection) {
                return close();
            }
            schedule(m_lastUse + limits().UpstreamIdle);
        }
        m_pool.dispatchWaiting();
    }

    // Keeps the timer due no later than at.
    void schedule(Clock::time_point at) {
        if (m_timerArmed && m_timerAt <= at) {
            return;
        }
        m_timerArmed = true;
        m_timerAt = at;
        m_timer.expires_at(at);
        m_timer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec || self->m_ended) {
                return; // moved earlier, or closed
            }
            self->m_timerArmed = false;
            self->expire();
        });
    }

    void expire() {
        const auto now = Clock::now();
        if (!m_connected) {
            if (now >= m_connectBy) {
                return broken("dial", "connect", asio::error::timed_out);
            }
            return schedule(m_connectBy);
        }
        while (!m_sent.empty()) {
            const Sent front = m_sent.front();
            const auto found = m_pending.find(front.Id);
            if (found == m_pending.end() || found->second.Sequence != front.Sequence) {
                m_sent.pop_front(); // answered
                continue;
            }
            if (front.Deadline > now) {
                break;
            }
            // A late answer might meet a new query with the same ID: this connection takes no
            // more and closes once the queries on it are done.
            m_draining = true;
            auto query = std::move(found->second.Waiting);
            m_pending.erase(found);
            m_sent.pop_front();
            finishQuery(std::move(query), std::unexpected(netError("read", "tcp", m_where, "",
                                                                   asio::error::timed_out)));
        }
        if (!m_sent.empty()) {
            return schedule(m_sent.front().Deadline);
        }
        if (m_draining || m_taken >= limits().UpstreamQueriesPerConnection ||
            now >= m_lastUse + limits().UpstreamIdle) {
            return close();
        }
        schedule(m_lastUse + limits().UpstreamIdle);
    }

    void broken(std::string_view op, std::string_view step, error_code ec) {
        const std::string error = op == "dial"
                                      ? netError(op, "tcp", m_server->UpstreamText, step, ec)
                                      : netError(op, "tcp", m_where, "", ec);
        // An upstream may close a connection it has served (idle, or enough queries) just as
        // a query goes out on it: such a query goes once more, on a new connection.
        const bool retry = m_answered > 0;
        auto pending = takePending();
        close();
        for (auto& query : pending) {
            if (retry && !query->Retried) {
                query->Retried = true;
                m_pool.dispatch(std::move(query));
            } else {
                finishQuery(std::move(query), std::unexpected(error));
            }
        }
    }

    // The queries still in flight, in the order they came.
    std::vector<std::unique_ptr<Query>> takePending() {
        std::vector<Entry> entries;
        for (auto& [id, entry] : m_pending) {
            entries.push_back(std::move(entry));
        }
        m_pending.clear();
        std::ranges::sort(entries, {}, &Entry::Sequence);
        std::vector<std::unique_ptr<Query>> queries;
        for (Entry& entry : entries) {
            queries.push_back(std::move(entry.Waiting));
        }
        return queries;
    }

    void close() {
        if (m_ended) {
            return;
        }
        m_ended = true;
        error_code ignored;
        m_timer.cancel();
        m_socket.close(ignored);
        m_pool.dropConnection(this);
    }

    TcpUpstreams& m_pool;
    std::shared_ptr<Server> m_server;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::string m_where; // "local->upstream" once connected
    std::unordered_map<std::uint16_t, Entry> m_pending;
    std::deque<Sent> m_sent;   // in the order they went out
    std::vector<Sent> m_early; // taken before the connection was up
    std::string m_queued;      // framed queries not yet handed to a write
    std::string m_out;         // the write in progress
    std::string m_in;
    std::size_t m_filled = 0;
    std::uint64_t m_sequence = 0;
    int m_taken = 0;
    int m_answered = 0;
    Clock::time_point m_connectBy;
    Clock::time_point m_lastUse;
    Clock::time_point m_timerAt;
    bool m_timerArmed = false;
    bool m_connected = false;
    bool m_writing = false;
    bool m_draining = false;
    bool m_ended = false;
};

TcpUpstreams::TcpUpstreams(asio::io_context& io) : m_io(io) {}

TcpUpstreams::~TcpUpstreams() = default;

void TcpUpstreams::start(Server& server, std::string query,
                         std::function<void(UpstreamReply)> done) {
    auto waiting = std::make_unique<Query>();
    waiting->Framed.reserve(query.size() + 2);
    waiting->Framed.push_back(char(query.size() >> 8));
    waiting->Framed.push_back(char(query.size() & 0xff));
    waiting->Framed += query;
    waiting->Id = dnsMessageId(query);
    waiting->Done = std::move(done);
    waiting->Running.emplace(server.shared_from_this());
    dispatch(std::move(waiting));
}

void TcpUpstreams::dispatch(std::unique_ptr<Query> query) {
    if (m_closed) {
        const std::string& upstream = query->Running->server().UpstreamText;
        return finishQuery(
            std::move(query),
            std::unexpected(netError("dial", "tcp", upstream, "", asio::error::operation_aborted)));
    }
    if (!place(query)) {
        m_waiting.push_back(std::move(query));
    }
}

// An idle connection first, then a new one while there is room, then the least busy one that
// takes the query's ID. False when none can take it now.
bool TcpUpstreams::place(std::unique_ptr<Query>& query) {
    Connection* best = nullptr;
    for (const auto& connection : m_connections) {
        if (connection->takes(query->Id) &&
            (best == nullptr || connection->load() < best->load())) {
            best = connection.get();
        }
    }
    const Server& server = query->Running->server();
    if ((best == nullptr || best->load() > 0) &&
        m_connections.size() < server.Limits.UpstreamConnections) {
        auto connection = std::make_shared<Connection>(*this, query->Running->shared(), m_io);
        m_connections.push_back(connection);
        connection->open();
        best = connection.get();
    }
    if (best == nullptr) {
        return false;
    }
    best->take(std::move(query));
    return true;
}

void TcpUpstreams::dropConnection(const Connection* connection) {
    std::erase_if(m_connections, [connection](const auto& c) { return c.get() == connection; });
    dispatchWaiting();
}

void TcpUpstreams::dispatchWaiting() {
    while (!m_waiting.empty() && !m_closed) {
        if (!place(m_waiting.front())) {
            return;
        }
        m_waiting.pop_front();
    }
}

void TcpUpstreams::close() {
    m_closed = true;
    for (const auto& connection : std::exchange(m_connections, {})) {
        connection->shutdown();
    }
    for (auto& query : std::exchange(m_waiting, {})) {
        dispatch(std::move(query)); // fails, as the pool is closed
    }
}

} // namespace ambertrove::dns_server
