#pragma once
// The WHOIS client: asks the IANA service which server is responsible for a domain, an IP
// address or an AS number, follows the referrals in the answers (RFC 3912 over TCP) and joins
// the answers of the chain under a statistics footer.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ambertrove {

class Prefs;

// A WHOIS server: a host name or address and a port (a number, kept as text as referrals give
// it).
struct WhoisServer {
    std::string Host;
    std::string Port = "43";
};

// "host", "host:port", "[v6]:port" or a bare IPv6 address; the port defaults to 43.
WhoisServer parseWhoisServer(std::string_view text);

struct WhoisSettings {
    // Asked first for every query.
    WhoisServer Iana{"whois.iana.org", "43"};
    // Takes a query prefix ("n + ", "a + ").
    WhoisServer Arin{"whois.arin.net", "43"};
    // Looking up and connecting to a server.
    std::chrono::milliseconds ConnectLimit{30000};
    // One exchange, counted from its start: the deadline for sending and for reading.
    std::chrono::milliseconds ExchangeLimit{5000};
    // Past this many bytes an answer is refused rather than held in memory.
    std::size_t MaxAnswer = std::size_t(4) << 20;
};

// Preference keys of the two servers; values as parseWhoisServer reads them.
inline constexpr std::string_view kWhoisIanaPref = "whoisIanaServer";
inline constexpr std::string_view kWhoisArinPref = "whoisArinServer";

// The settings with the servers from the preference store (defaults where unset).
WhoisSettings whoisSettingsFrom(const Prefs* prefs);

// The referral in an answer: the first marker (in a fixed order of preference) that occurs,
// the rest of its line cleaned of schemes, slashes and trailing text after the port.
std::optional<WhoisServer> findWhoisReferral(std::string_view answer);

// Some registrars publish their WHOIS server in a form that cannot be dialled; those values
// are replaced by the real host.
WhoisServer correctedWhoisServer(WhoisServer server);

// answer + "\n\n% Query time: N msec\n% WHEN: Tue Dec 15 21:50:58 UTC 2026\n", in local time.
std::string whoisFooter(std::string_view answer, std::chrono::milliseconds elapsed,
                        std::chrono::system_clock::time_point start);

// The whole lookup for a typed query: the answer text, or the error's text.
std::expected<std::string, std::string> whoisQuery(std::string_view text,
                                                   const WhoisSettings& settings);

} // namespace ambertrove
