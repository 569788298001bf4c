/*
 * Sends ready-made DNS queries to one server over UDP, TCP or TLS and gives back a reply or an
 * error text for each. dnsExchangeAll parses the server text once, then keeps a limited number of
 * Exchange objects running on its own io_context, all on the calling thread, so its counters and
 * reply list need no lock. An Exchange is a chain of completion handlers: UDP trades datagrams,
 * while the stream transports connect, shake hands for TLS, then write and read length-prefixed
 * messages. Success, failure and time-out end in finish, whose callback launches the next query.
 */
#include "net-dns-client-exchange.hpp"

#include "tls-error.hpp"

#include "gui-thread.hpp"
#include "net-server-io.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <utility>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

struct Target {
    asio::ip::address Address;
    std::uint16_t Port = 0;
    std::string Host; // as typed, without brackets: what a TLS certificate must name
    std::string Text; // the address for error texts
};

// text is "host:port"; without a port the service's own is taken (53, or 853 for TLS).
std::expected<Target, std::string> parseServer(std::string_view net, std::string_view typed,
                                               DnsTransport transport) {
    const std::string full =
        withDefaultPort(typed, transport == DnsTransport::Tls ? 853 : 53, true);
    const std::string_view text = full;
    auto parsed = parseListenAddress(net, text);
    if (!parsed) {
        std::string error = parsed.error();
        if (error.starts_with("listen ")) {
            error.replace(0, 6, "dial");
        }
        return std::unexpected(error);
    }
    Target target{parsed->Host, parsed->Port, {}, endpointText(parsed->Host, parsed->Port)};
    // An IPv6 literal loses its brackets: in "[::1]:853" the "]" is at index 4, so the three
    // characters from index 1 give "::1". Otherwise the host is what stands before the last colon.
    if (text.starts_with('[')) {
        target.Host = text.substr(1, text.find(']') - 1);
    } else {
        target.Host = text.substr(0, text.rfind(':'));
    }
    return target;
}

// Reads the ID high byte first: 0x12 0x34 gives 0x1234. A message under two bytes yields 0, which
// is also a possible ID, so the reply checks test the size as well.
std::uint16_t messageId(std::span<const std::uint8_t> message) {
    return message.size() < 2 ? 0 : std::uint16_t(message[0] << 8 | message[1]);
}

// One exchange, driven by completion handlers on the caller's io_context; a timer closes the
// sockets when the limit passes, which ends whatever step is pending.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // The query is copied, but target and tls are kept by reference and must outlive the exchange.
    // tls may be null unless transport is Tls.
    Exchange(asio::io_context& io, asio::ssl::context* tls, const Target& target,
             DnsTransport transport, std::span<const std::uint8_t> query,
             std::chrono::milliseconds limit, std::function<void(DnsReply)> done)
        : m_target(target), m_transport(transport), m_query(query.begin(), query.end()),
          m_id(messageId(query)), m_limit(limit), m_timer(io), m_udp(io), m_tcp(io),
          m_done(std::move(done)) {
        if (transport == DnsTransport::Tls) {
            m_tls.emplace(m_tcp, *tls);
        }
    }

    // The object must already be owned by a shared_ptr, or shared_from_this throws. The handlers
    // capture self, which keeps the exchange alive while a step or the timer is pending.
    void start() {
        m_timer.expires_after(m_limit);
        // When finish cancels the timer, the wait ends with an error and is ignored. On expiry the
        // flag is set before the sockets close, so the aborted step's handler reaches fail with it
        // set and reports a time-out, not a cancelled operation.
        m_timer.async_wait([self = shared_from_this()](error_code ec) {
            if (!ec) {
                self->m_timedOut = true;
                self->closeSockets();
            }
        });
        if (m_transport == DnsTransport::Udp) {
            startUdp();
        } else {
            startStream();
        }
    }

