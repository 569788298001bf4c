#include "net-socks5-session.hpp"

#include "net-server-io.hpp"
#include "net-socks5-relay.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
using detail::blockKey;
using detail::ConnectionConfig;

struct Destination {
    std::string Host; // as logged: dotted decimal, [IPv6] or the name as sent
    std::uint16_t Port = 0;
};

bool isGreeting(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes == "\x05\x01\x00"sv || bytes == "\x05\x02\x00\x01"sv ||
           bytes == "\x05\x02\x00\x02"sv || bytes == "\x05\x03\x00\x01\x02"sv;
}

std::uint16_t portAt(std::string_view bytes, std::size_t at) {
    return std::uint16_t((std::uint8_t(bytes[at]) << 8) | std::uint8_t(bytes[at + 1]));
}

constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

// "127.0.0.1:1080->127.0.0.1:51234", as read and write errors name a connection. The peer is
// the one accepted: a socket that the peer has reset no longer knows it.
std::string connectionText(const tcp::socket& socket, const std::string& peerText) {
    error_code ec;
    return endpointText(socket.local_endpoint(ec)) + "->" + peerText;
}

void closeQuietly(tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
}

// One client connection from accept to the end of its tunnel. All of it runs on the one-thread
// context of its sockets, so nothing here needs a lock. Reads and writes are non-blocking system
// calls on the sockets; the context's reactor only reports readiness. That keeps a short
// connection to about two dozen system calls: the proxy's cost per connection is mostly
// the kernel's own work on the two TCP connections.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket client, const tcp::endpoint& peer,
            std::shared_ptr<const ConnectionConfig> config)
        : m_client(std::move(client)), m_upstream(m_client.get_executor()),
          m_config(std::move(config)), m_clientText(endpointText(peer)),
          m_deadline(m_client.get_executor()) {}

    // The client socket comes from the listener with TCP_NODELAY already set (accepted sockets
    // take it over from the listening socket).
    void start() {
        m_deadline.expires_after(m_config->Limits.HandshakeTimeout);
        m_deadline.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec && !self->m_handshakeOver) {
                self->m_timedOut = true;
                error_code ignored;
                self->m_client.cancel(ignored);
            }
        });
        readRequest();
    }

