#pragma once
// Fetching the certificate chain a TLS server presents, for the certificate decoder.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace ambertrove {

struct FetchTarget {
    std::string Host; // without brackets
    std::string Port;
};

// "host", "host:port", "[v6]:port", a bare IPv6 address, or an https:// URL; port 443 unless
// given. An error text for anything else.
std::expected<FetchTarget, std::string> parseFetchTarget(std::string_view text);

struct FetchedChain {
    std::string Pem;          // the certificates as the server sent them, leaf first
    int Count = 0;            // how many
    std::string Verification; // whether the chain verifies against the trusted roots and host
};

// Connects to the target with TLS (the host name sent for SNI), takes the chain the server
// presents whether or not it verifies, and closes. All of it within limit; the error says
// which step failed and why.
std::expected<FetchedChain, std::string>
fetchCertificateChain(const FetchTarget& target,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace ambertrove