private:
    std::string_view net() const { return m_transport == DnsTransport::Udp ? "udp" : "tcp"; }

    template <typename Endpoint> void rememberLocal(const Endpoint& local) {
        m_local = endpointText(local);
    }

    void closeSockets() {
        error_code ignored;
        m_udp.close(ignored);
        m_tcp.close(ignored);
    }

    // Delivers the result once; later calls do nothing. Cancelling the timer matters for speed
    // too: left running, it would keep io.run() waiting until the limit.
    void finish(DnsReply reply) {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_timer.cancel();
        closeSockets();
        m_done(std::move(reply));
    }

    // A failed step: op "dial", "read" or "write"; once the limit has passed every failure
    // is the time-out.
    void fail(std::string_view op, std::string_view step, error_code ec) {
        if (m_timedOut) {
            ec = asio::error::timed_out;
            step = {};
        }
        std::string address = m_target.Text;
        if (op != "dial" && !m_local.empty()) {
            address = m_local + "->" + address;
        }
        if (ec == asio::error::eof) {
            // the network layer says only "EOF", which tells a user nothing
            finish(std::unexpected(
                fmt::format("{} {} {}: the server closed the connection before {} (EOF)", op, net(),
                            address, m_replyStarted ? "the whole reply arrived" : "replying")));
            return;
        }
        finish(std::unexpected(netError(op, net(), address, step, ec)));
    }

    void startUdp() {
        error_code ec;
        const udp::endpoint peer(m_target.Address, m_target.Port);
        m_udp.open(peer.protocol(), ec);
        if (!ec) {
            m_udp.connect(peer, ec); // the socket then takes datagrams from the server only
        }
        if (ec) {
            return fail("dial", "", ec);
        }
        rememberLocal(m_udp.local_endpoint(ec));
        m_udp.async_send(asio::buffer(m_query),
                         [self = shared_from_this()](error_code ec, std::size_t) {
                             if (ec) {
                                 return self->fail("write", "", ec);
                             }
                             self->receiveUdp();
                         });
    }

    void receiveUdp() {
        m_udp.async_receive(asio::buffer(m_buffer, 512), [self = shared_from_this()](
                                                             error_code ec, std::size_t size) {
            if (ec || self->m_timedOut) {
                return self->fail("read", "", ec);
            }
            const std::span<const std::uint8_t> reply(self->m_buffer.data(), size);
            // The size test is needed because messageId gives 0 for a stub, which would match a
            // query whose ID is 0. Receiving again does not restart the timer, so stray datagrams
            // cannot stretch the limit.
            if (size < 2 || messageId(reply) != self->m_id) {
                return self->receiveUdp(); // not ours: wait on for the right one
            }
            self->finish(std::vector<std::uint8_t>(reply.begin(), reply.end()));
        });
    }

    void startStream() {
        m_tcp.async_connect(tcp::endpoint(m_target.Address, m_target.Port),
                            [self = shared_from_this()](error_code ec) {
                                if (ec) {
                                    return self->fail("dial", "connect", ec);
                                }
                                self->rememberLocal(self->m_tcp.local_endpoint(ec));
                                if (self->m_tls) {
                                    return self->handshake();
                                }
                                self->writeQuery();
                            });
    }

    void handshake() {
        SSL* ssl = m_tls->native_handle();
        error_code ec;
        // make_address serves here to tell an IP literal from a name. A literal is checked against
        // the certificate's IP entries and sent without SNI, which carries host names only; a name
        // is set for both SNI and the certificate check. Both must be in place before the
        // handshake starts.
        asio::ip::make_address(m_target.Host, ec);
        if (!ec) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_target.Host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, m_target.Host.c_str());
            SSL_set1_host(ssl, m_target.Host.c_str());
        }
        m_tls->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](
                                                                   error_code ec) {
            if (!ec) {
                return self->writeQuery();
            }
            // Tested first, since closing the socket on time-out also breaks the handshake and
            // would otherwise read as a TLS error.
            if (self->m_timedOut) {
                return self->fail("read", "", ec);
            }
            // OpenSSL keeps the reason for refusing a certificate apart from the handshake error.
            // If there is one, it is the more telling text; X509_V_OK means the handshake broke
            // for another reason.
            const long verify = SSL_get_verify_result(self->m_tls->native_handle());
            if (verify != X509_V_OK) {
                return self->finish(
                    std::unexpected(std::string("tls: failed to verify certificate: ") +
                                    X509_verify_cert_error_string(verify)));
            }
            self->finish(std::unexpected("tls: handshake: " + tlsHandshakeReason(netReason(ec))));
        });
    }

    // asio::buffer does not copy, so the bytes sit in the member m_out, which must stay unchanged
    // until the handler runs.
    template <typename Handler> void write(Handler handler) {
        if (m_tls) {
            asio::async_write(*m_tls, asio::buffer(m_out), std::move(handler));
        } else {
            asio::async_write(m_tcp, asio::buffer(m_out), std::move(handler));
        }
    }

    template <typename Handler> void read(std::size_t size, Handler handler) {
        if (m_tls) {
            asio::async_read(*m_tls, asio::buffer(m_buffer, size), std::move(handler));
        } else {
            asio::async_read(m_tcp, asio::buffer(m_buffer, size), std::move(handler));
        }
    }

    void writeQuery() {
        // On a stream a DNS message follows its two-byte length, high byte first: a 300-byte query
        // is preceded by 1 and 44, as 1 * 256 + 44 = 300.
        m_out = {std::uint8_t(m_query.size() >> 8), std::uint8_t(m_query.size())};
        m_out.insert(m_out.end(), m_query.begin(), m_query.end());
        write([self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) {
                return self->fail("write", "", ec);
            }
            self->read(2, [self](error_code ec, std::size_t) {
                if (ec) {
                    return self->fail("read", "", ec);
                }
                self->m_replyStarted = true;
                self->readReply(std::size_t(self->m_buffer[0] << 8 | self->m_buffer[1]));
            });
        });
    }

    // size comes from two bytes, so it is at most 65535 and fits m_buffer, whatever length the
    // server announces.
    void readReply(std::size_t size) {
        read(size, [self = shared_from_this(), size](error_code ec, std::size_t) {
            if (ec) {
                return self->fail("read", "", ec);
            }
            const std::span<const std::uint8_t> reply(self->m_buffer.data(), size);
            // A length of 0 or 1 also counts as a mismatch. Unlike UDP there is no waiting for
            // another message, as this connection carries a single query.
            if (messageId(reply) != self->m_id || size < 2) {
                return self->finish(std::unexpected("dns: id mismatch"));
            }
            self->finish(std::vector<std::uint8_t>(reply.begin(), reply.end()));
        });
    }

    const Target& m_target;
    DnsTransport m_transport;
    std::vector<std::uint8_t> m_query;
    std::uint16_t m_id;
    std::chrono::milliseconds m_limit;
    asio::steady_timer m_timer;
    udp::socket m_udp;
    tcp::socket m_tcp;
    // Refers to m_tcp, so it is declared after it and destroyed before it. Empty for UDP and plain
    // TCP, which is how the stream steps pick their path.
    std::optional<asio::ssl::stream<tcp::socket&>> m_tls;
    std::string m_local; // this side's address once connected, for error texts
    std::vector<std::uint8_t> m_out;
    std::array<std::uint8_t, 65535> m_buffer{};
    std::function<void(DnsReply)> m_done;
    bool m_timedOut = false;
    bool m_finished = false;
    bool m_replyStarted = false; // the reply's length has arrived
};

} // namespace

