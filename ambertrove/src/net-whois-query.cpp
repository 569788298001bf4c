/*
 * Looks up a text over WHOIS by asking up to three servers in turn. whoisQuery asks the IANA
 * server who is responsible, asks that server, and follows one more referral if it names a server
 * not asked yet; a query that the IANA server answers itself ends after the first step. Each step
 * goes through exchange, which opens a new connection on its own io_context, sends one line and
 * reads until the server closes. The calls block their thread until an answer, an error or a
 * deadline, and backgroundQuitting ends a wait as a deadline does.
 */
#include "net-whois-query.hpp"

#include "ascii.hpp"
#include "gui-thread.hpp"
#include "net-server-io.hpp"
#include "prefs.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

namespace ambertrove {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Searched in this order; the first one found anywhere in an answer wins.
constexpr std::array<std::string_view, 5> kReferralMarkers = {
    "Registrar WHOIS Server: ", "whois: ", "ReferralServer: ", "refer: ", "%referral ",
};

// Referral values that registrars publish in a form that cannot be dialled: a web page path
// instead of a host, and a host name without its domain.
struct Correction {
    std::string_view Published;
    std::string_view Host;
};
constexpr std::array<Correction, 2> kCorrections = {{
    {"www.gandi.net/whois", "whois.gandi.net"},
    {"whois.godaddy", "whois.godaddy.com"},
}};

// Letter case and dots at either end of the name do not count: "WHOIS.ARIN.NET." is the same host
// as "whois.arin.net". Ports are compared as text, so "043" and "43" differ.
bool sameServer(const WhoisServer& a, const WhoisServer& b) {
    return asciiEqualFold(asciiTrim(a.Host, "."), asciiTrim(b.Host, ".")) && a.Port == b.Port;
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// An AS number: "AS" in any case (optional) and a decimal integer.
bool isAsNumber(std::string_view text) {
    if (text.size() >= 2 && asciiEqualFold(text.substr(0, 2), "as")) {
        text.remove_prefix(2);
    }
    // A bare "AS" leaves an empty text here, which isDigits refuses.
    return isDigits(text);
}

bool isIpAddress(std::string_view text) {
    error_code ec;
    asio::ip::make_address(std::string(text), ec);
    return !ec;
}

// How a server is written in error texts: "whois.example:43", "[::1]:43".
std::string serverText(const WhoisServer& server) {
    if (server.Host.find(':') != std::string::npos) {
        return "[" + server.Host + "]:" + server.Port;
    }
    return server.Host + ":" + server.Port;
}

// One TCP exchange on a private io_context: every step runs until it completes or its deadline
// passes, in short slices so that a quitting program is not held up.
class Exchange {
public:
    // Runs the io_context until done is set; false when the deadline came first (the pending
    // operation is then cancelled and its handler has run).
    bool runUntil(const bool& done, Clock::time_point deadline) {
        // An io_context that has run out of work stays stopped, and later run calls would return
        // at once. The restart lets one Exchange wait for several operations in turn.
        m_io.restart();
        while (!done) {
            const auto now = Clock::now();
            if (now >= deadline || backgroundQuitting()) {
                // The handlers write to locals of the caller by reference, so they must have run
                // before this returns. Cancelling and closing make the pending operation complete,
                // and run() then delivers its handler. The socket is closed afterwards, so a
                // timeout ends the whole exchange.
                m_resolver.cancel();
                error_code ignored;
                m_socket.close(ignored);
                m_io.restart();
                m_io.run();
                return false;
            }
            // Wakes at least every 100 ms to look at backgroundQuitting again; the deadline
            // shortens the last slice.
            m_io.run_one_until(std::min(deadline, now + std::chrono::milliseconds(100)));
        }
        return true;
    }

    std::expected<void, std::string> connect(const WhoisServer& server,
                                             Clock::time_point deadline) {
        const std::string lookupError = "dial tcp: lookup " + server.Host + ": ";
        unsigned port = 0;
        const char* end = server.Port.data() + server.Port.size();
        // The whole text must be a number up to 65535: "43x" stops before the end and "70000" is
        // too large, and both are refused before any lookup. The conversion to 16 bits below
        // therefore loses nothing.
        if (const auto [at, err] = std::from_chars(server.Port.data(), end, port);
            server.Port.empty() || err != std::errc{} || at != end || port > 65535) {
            return std::unexpected("dial tcp: address " + serverText(server) + ": invalid port");
        }
        std::vector<tcp::endpoint> endpoints;
        error_code ec;
        // A literal address needs no lookup. For a name, ec holds the parse error until the
        // resolve handler overwrites it.
        const auto literal = asio::ip::make_address(server.Host, ec);
        if (!ec) {
            endpoints.emplace_back(literal, std::uint16_t(port));
        } else {
            bool done = false;
            m_resolver.async_resolve(server.Host, server.Port, tcp::resolver::numeric_service,
                                     [&](const error_code& e, tcp::resolver::results_type found) {
                                         done = true;
                                         ec = e;
                                         for (const auto& entry : found) {
                                             endpoints.push_back(entry.endpoint());
                                         }
                                     });
            if (!runUntil(done, deadline)) {
                return std::unexpected(lookupError + "i/o timeout");
            }
            // An empty list counts as host not found, because front() and back() below need at
            // least one endpoint.
            if (ec || endpoints.empty()) {
                return std::unexpected(lookupError +
                                       netReason(ec ? ec : asio::error::host_not_found));
            }
        }
        bool done = false;
        // The endpoints are tried in order under one shared deadline. A timeout is reported with
        // the first of them, whichever was being tried.
        asio::async_connect(m_socket, endpoints, [&](const error_code& e, const tcp::endpoint&) {
            done = true;
            ec = e;
        });
        if (!runUntil(done, deadline)) {
            return std::unexpected(netError("dial", "tcp", endpointText(endpoints.front()), "",
                                            asio::error::timed_out));
        }
        if (ec) {
            // On failure the handler names no endpoint: report the last one tried.
            return std::unexpected(
                netError("dial", "tcp", endpointText(endpoints.back()), "connect", ec));
        }
        error_code ignored;
        // Noted while the socket is open: runUntil closes it on a timeout, and the error texts of
        // send and receive still need both ends.
        m_pair = endpointText(m_socket.local_endpoint(ignored)) + "->" +
                 endpointText(m_socket.remote_endpoint(ignored));
        return {};
    }

    std::expected<void, std::string> send(const std::string& line, Clock::time_point deadline) {
        bool done = false;
        error_code ec;
        // The buffer refers to the caller's string without copying it. That holds because runUntil
        // does not return before the handler has run.
        asio::async_write(m_socket, asio::buffer(line), [&](const error_code& e, std::size_t) {
            done = true;
            ec = e;
        });
        if (!runUntil(done, deadline)) {
            // Replaces whatever the handler stored while the operation was being cancelled, so
            // that the error text names the timeout.
            ec = asio::error::timed_out;
        }
        if (ec) {
            return std::unexpected(netError("write", "tcp", m_pair, "", ec));
        }
        return {};
    }

    // Reads until the server closes; on failure the error and what was read before it.
    std::pair<std::string, std::string> receive(Clock::time_point deadline, std::size_t limit) {
        std::string answer;
        std::vector<char> buffer(65536);
        for (;;) {
            bool done = false;
            error_code ec;
            std::size_t n = 0;
            m_socket.async_read_some(asio::buffer(buffer),
                                     [&](const error_code& e, std::size_t got) {
                                         done = true;
                                         ec = e;
                                         n = got;
                                     });
            if (!runUntil(done, deadline)) {
                ec = asio::error::timed_out;
            }
            // Appended before ec is looked at, so bytes that arrived are kept however the read
            // ended.
            answer.append(buffer.data(), n);
            // Checked after each read, so the text held exceeds the limit by at most one buffer of
            // 65536 bytes; an answer of exactly limit bytes passes. The shift turns bytes into
            // MiB: the default 4194304 is reported as 4.
            if (answer.size() > limit) {
                return {std::move(answer),
                        fmt::format("whois: answer from whois server is larger than {} MiB",
                                    limit >> 20)};
            }
            // The server closing the connection marks the end of the answer, so this is the one
            // successful way out, shown by the empty error.
            if (ec == asio::error::eof) {
                return {std::move(answer), {}};
            }
            if (ec) {
                return {std::move(answer), netError("read", "tcp", m_pair, "", ec)};
            }
        }
    }

private:
    // Declared first because the resolver and the socket refer to it: it is built before them and
    // destroyed after them.
    asio::io_context m_io;
    tcp::resolver m_resolver{m_io};
    tcp::socket m_socket{m_io};
    std::string m_pair; // "local->remote" for error texts
};

// One query line to one server and its whole answer.
std::expected<std::string, std::string> exchange(WhoisServer server, const std::string& query,
                                                 bool asNumber, const WhoisSettings& settings) {
    std::string line = query;
    if (sameServer(server, settings.Arin)) {
        line = (asNumber ? "a + " : "n + ") + query;
    }
    line += "\r\n";
    // Corrected here, so callers can pass a referral just as it was published.
    server = correctedWhoisServer(std::move(server));

    const auto start = Clock::now();
    // Both limits run from the same start, so time spent connecting comes off the time for sending
    // and reading. With the defaults, a connect of 2 s leaves 3 s for the rest.
    const auto deadline = start + settings.ExchangeLimit;
    Exchange connection;
    if (auto connected = connection.connect(server, start + settings.ConnectLimit); !connected) {
        return std::unexpected("whois: connect to whois server failed: " + connected.error());
    }
    if (auto sent = connection.send(line, deadline); !sent) {
        return std::unexpected("whois: send to whois server failed: " + sent.error());
    }
    auto [answer, error] = connection.receive(deadline, settings.MaxAnswer);
    if (error.empty()) {
        return std::move(answer);
    }
    // With nothing read, the error gets the read-failed prefix; after part of an answer, or one
    // over the limit, the error text goes out as receive made it.
    if (answer.empty()) {
        return std::unexpected("whois: read from whois server failed: " + error);
    }
    return std::unexpected(std::move(error)); // a cut answer is no answer
}

// The part of a query that the IANA service knows a server for.
std::string extensionOf(const std::string& query) {
    // An address is passed on whole, since the dots in it do not separate domain labels.
    if (isIpAddress(query)) {
        return query;
    }
    std::string_view label = query;
    if (const auto dot = label.rfind('.'); dot != std::string_view::npos) {
        label.remove_prefix(dot + 1);
    }
    return std::string(label.substr(0, label.find('/')));
}

} // namespace

WhoisServer parseWhoisServer(std::string_view text) {
    text = asciiTrim(text);
    WhoisServer server;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // Without a closing bracket the count reaches past the end, so the rest of the text
        // becomes the host: "[::1" gives "::1" with port 43.
        server.Host = std::string(text.substr(1, close - 1));
        if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ':') {
            server.Port = std::string(text.substr(close + 2));
        }
        return server;
    }
    const auto colon = text.find(':');
    // Exactly one colon sets off a port; more of them, as in "2001:db8::1", mean a bare IPv6
    // address. An empty port, as in "whois.example:", is kept and later refused by
    // Exchange::connect.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        server.Host = std::string(text.substr(0, colon));
        server.Port = std::string(text.substr(colon + 1));
        return server;
    }
    server.Host = std::string(text); // a name, or an IPv6 address without a port
    return server;
}

