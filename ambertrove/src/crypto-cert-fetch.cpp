/*
 * Connects to a TLS server and keeps the certificates it presents, with a sentence on whether they
 * verify. parseFetchTarget turns typed text into host and port; fetchCertificateChain then runs
 * one Fetch, whose steps (lookup, connect, handshake, collecting the chain) each start the next
 * from a completion handler. The handlers run on the calling thread inside run(), so the members
 * they share need no lock. Success and failure alike end in finish, which stores the result and
 * stops what is pending.
 */
#include "crypto-cert-fetch.hpp"

#include "duration.hpp"
#include "net-server-io.hpp"
#include "tls-error.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <charconv>
#include <memory>
#include <optional>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// from_chars takes neither a sign nor leading space and stops at the first non-digit, so the test
// on end turns away "443x". An empty text and a number too large for unsigned come back as errors.
bool validPort(std::string_view port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// Parses the text without any lookup. The answer decides how the certificate is matched and
// whether where() adds brackets.
bool isAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// What the first failed check of the chain said, seen by the verify callback.
struct VerifyOutcome {
    long Error = X509_V_OK;
    int Depth = 0;
};

std::string verificationText(const VerifyOutcome& outcome, long result, const FetchTarget& target,
                             int count) {
    // The first failure noted by the callback wins over OpenSSL's final result, which counts only
    // when the callback saw none.
    long error = outcome.Error != X509_V_OK ? outcome.Error : result;
    if (error == X509_V_OK) {
        return "the chain verifies against the system's trusted roots and is valid for " +
               target.Host;
    }
    std::string text =
        std::string("the chain does not verify: ") + X509_verify_cert_error_string(error);
    if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        text += " (the certificate is not valid for " + target.Host + ")";
    } else if (outcome.Error != X509_V_OK && outcome.Depth < count) {
        // Depth 0 is the server's own certificate, so depth 1 reads "certificate 2". A depth at or
        // past count is beyond the number of certificates received and gets no mention.
        text += " (at certificate " + std::to_string(outcome.Depth + 1) + ")";
    }
    return text;
}

// One fetch from start to end, to be run once. The handlers capture this and m_target is a
// reference, so the caller's target must outlive the object.
class Fetch {
public:
    Fetch(const FetchTarget& target, std::chrono::milliseconds limit)
        : m_target(target), m_limit(limit), m_tls(asio::ssl::context::tls_client), m_resolver(m_io),
          m_socket(m_io), m_timer(m_io) {}

    std::expected<FetchedChain, std::string> run() {
        error_code ignored; // without the system's roots nothing verifies; that is reported
        m_tls.set_default_verify_paths(ignored);
        m_timer.expires_after(m_limit);
        m_timer.async_wait([this](error_code ec) {
            // A cancelled timer arrives with an error and is ignored. On a real timeout no result
            // is stored here: cancelling the lookup and closing the socket makes the pending step
            // fail, and fail() then words it as a timeout because the flag is already set.
            if (!ec && !m_result) {
                m_timedOut = true;
                m_resolver.cancel();
                error_code ignored;
                m_socket.close(ignored);
            }
        });
        m_resolver.async_resolve(m_target.Host, m_target.Port,
                                 [this](error_code ec, tcp::resolver::results_type found) {
                                     if (ec) {
                                         return fail("lookup " + m_target.Host, ec);
                                     }
                                     connect(found);
                                 });
        // Blocks until no handler is left to run; the fallback below covers a run that ended
        // without a result.
        m_io.run();
        return m_result.value_or(std::unexpected(std::string("fetch did not finish")));
    }

private:
    std::string where() const {
        return (isAddress(m_target.Host) && m_target.Host.find(':') != std::string::npos
                    ? "[" + m_target.Host + "]"
                    : m_target.Host) +
               ":" + m_target.Port;
    }

    // The first result stands. Cancelling the timer matters as much as storing the result, since
    // run() would otherwise wait out the whole limit before returning.
    void finish(std::expected<FetchedChain, std::string> result) {
        if (!m_result) {
            m_result = std::move(result);
        }
        m_timer.cancel();
        error_code ignored;
        m_socket.close(ignored);
    }

    void fail(const std::string& what, const error_code& ec) {
        // After a timeout ec merely tells that the operation was aborted, so the message names the
        // limit instead.
        if (m_timedOut) {
            return finish(
                std::unexpected("no answer from " + where() + " within " + durationText(m_limit)));
        }
        finish(std::unexpected(what + ": " + netReason(ec)));
    }

    void connect(const tcp::resolver::results_type& found) {
        asio::async_connect(m_socket, found, [this](error_code ec, const tcp::endpoint&) {
            if (ec) {
                return fail("connect " + where(), ec);
            }
            handshake();
        });
    }