private:
    static constexpr std::size_t kHandshakeRead = 1024;
    // Relay buffer per direction: large reads keep the syscalls per byte low.
    static constexpr std::size_t kRelayBufferSize = RelayBuffers::kSize / 2;

    using Step = void (Session::*)();

    // Runs `next` once the socket is ready, or ends the handshake when the wait is cut short.
    void whenReady(tcp::socket& socket, tcp::socket::wait_type what, Step next) {
        socket.async_wait(what, [self = shared_from_this(), next](error_code ec) {
            if (ec) {
                self->failRequest(netError("read", "tcp", self->connText(), "", ec));
                return;
            }
            ((*self).*next)();
        });
    }

    const std::string& connText() {
        if (m_connText.empty()) {
            m_connText = connectionText(m_client, m_clientText);
        }
        return m_connText;
    }

    void failRequest(const std::string& reason) {
        if (m_handshakeOver) {
            return;
        }
        m_handshakeOver = true;
        m_deadline.cancel();
        m_config->Log("Failed to read request: " +
                      (m_timedOut ? netError("read", "tcp", connText(), "", asio::error::timed_out)
                                  : reason));
        closeQuietly(m_client);
    }

    // Reads the greeting and the request: everything the client has sent, then waits for more.
    void readRequest() {
        std::array<char, kHandshakeRead> buffer;
        for (;;) {
            const ssize_t n =
                ::recv(m_client.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            const int error = errno;
            if (n > 0) {
                m_received.append(buffer.data(), std::size_t(n));
            }
            if (n < 0 && error == EINTR) {
                continue;
            }
            if (n < 0 && wouldBlock(error)) {
                whenReady(m_client, tcp::socket::wait_read, &Session::readRequest);
                return;
            }
            if (n <= 0) {
                const error_code ec = n == 0
                                          ? error_code(asio::error::eof)
                                          : error_code(error, asio::error::get_system_category());
                failRequest(netError("read", "tcp", connText(), "", ec));
                return;
            }
            switch (takeHandshakeBytes()) {
            case Handshake::Failed:
            case Handshake::Replying:
                return;
            case Handshake::Complete:
                replyToRequest();
                return;
            case Handshake::More:
                break;
            }
            // A short read took everything there was: wait for more.
            if (std::size_t(n) < kHandshakeRead) {
                whenReady(m_client, tcp::socket::wait_read, &Session::readRequest);
                return;
            }
        }
    }

    enum class Handshake { More, Replying, Complete, Failed };

    // Looks at what has been received so far.
    Handshake takeHandshakeBytes() {
        const std::string& received = m_received;
        if (isGreeting(received)) {
            m_received.clear();
            static constexpr std::array<char, 2> kNoAuth{5, 0};
            return sendReply(kNoAuth.data(), kNoAuth.size(), &Session::readRequestLater)
                       ? Handshake::Replying
                       : Handshake::Failed;
        }
        if (received[0] == 4) {
            failRequest("SOCKS4 not supported");
            return Handshake::Failed;
        }
        if (received[0] == 5 && received.size() >= 4) {
            const int command = std::uint8_t(received[1]);
            const int addressType = std::uint8_t(received[3]);
            if (command != 1) {
                failRequest(fmt::format("unsupported SOCKS5 command: {}", command));
                return Handshake::Failed;
            }
            std::size_t complete = 0;
            if (addressType == 1) {
                complete = 10;
            } else if (addressType == 4) {
                complete = 22;
            } else if (addressType == 3) {
                complete = received.size() >= 5 ? std::uint8_t(received[4]) + 7U : 7U;
            } else {
                failRequest(fmt::format("unsupported SOCKS5 address type: {}", addressType));
                return Handshake::Failed;
            }
            // A request never exceeds the bound, so an incomplete one waits for the rest.
            return received.size() >= complete ? Handshake::Complete : Handshake::More;
        }
        if (received.size() > m_config->Limits.MaxPending) {
            failRequest(fmt::format("no SOCKS greeting or request within {} bytes",
                                    m_config->Limits.MaxPending));
            return Handshake::Failed;
        }
        return Handshake::More;
    }

    // After the greeting's answer the request comes only once the client has read it, so a read
    // now would find nothing. (Starting a wait checks readiness anew, so bytes that are already
    // there are never missed.)
    void readRequestLater() { whenReady(m_client, tcp::socket::wait_read, &Session::readRequest); }

    // Sends a handshake reply and goes on with `next`; false (and the connection closed) when
    // the write fails.
    bool sendReply(const char* data, std::size_t size, Step next) {
        m_reply.assign(data, size);
        m_afterReply = next;
        return sendReplyRest();
    }

    bool sendReplyRest() {
        while (!m_reply.empty()) {
            const ssize_t n =
                ::send(m_client.native_handle(), m_reply.data(), m_reply.size(), kSendFlags);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && wouldBlock(errno)) {
                m_client.async_wait(
                    tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
                        if (ec) {
                            self->failRequest(netError("write", "tcp", self->connText(), "", ec));
                        } else {
                            self->sendReplyRest();
                        }
                    });
                return true;
            }
            if (n < 0) {
                failRequest(netError("write", "tcp", connText(), "", lastError()));
                return false;
            }
            m_reply.erase(0, std::size_t(n));
        }
        ((*this).*m_afterReply)();
        return true;
    }

    // The request is complete: bytes after it are dropped, and the reply goes out before
    // dialing.
    void replyToRequest() {
        const std::string_view request = m_received;
        const int addressType = std::uint8_t(request[3]);
        std::array<char, 22> reply{5, 0, 0, 1};
        std::size_t replySize = 10;
        if (addressType == 1) {
            asio::ip::address_v4::bytes_type bytes;
            std::copy_n(request.begin() + 4, 4, bytes.begin());
            m_destination.Host = asio::ip::make_address_v4(bytes).to_string();
            m_destination.Port = portAt(request, 8);
        } else if (addressType == 4) {
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(request.begin() + 4, 16, bytes.begin());
            m_destination.Host = "[" + asio::ip::make_address_v6(bytes).to_string() + "]";
            m_destination.Port = portAt(request, 20);
            reply[3] = 4;
            replySize = 22;
        } else {
            const std::size_t length = std::uint8_t(request[4]);
            m_destination.Host = std::string(request.substr(5, length));
            m_destination.Port = portAt(request, 5 + length);
        }
        m_received = std::string();
        sendReply(reply.data(), replySize, &Session::handleRequest);
    }

    void handleRequest() {
        m_handshakeOver = true;
        m_deadline.cancel();
        const Destination& to = m_destination;
        m_config->Log(fmt::format("{} -> {}:{}", m_clientText, to.Host, to.Port));
        if (!m_config->BlockListPath.empty() && m_config->Blocked.contains(blockKey(to.Host))) {
            m_config->Log("Blocked " + to.Host);
            closeQuietly(m_client);
            return;
        }
        dial();
    }

    // Opens the destination connection the way the dial address names it: an address literal
    // directly, a name through the system's resolver, trying each address it gives.
    void dial() {
        const std::string& host = m_destination.Host;
        std::string bare = host;
        if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
            bare = bare.substr(1, bare.size() - 2);
        }
        error_code ec;
        const auto literal = asio::ip::make_address(bare, ec);
        if (!ec) {
            connectTo(tcp::endpoint(literal, m_destination.Port));
            return;
        }
        if (bare.find('\0') != std::string::npos) {
            failDial("dial tcp: lookup " + bare + ": no such host");
            return;
        }
        auto resolver = std::make_shared<tcp::resolver>(m_client.get_executor());
        resolver->async_resolve(
            bare, std::to_string(m_destination.Port),
            [self = shared_from_this(), resolver, bare](error_code lookupError,
                                                        tcp::resolver::results_type endpoints) {
                if (lookupError) {
                    self->failDial("dial tcp: lookup " + bare + ": " + netReason(lookupError));
                    return;
                }
                asio::async_connect(self->m_upstream, endpoints,
                                    [self](error_code connectError, const tcp::endpoint&) {
                                        self->connected(connectError);
                                    });
            });
    }

    // A literal address: one non-blocking connect. Whether it worked shows in the tunnel's
    // first read from the destination once the socket turns writable.
    void connectTo(const tcp::endpoint& endpoint) {
        error_code ec;
        m_upstream.open(endpoint.protocol(), ec);
        if (!ec) {
            m_upstream.set_option(tcp::no_delay(true), ec);
        }
        if (!ec) {
            m_upstream.non_blocking(true, ec);
        }
        if (ec) {
            failConnect(ec);
            return;
        }
        int result = 0;
        do {
            result =
                ::connect(m_upstream.native_handle(), endpoint.data(), socklen_t(endpoint.size()));
        } while (result < 0 && errno == EINTR);
        if (result == 0) {
            runTunnel();
            return;
        }
        if (errno != EINPROGRESS) {
            failConnect(lastError());
            return;
        }
        m_connecting = true;
        m_upstream.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
            if (ec) {
                self->failConnect(ec);
            } else {
                self->runTunnel();
            }
        });
    }

    // A name: the resolver's addresses in turn.
    void connected(const error_code& ec) {
        if (ec) {
            failConnect(ec);
            return;
        }
        error_code ignored;
        m_upstream.set_option(tcp::no_delay(true), ignored);
        // The relay's own system calls (splice among them) need the descriptor non-blocking.
        m_upstream.non_blocking(true, ignored);
        runTunnel();
    }

    void failConnect(const error_code& ec) {
        const std::string& host = m_destination.Host;
        const std::string port = std::to_string(m_destination.Port);
        const std::string dialAddress =
            host.find(':') != std::string::npos && !host.starts_with('[') ? "[" + host + "]:" + port
                                                                          : host + ":" + port;
        failDial(netError("dial", "tcp", dialAddress, "connect", ec));
    }

    void failDial(const std::string& failure) {
        m_closed = true;
        m_config->Log("Failed to connect to upstream: " + failure);
        closeQuietly(m_upstream);
        closeQuietly(m_client);
    }

    // Relays both ways until either side ends or fails; the first to end closes both, as
    // there is no half-close.
    void runTunnel() {
        m_relay = RelayBuffers::take();
        m_toUpstream.start(m_client.native_handle(), m_upstream.native_handle(), m_relay.get(),
                           kRelayBufferSize);
        m_toClient.start(m_upstream.native_handle(), m_client.native_handle(),
                         m_relay.get() + kRelayBufferSize, kRelayBufferSize);
        // The client has usually sent its first bytes by now, and the destination answers them.
        pump(true);
        if (!m_closed) {
            pump(false);
        }
    }

    void pump(bool towardUpstream) {
        RelayDirection& d = towardUpstream ? m_toUpstream : m_toClient;
        tcp::socket& from = towardUpstream ? m_client : m_upstream;
        tcp::socket& to = towardUpstream ? m_upstream : m_client;
        const RelayDirection::Outcome outcome = d.pump();
        // A read or write on the destination's socket went through (or found nothing yet): a
        // connect still unconfirmed is confirmed by it.
        if (towardUpstream ? d.toWorked() : d.fromWorked()) {
            m_connecting = false;
        }
        switch (outcome) {
        case RelayDirection::Outcome::WaitRead:
            resumeWhenReady(towardUpstream, from, tcp::socket::wait_read);
            break;
        case RelayDirection::Outcome::WaitWrite:
            resumeWhenReady(towardUpstream, to, tcp::socket::wait_write);
            break;
        case RelayDirection::Outcome::End:
            closeTunnel();
            break;
        case RelayDirection::Outcome::ReadFailed:
            endTunnel(&from);
            break;
        case RelayDirection::Outcome::WriteFailed:
            endTunnel(&to);
            break;
        }
    }

    void resumeWhenReady(bool towardUpstream, tcp::socket& socket, tcp::socket::wait_type what) {
        socket.async_wait(what, [self = shared_from_this(), towardUpstream](error_code ec) {
            if (self->m_closed) {
                return;
            }
            if (ec) {
                self->closeTunnel();
                return;
            }
            self->pump(towardUpstream);
        });
    }

    // A read or write failed on `socket`: an unconfirmed connect to the destination failed
    // (refused, unreachable, ...), otherwise the tunnel ends.
    void endTunnel(const tcp::socket* socket) {
        if (m_connecting && socket == &m_upstream) {
            failConnect(lastError());
        } else {
            closeTunnel();
        }
    }

    void closeTunnel() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        closeQuietly(m_upstream);
        closeQuietly(m_client);
    }

    tcp::socket m_client;
    tcp::socket m_upstream;
    std::shared_ptr<const ConnectionConfig> m_config;
    std::string m_clientText;
    std::string m_connText; // made when an error needs it
    asio::steady_timer m_deadline;
    bool m_handshakeOver = false;
    bool m_timedOut = false;
    std::string m_received;
    std::string m_reply;
    Step m_afterReply = nullptr;
    Destination m_destination;
    bool m_connecting = false; // the connect has not been confirmed yet
    RelayBuffers::Pointer m_relay;
    RelayDirection m_toUpstream;
    RelayDirection m_toClient;
    bool m_closed = false;
};

} // namespace

namespace detail {

// Starts serving an accepted connection on the context its socket belongs to.
void handleSocksConnection(tcp::socket client, const tcp::endpoint& peer,
                           std::shared_ptr<const ConnectionConfig> config) {
    std::make_shared<Session>(std::move(client), peer, std::move(config))->start();
}

} // namespace detail

} // namespace ambertrove