DnsTransport dnsTransport(std::string_view protocol) {
    if (protocol == "TCP") {
        return DnsTransport::Tcp;
    }
    if (protocol == "TCP-TLS") {
        return DnsTransport::Tls;
    }
    return DnsTransport::Udp;
}

std::string_view dnsTransportName(DnsTransport transport) {
    switch (transport) {
    case DnsTransport::Tcp:
        return "TCP";
    case DnsTransport::Tls:
        return "TCP-TLS";
    default:
        return "UDP";
    }
}

std::uint16_t dnsRandomId() {
    std::array<unsigned char, 2> bytes{};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        std::random_device device; // the system's own random source
        return std::uint16_t(device());
    }
    return std::uint16_t(bytes[0] << 8 | bytes[1]);
}

std::vector<DnsReply> dnsExchangeAll(std::string_view server, DnsTransport transport,
                                     const std::vector<std::vector<std::uint8_t>>& queries,
                                     unsigned parallel, std::chrono::milliseconds limit,
                                     const std::function<void(std::size_t)>& progress) {
    const auto target =
        parseServer(transport == DnsTransport::Udp ? "udp" : "tcp", server, transport);
    if (!target) {
        return std::vector<DnsReply>(queries.size(), std::unexpected(target.error()));
    }
    std::optional<asio::ssl::context> tls;
    if (transport == DnsTransport::Tls) {
        tls.emplace(asio::ssl::context::tls_client);
        error_code ignored; // without the system's roots every certificate fails to verify
        tls->set_default_verify_paths(ignored);
        // An OpenSSL client does not insist on a valid certificate by default; with verify_peer a
        // failed chain or host check ends the handshake.
        tls->set_verify_mode(asio::ssl::verify_peer);
    }
    asio::io_context io(1);
    // Slots start as cancelled and stay so for queries that launch skips once backgroundQuitting()
    // is true. Exchanges already started still run to their end or limit.
    std::vector<DnsReply> replies(queries.size(), std::unexpected("dns: lookup cancelled"));
    std::size_t next = 0;
    std::size_t done = 0;
    // Starts the next query if one is left. A finished exchange posts one launch, so the number in
    // flight cannot grow past the first batch: with 20 queries and parallel 8, eight start at once
    // and the ninth follows when one of them ends.
    std::function<void()> launch = [&] {
        if (next >= queries.size() || backgroundQuitting()) {
            return;
        }
        const std::size_t index = next++;
        std::make_shared<Exchange>(io, tls ? &*tls : nullptr, *target, transport, queries[index],
                                   limit,
                                   [&, index](DnsReply reply) {
                                       replies[index] = std::move(reply);
                                       ++done;
                                       if (progress) {
                                           progress(done);
                                       }
                                       // posted, so a long run of failures never nests deeply
                                       asio::post(io, launch);
                                   })
            ->start();
    };
    // Zero is raised to 1: without a first launch nothing would start and the replies would all
    // read as cancelled.
    for (unsigned i = 0; i < std::max(parallel, 1U); ++i) {
        launch();
    }
    io.run();
    return replies;
}

DnsReply dnsExchange(std::string_view server, DnsTransport transport,
                     std::span<const std::uint8_t> query, std::chrono::milliseconds limit) {
    // One query yields one reply, even when server cannot be parsed, so front() is there to take.
    auto replies = dnsExchangeAll(server, transport, {{query.begin(), query.end()}}, 1, limit);
    return std::move(replies.front());
}

} // namespace ambertrove