WhoisSettings whoisSettingsFrom(const Prefs* prefs) {
    WhoisSettings settings;
    if (prefs != nullptr) {
        // A preference of nothing but white space counts as unset and leaves the default server.
        if (const std::string iana = prefs->string(kWhoisIanaPref); !asciiTrim(iana).empty()) {
            settings.Iana = parseWhoisServer(iana);
        }
        if (const std::string arin = prefs->string(kWhoisArinPref); !asciiTrim(arin).empty()) {
            settings.Arin = parseWhoisServer(arin);
        }
    }
    return settings;
}

std::optional<WhoisServer> findWhoisReferral(std::string_view answer) {
    for (std::string_view marker : kReferralMarkers) {
        // The order of the markers decides, not their place in the answer: a "whois: " line wins
        // over a "refer: " line above it. The match is case-sensitive and need not be at the start
        // of a line.
        const auto at = answer.find(marker);
        if (at == std::string_view::npos) {
            continue;
        }
        std::string_view value = answer.substr(at + marker.size());
        value = asciiTrim(value.substr(0, value.find('\n')));
        for (std::string_view scheme : {"http:", "https:", "whois:", "rwhois:"}) {
            if (value.starts_with(scheme)) {
                value.remove_prefix(scheme.size());
            }
        }
        value = asciiTrim(value, "/");
        WhoisServer server;
        if (const auto colon = value.find(':'); colon != std::string_view::npos) {
            server.Host = std::string(value.substr(0, colon));
            std::string_view port = value.substr(colon + 1);
            const auto digits = port.find_first_not_of("0123456789");
            // Text after the digits is cut, so "4321/x" gives "4321". A port that does not begin
            // with a digit is kept as it is, and connect refuses it.
            if (digits != 0 && digits != std::string_view::npos) {
                port = port.substr(0, digits);
            }
            server.Port = std::string(port);
        } else {
            server.Host = std::string(value);
        }
        // Ends the search: markers later in the list are not tried.
        if (server.Host.empty()) {
            return std::nullopt; // a marker with nothing to dial
        }
        return server;
    }
    return std::nullopt;
}

