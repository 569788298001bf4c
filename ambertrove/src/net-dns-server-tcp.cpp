// The DNS server's TCP side: each accepted connection serves its requests one after another,
// each within its time limits, on the thread that accepted it.
#include "net-dns-server-parts.hpp"

#include "log.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <utility>

namespace ambertrove::dns_server {

// Reads length-prefixed DNS requests from an accepted connection and answers them in a loop:
// readRequest, readBody, serve, send, next, then readRequest again. Requests never overlap, so one
// input buffer, one output buffer and one timer are enough. Each pending read or write holds a
// shared reference to its session, and the session ends once no handler or request holds it.
// acceptConnections creates sessions and ties each to a thread index, which selects both its
// upstream and the session set that stopSessions walks.
class TcpSession : public DnsReplyChannel, public std::enable_shared_from_this<TcpSession> {
public:
    TcpSession(Activity activity, tcp::socket socket, std::size_t index)
        : m_activity(std::move(activity)), m_socket(std::move(socket)),
          m_timer(m_socket.get_executor()), m_index(index) {
        m_activity.server().Sessions[m_index].insert(this);
    }
    // The set holds raw pointers, so the entry must go before the memory does. Members are
    // destroyed after this body, so m_activity can still be used here.
    ~TcpSession() override { m_activity.server().Sessions[m_index].erase(this); }

    // Kept apart from the constructor because shared_from_this() needs a shared_ptr that already
    // owns the session.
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
        // DNS over TCP puts a two-byte length, high byte first, before the message: 300 bytes
        // gives 0x01 0x2C. The size must fit in 16 bits.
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
        // The weak reference keeps a waiting timer from prolonging the session's life. Arming
        // again or cancelling ends the earlier wait with an error, which is ignored here; a real
        // expiry closes the socket, so the pending read or write fails and its handler cleans up.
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
        // After a deadline the operation only reports that it was aborted, so the real cause is
        // put back.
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
        // This one deadline covers the length and the body; readBody does not arm it again, so
        // sending slowly gains a client no extra time.
        arm(limit);
        asio::async_read(m_socket, asio::buffer(m_length),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             // A read may have completed without error just before stop() ran, so
                             // the flag is checked as well as ec.
                             if (ec || self->m_stopping) {
                                 return self->close();
                             }
                             // Without the casts to uint8_t, a byte of 0x80 or more could turn
                             // negative where char is signed. 0x00 0xC8 gives 200.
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
                             // From here stop() leaves the socket open, so the reply can still be
                             // written.
                             self->m_idle = false;
                             if (ec || self->m_stopping) {
                                 return self->close();
                             }
                             self->serve();
                         });
    }

    void serve() {
        // Ignored requests count towards MaxTcpRequests too.
        ++m_served;
        Server& server = m_activity.server();
        DnsChecked checked = checkDnsRequest(m_in);
        switch (checked.Action) {
        case DnsCheck::Ignore:
            return next();
        case DnsCheck::Reply:
            return send(std::move(checked.Reply), [](const std::string&) {});
        case DnsCheck::Handle:
            // No read or timer is pending now, so the reference passed here is what carries the
            // session to its reply.
            dnsHandler(shared_from_this(), std::move(checked.Request), "tcp",
                       *server.Upstreams[m_index], server.Log, server.Blocked);
            return;
        }
    }

    // May be called on a socket that is already closed. It starts nothing new, so the session goes
    // with its last reference.
    void close() {
        m_timer.cancel();
        error_code ignored;
        m_socket.close(ignored);
    }

    // Declared first and so destroyed last, after the socket and the timer.
    Activity m_activity;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::size_t m_index;
    std::array<char, 2> m_length{};
    std::string m_in;
    std::string m_out;
    int m_served = 0;
    // True from the wait for a length until the whole body is in, so a half-received request still
    // counts as idle.
    bool m_idle = false;
    bool m_stopping = false;
    bool m_timedOut = false;
};

void acceptConnections(const std::shared_ptr<Server>& server) {
    // The server owns the listener, so a strong reference in its callback would keep both alive
    // for good.
    const std::weak_ptr<Server> weak = server;
    server->Listener->start(
        [weak](tcp::socket socket, const tcp::endpoint&) {
            const auto server = weak.lock();
            if (server == nullptr || server->Stopping) {
                return;
            }
            // The thread whose context the socket belongs to keeps the session's upstream.
            std::size_t index = 0;
            // The last index is taken without a comparison: with four threads, 0 to 2 are checked
            // and 3 is what remains.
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

void stopSessions(Server& server, std::size_t index) {
    // Copied: a closed session may leave the set while we walk it.
    const std::vector<TcpSession*> sessions(server.Sessions[index].begin(),
                                            server.Sessions[index].end());
    for (TcpSession* session : sessions) {
        // A copied pointer may be stale by now, so it is looked up by value before it is followed.
        if (server.Sessions[index].contains(session)) {
            session->stop();
        }
    }
}

} // namespace ambertrove::dns_server
