#pragma once
// The certificate decoder's details of one certificate: fingerprints, time to expiry, every
// alternative name, key usages, basic constraints, the public key and the key identifiers.
#include <openssl/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace ambertrove {

// Upper-case hex pairs joined by ":", as openssl prints fingerprints and key identifiers.
std::string colonHex(const unsigned char* bytes, std::size_t size);
// The digest ("SHA256" or "SHA1") of the certificate's DER encoding as colonHex.
std::string fingerprintText(const X509* cert, const char* digest);
// "expires in 41 days", "expires in 5 hours", "expired 3 days ago", against now.
std::string expiryText(const X509* cert, std::time_t now);
// Every subject alternative name, as "DNS:a.example", "IP Address:127.0.0.1", "email:...",
// "URI:..." and so on, in certificate order.
std::vector<std::string> alternativeNames(const X509* cert);
// The extension's value as openssl prints it ("Digital Signature, Certificate Sign"), with
// " (critical)" after a critical one; "(none)" when the certificate lacks it.
std::string extensionText(const X509* cert, int nid);
// "RSA 2048 bits", "EC 256 bits, curve P-256 (prime256v1)", "Ed25519", ...
std::string publicKeyText(const X509* cert);
std::string subjectKeyIdText(const X509* cert);
std::string authorityKeyIdText(const X509* cert);

// The "Details:" section: one line per item above (the names one per line below their heading).
std::string certificateDetails(const X509* cert, std::time_t now);

// Whether cert was issued by issuer: its issuer name is issuer's subject and its signature
// verifies with issuer's key. "yes", or "no" and the reason.
std::string signedByText(const X509* cert, const X509* issuer);

} // namespace ambertrove