// No corrected host is itself a published value, so correcting twice changes nothing. whoisQuery
// relies on this when it compares corrected servers and exchange corrects again. A new entry must
// keep it so.
WhoisServer correctedWhoisServer(WhoisServer server) {
    for (const Correction& c : kCorrections) {
        if (asciiEqualFold(server.Host, c.Published)) {
            server.Host = std::string(c.Host);
            server.Port = "43";
        }
    }
    return server;
}

std::string whoisFooter(std::string_view answer, std::chrono::milliseconds elapsed,
                        std::chrono::system_clock::time_point start) {
    // English names whatever the user's locale says.
    static constexpr std::array<std::string_view, 7> days = {"Sun", "Mon", "Tue", "Wed",
                                                             "Thu", "Fri", "Sat"};
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_wday counts from Sunday as 0 and tm_mon from January as 0, like the tables, and the
    // remainders keep both indexes inside them. tm_year counts from 1900.
    const std::string when = fmt::format(
        "{} {} {:02} {:02}:{:02}:{:02} {} {}", days[std::size_t(local.tm_wday) % 7],
        months[std::size_t(local.tm_mon) % 12], local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, local.tm_zone != nullptr ? local.tm_zone : "", local.tm_year + 1900);
    return fmt::format("{}\n\n% Query time: {} msec\n% WHEN: {}\n", answer, elapsed.count(), when);
}

