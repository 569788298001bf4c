#pragma once
// TLS failures in words a user reads. Every page that speaks TLS (DNS lookup over TLS, HTTP
// client, certificate fetch) words its handshake errors through here, so that one cause reads
// the same everywhere.
#include <string>
#include <string_view>

namespace ambertrove {

// The reason of a failed TLS handshake: what the library's text means when it is one of the
// common causes (the peer closed the connection; the peer does not speak TLS), with the
// library's own text kept in brackets; any other text unchanged.
std::string tlsHandshakeReason(std::string_view libraryText);

} // namespace ambertrove
