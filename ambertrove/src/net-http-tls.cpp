/*
 * Reads the state of an open OpenSSL connection into a plain record of text, numbers and bytes.
 * tlsStateOf asks the SSL object for the handshake results first, then for the certificate chains,
 * the timestamps, the stapled OCSP answer and the channel binding. Both chains go through
 * certificateLines, which has certificateLine write one certificate at a time. What OpenSSL lends
 * by pointer is copied, so the record holds no pointer into the connection.
 */
#include "net-http-tls.hpp"

#include "crypto-cert-x509.hpp"

#include <fmt/format.h>
#include <openssl/ct.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace ambertrove {
namespace {

// The stack is only borrowed and its order kept. A null chain, which OpenSSL returns when there is
// none, gives an empty list.
std::vector<std::string> certificateLines(STACK_OF(X509) * chain) {
    std::vector<std::string> lines;
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        lines.push_back(certificateLine(sk_X509_value(chain, i)));
    }
    return lines;
}

} // namespace

std::string certificateLine(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(cert, EVP_sha256(), digest, &size);
    std::string fingerprint;
    // Two hex digits a byte, leading zero kept, so a SHA-256 fingerprint has 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
        fingerprint += fmt::format("{:02x}", digest[i]);
    }
    return fmt::format("{{Subject: {}; Issuer: {}; Serial: {}; NotBefore: {}; NotAfter: {}; "
                       "SHA256: {}}}",
                       distinguishedNameText(X509_get_subject_name(cert)),
                       distinguishedNameText(X509_get_issuer_name(cert)),
                       serialText(X509_get0_serialNumber(cert)),
                       certTimeText(X509_get0_notBefore(cert)),
                       certTimeText(X509_get0_notAfter(cert)), fingerprint);
}

HttpTlsState tlsStateOf(SSL* ssl) {
    HttpTlsState state;
    state.Version = SSL_version(ssl);
    state.HandshakeComplete = SSL_is_init_finished(ssl) == 1;
    state.DidResume = SSL_session_reused(ssl) == 1;
    if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl)) {
        state.CipherSuite = SSL_CIPHER_get_protocol_id(cipher);
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpnSize = 0;
    SSL_get0_alpn_selected(ssl, &alpn, &alpnSize);
    state.NegotiatedProtocol.assign(reinterpret_cast<const char*>(alpn), alpnSize);
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
        state.ServerName = name;
    }
    state.PeerCertificates = certificateLines(SSL_get_peer_cert_chain(ssl));
    // OpenSSL can hold a partly built chain even after a failed verification, so the result is
    // checked too before the chain is reported as verified.
    if (STACK_OF(X509)* verified = SSL_get0_verified_chain(ssl);
        verified != nullptr && SSL_get_verify_result(ssl) == X509_V_OK) {
        state.VerifiedChains.push_back(certificateLines(verified));
    }
    if (const STACK_OF(SCT)* scts = SSL_get0_peer_scts(ssl)) {
        for (int i = 0; i < sk_SCT_num(scts); ++i) {
            unsigned char* bytes = nullptr;
            // With a null pointer passed in, i2o_SCT allocates the buffer itself, so it must be
            // freed here. A size of zero or less means nothing was encoded, and freeing null is
            // harmless.
            const int size = i2o_SCT(sk_SCT_value(scts, i), &bytes);
            if (size > 0) {
                state.SignedCertificateTimestamps.emplace_back(bytes, bytes + size);
            }
            OPENSSL_free(bytes);
        }
    }
    const unsigned char* ocsp = nullptr;
    const long ocspSize = SSL_get_tlsext_status_ocsp_resp(ssl, &ocsp);
    if (ocsp != nullptr && ocspSize > 0) {
        state.OcspResponse.assign(ocsp, ocsp + ocspSize);
    }
    // tls-unique (RFC 5929): the first Finished message of the latest handshake; TLS 1.3 has
    // none.
    if (state.Version < TLS1_3_VERSION) {
        unsigned char finished[EVP_MAX_MD_SIZE];
        // In a full handshake the client sends the first Finished message; in a resumed one the
        // server does, so from the client's side it is then the peer's.
        const std::size_t size = state.DidResume
                                     ? SSL_get_peer_finished(ssl, finished, sizeof finished)
                                     : SSL_get_finished(ssl, finished, sizeof finished);
        // OpenSSL returns the message's full length even when it copied less, so the length is
        // capped at the buffer.
        state.TlsUnique.assign(finished, finished + std::min(size, sizeof finished));
    }
    return state;
}

} // namespace ambertrove
