#pragma once
// The state of an open TLS connection as the HTTP client reports it.
#include "net-http-fetch.hpp"

#include <openssl/types.h>

#include <string>

namespace ambertrove {

// Read while the connection is open (during the transfer).
HttpTlsState tlsStateOf(SSL* ssl);

// One certificate on one line: subject, issuer, serial, validity and SHA-256 fingerprint.
std::string certificateLine(X509* cert);

} // namespace ambertrove
