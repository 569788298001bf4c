#pragma once
// The text forms in which the certificate decoder shows the fields of a parsed certificate.
#include <openssl/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// RFC 2253 string form with a fixed order of the well-known attribute types, several values of
// one type joined into one "+" group, and other types last as their OID and hex DER value.
std::string distinguishedNameText(const X509_NAME* name);
// The value of the name's common name (the last one when there are several); empty when none.
std::string commonNameText(const X509_NAME* name);
// "Mar  5 09:07:03 2024 UTC".
std::string certTimeText(const ASN1_TIME* time);
// The serial number in decimal.
std::string serialText(const ASN1_INTEGER* serial);
// The certificate's signature algorithm by its display name, "0" when not one we name.
std::string signatureAlgorithmText(const X509* cert);
// "RSA", "DSA", "ECDSA", "Ed25519", or "0" for other kinds of key.
std::string publicKeyAlgorithmText(const X509* cert);
// The DNS names of the subject alternative name extension, in certificate order.
std::vector<std::string> dnsNames(const X509* cert);

// A value escaped for the string form of a distinguished name.
std::string escapeNameValue(std::string_view value);

} // namespace ambertrove