    void handshake() {
        // The stream refers to m_socket and does not own it, which is why the timer and finish can
        // close the socket directly.
        m_stream.emplace(m_socket, m_tls);
        SSL* ssl = m_stream->native_handle();
        // An address is matched against the certificate's IP entries and is not sent as server
        // name, since SNI allows host names only; a name is both sent and matched.
        if (isAddress(m_target.Host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_target.Host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, m_target.Host.c_str());
            SSL_set1_host(ssl, m_target.Host.c_str());
        }
        // Every chain is taken, trusted or not; the first failed check is kept for the report.
        m_stream->set_verify_mode(asio::ssl::verify_peer);
        m_stream->set_verify_callback([this](bool preverified, asio::ssl::verify_context& context) {
            X509_STORE_CTX* store = context.native_handle();
            if (!preverified && m_outcome.Error == X509_V_OK) {
                m_outcome.Error = X509_STORE_CTX_get_error(store);
                m_outcome.Depth = X509_STORE_CTX_get_error_depth(store);
            }
            return true;
        });
        m_stream->async_handshake(asio::ssl::stream_base::client, [this](error_code ec) {
            if (ec) {
                if (m_timedOut) {
                    return fail("TLS handshake with " + where(), ec);
                }
                return finish(std::unexpected("TLS handshake with " + where() + ": " +
                                              tlsHandshakeReason(netReason(ec))));
            }
            finish(chain());
        });
    }

    std::expected<FetchedChain, std::string> chain() {
        SSL* ssl = m_stream->native_handle();
        // On the client side the chain as sent includes the server's own certificate.
        STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        FetchedChain chain;
        // The certificates are written one after another into a single memory BIO, which ends up
        // holding the whole PEM text. One that cannot be written is not counted.
        for (int i = 0; bio && sent != nullptr && i < sk_X509_num(sent); ++i) {
            if (PEM_write_bio_X509(bio.get(), sk_X509_value(sent, i)) == 1) {
                ++chain.Count;
            }
        }
        ERR_clear_error();
        if (chain.Count == 0) {
            return std::unexpected(where() + " sent no certificate");
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        chain.Pem.assign(data, static_cast<std::size_t>(size));
        chain.Verification =
            verificationText(m_outcome, SSL_get_verify_result(ssl), m_target, chain.Count);
        return chain;
    }

    const FetchTarget& m_target;
    std::chrono::milliseconds m_limit;
    // Declared before the resolver, socket and timer, which are built on it and so must be
    // destroyed before it. The hint of 1 tells asio that a single thread runs it.
    asio::io_context m_io{1};
    asio::ssl::context m_tls;
    tcp::resolver m_resolver;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    // Empty until the connection stands. It comes after m_socket so that it is destroyed before
    // the socket it refers to.
    std::optional<asio::ssl::stream<tcp::socket&>> m_stream;
    VerifyOutcome m_outcome;
    bool m_timedOut = false;
    std::optional<std::expected<FetchedChain, std::string>> m_result;
};

} // namespace

std::expected<FetchTarget, std::string> parseFetchTarget(std::string_view text) {
    text = trimmed(text);
    if (text.starts_with("https://")) {
        text.remove_prefix(8);
        // Path, query and fragment are cut off, which leaves the host and perhaps a port for the
        // steps below; without any of them substr keeps the whole text.
        text = text.substr(0, text.find_first_of("/?#"));
    }
    if (text.empty()) {
        return std::unexpected(std::string("enter a host, host:port or [IPv6 address]:port"));
    }
    // The whole text is the host until a port is found. A bare IPv6 address comes through this way
    // too, as its several colons fail the single-colon test below.
    FetchTarget target{std::string(text), "443"};
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected("missing \"]\" in " + std::string(text));
        }
        // "[::1]:8443" gives host ::1 and port 8443. With nothing after the bracket 443 stays,
        // while a lone colon leaves an empty port that validPort refuses.
        target.Host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::unexpected("unexpected text after \"]\" in " + std::string(text));
            }
            target.Port = rest.substr(1);
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == text.npos) {
        target.Host = text.substr(0, colon);
        target.Port = text.substr(colon + 1);
    }
    if (target.Host.empty() || target.Host.find_first_of(" \t/") != std::string::npos) {
        return std::unexpected("not a host name or address: " + std::string(text));
    }
    if (!validPort(target.Port)) {
        return std::unexpected("invalid port \"" + target.Port + "\": give 1 to 65535");
    }
    return target;
}

std::expected<FetchedChain, std::string> fetchCertificateChain(const FetchTarget& target,
                                                               std::chrono::milliseconds limit) {
    try {
        Fetch fetch(target, limit);
        return fetch.run();
    } catch (const std::exception& e) { // the library could not set up TLS at all
        return std::unexpected(std::string("TLS setup failed: ") + e.what());
    }
}

} // namespace ambertrove