std::expected<std::string, std::string> whoisQuery(std::string_view text,
                                                   const WhoisSettings& settings) {
    // The system clock gives the time shown in the footer; the steady clock measures the duration,
    // so setting the system time during a query does not distort it.
    const auto startedAt = std::chrono::system_clock::now();
    const auto started = Clock::now();
    // White space and dots around the text go together, so that a text of only dots and spaces
    // in any order counts as empty.
    std::string query(asciiTrim(text, " \t\r\n\v\f."));
    if (query.empty()) {
        return std::unexpected("whois: domain is empty");
    }
    const bool asNumber = isAsNumber(query);
    // A bare number gets the prefix for the servers: "64496" becomes "AS64496", while "as64496"
    // stays as typed.
    if (asNumber && !asciiLower(query).starts_with("as")) {
        query = "AS" + query;
    }

    std::string result;
    // The trim has already taken outer dots, so ".com" arrives as "com" and goes this way too. The
    // colon test keeps IPv6 addresses out.
    if (!asNumber && query.find_first_of(".:") == std::string::npos) {
        // A top-level domain: the IANA service itself holds its record.
        auto answer = exchange(settings.Iana, query, false, settings);
        if (!answer) {
            return answer;
        }
        result = std::move(*answer);
    } else {
        auto found = exchange(settings.Iana, extensionOf(query), asNumber, settings);
        if (!found) {
            return std::unexpected("whois: query for whois server failed: " + found.error());
        }
        const auto registry = findWhoisReferral(*found);
        if (!registry) {
            return std::unexpected("whois: no whois server found for domain: " + query);
        }
        auto answer = exchange(*registry, query, asNumber, settings);
        if (!answer) {
            return answer;
        }
        result = std::move(*answer);

        // A further referral (usually the registrar's server), unless it leads back to a
        // server already asked.
        if (const auto next = findWhoisReferral(result)) {
            // Both sides are compared in corrected form, since either referral may carry a
            // published value that cannot be dialled.
            const WhoisServer target = correctedWhoisServer(*next);
            const bool asked = sameServer(target, correctedWhoisServer(*registry)) ||
                               sameServer(target, settings.Iana);
            if (!asked) {
                auto more = exchange(*next, query, asNumber, settings);
                // A failure here becomes the result of the whole query, and the registry's answer
                // is dropped.
                if (!more) {
                    return more;
                }
                // The chain ends here: a referral inside this answer is not followed.
                result += *more;
            }
        }
    }
    // A blank answer goes back without a footer.
    if (asciiTrim(result).empty()) {
        return result;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return whoisFooter(result, elapsed, startedAt);
}

} // namespace ambertrove
