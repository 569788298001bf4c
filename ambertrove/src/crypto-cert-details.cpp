/*
 * Turns one parsed certificate into readable text, with certificateDetails calling the other
 * functions in a fixed order and joining their results. A fingerprint, expiry time, extension or
 * key that cannot be had becomes a phrase in parentheses, so the listing carries on past it. Where
 * OpenSSL reports a failure, its per-thread error queue is emptied so that a later OpenSSL call is
 * not blamed for it. signedByText stands apart, as it compares two certificates.
 */
#include "crypto-cert-details.hpp"

#include "crypto-cert-x509.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <array>
#include <memory>

namespace ambertrove {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO owns the bytes that data points at, so they are copied out before the caller frees it;
// an empty BIO gives an empty string.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string asciiOf(const ASN1_STRING* text) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<std::size_t>(ASN1_STRING_length(text)));
}

std::string ipText(const ASN1_OCTET_STRING* address) {
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    const int length = ASN1_STRING_length(address);
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (length == 4 && ::inet_ntop(AF_INET, bytes, text.data(), text.size()) != nullptr) {
        return text.data();
    }
    if (length == 16 && ::inet_ntop(AF_INET6, bytes, text.data(), text.size()) != nullptr) {
        return text.data();
    }
    return "<invalid>";
}

// A span of whole units: "1 day", "41 days".
std::string countText(long long count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Takes the largest unit that fits and drops the remainder: 90000 seconds are "1 day", 86399 are
// "23 hours". The count must not be negative, since it would then fall through to the last line
// whatever its size.
std::string spanText(long long seconds) {
    if (seconds >= 86400) {
        return countText(seconds / 86400, "day");
    }
    if (seconds >= 3600) {
        return countText(seconds / 3600, "hour");
    }
    if (seconds >= 60) {
        return countText(seconds / 60, "minute");
    }
    return countText(seconds, "second");
}

std::string keyIdText(const ASN1_OCTET_STRING* id) {
    if (id == nullptr) {
        return "(none)";
    }
    return colonHex(ASN1_STRING_get0_data(id), static_cast<std::size_t>(ASN1_STRING_length(id)));
}

} // namespace

std::string colonHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) {
            text.push_back(':');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

std::string fingerprintText(const X509* cert, const char* digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int size = 0;
    const EVP_MD* type = EVP_get_digestbyname(digest);
    if (type == nullptr || X509_digest(cert, type, md.data(), &size) != 1) {
        ERR_clear_error();
        return "(not available)";
    }
    // X509_digest has set size, so just the bytes the digest really has are printed, 32 for
    // SHA256, and not the whole buffer.
    return colonHex(md.data(), size);
}

std::string expiryText(const X509* cert, std::time_t now) {
    int days = 0;
    int seconds = 0;
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> present(ASN1_TIME_set(nullptr, now),
                                                                  ASN1_TIME_free);
    if (!present || ASN1_TIME_diff(&days, &seconds, present.get(), X509_get0_notAfter(cert)) != 1) {
        ERR_clear_error();
        return "(invalid time)";
    }
    // days and seconds share a sign.
    const long long left = static_cast<long long>(days) * 86400 + seconds;
    // The sum is made in 64 bits because an int would overflow beyond 24855 days, about 68 years.
    // A difference of -3 days and -3600 seconds gives -262800, and spanText, handed the positive
    // value, makes "expired 3 days ago" of it.
    if (left > 0) {
        return "expires in " + spanText(left);
    }
    if (left == 0) {
        return "expires now";
    }
    return "expired " + spanText(-left) + " ago";
}

std::vector<std::string> alternativeNames(const X509* cert) {
    // X509_get_ext_d2i hands back a decoded copy that has to be freed here, or null when the
    // extension is absent or does not decode; the loop's test on names then leaves the list empty.
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    std::vector<std::string> out;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // type says which member of the union d is filled, so each case may read only its own.
        switch (name->type) {
        case GEN_DNS:
            out.push_back("DNS:" + asciiOf(name->d.dNSName));
            break;
        case GEN_IPADD:
            out.push_back("IP Address:" + ipText(name->d.iPAddress));
            break;
        case GEN_EMAIL:
            out.push_back("email:" + asciiOf(name->d.rfc822Name));
            break;
        case GEN_URI:
            out.push_back("URI:" + asciiOf(name->d.uniformResourceIdentifier));
            break;
        case GEN_DIRNAME:
            out.push_back("DirName:" + distinguishedNameText(name->d.directoryName));
            break;
        case GEN_RID: {
            std::array<char, 128> oid{};
            OBJ_obj2txt(oid.data(), oid.size(), name->d.registeredID, 1);
            out.push_back(std::string("Registered ID:") + oid.data());
            break;
        }
        default:
            out.push_back("othername:<unsupported>");
            break;
        }
    }
    return out;
}

std::string extensionText(const X509* cert, int nid) {
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    if (index < 0) {
        return "(none)";
    }
    X509_EXTENSION* extension = X509_get_ext(cert, index);
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // With flags of 0, an extension that OpenSSL has no printer for counts as a failure instead of
    // being dumped as hex.
    if (!bio || X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) {
        ERR_clear_error();
        return "(cannot be read)";
    }
    std::string text = bioText(bio.get());
    // Trailing line ends and spaces go first, so that the critical mark lands on the same line as
    // the value.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (X509_EXTENSION_get_critical(extension) != 0) {
        text += " (critical)";
    }
    return text;
}

std::string publicKeyText(const X509* cert) {
    const EVP_PKEY* key = X509_get0_pubkey(cert);
    if (key == nullptr) {
        ERR_clear_error();
        return "(cannot be read)";
    }
    const std::string bits = std::to_string(EVP_PKEY_get_bits(key)) + " bits";
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return "RSA " + bits;
    case EVP_PKEY_RSA_PSS:
        return "RSASSA-PSS " + bits;
    case EVP_PKEY_DSA:
        return "DSA " + bits;
    // These four have one fixed size each, so the bit count is left out.
    case EVP_PKEY_ED25519:
        return "Ed25519";
    case EVP_PKEY_ED448:
        return "Ed448";
    case EVP_PKEY_X25519:
        return "X25519";
    case EVP_PKEY_X448:
        return "X448";
    case EVP_PKEY_EC: {
        std::array<char, 80> group{};
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(),
                                           group.size(), nullptr) != 1) {
            ERR_clear_error();
            return "EC " + bits;
        }
        // The group name is mapped to a nid and then to a NIST name: prime256v1 gives P-256 with
        // the group name after it, while secp256k1 has no NIST name and stands alone.
        const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group.data()));
        return "EC " + bits + ", curve " +
               (nist != nullptr ? std::string(nist) + " (" + group.data() + ")"
                                : std::string(group.data()));
    }
    default:
        return std::string(OBJ_nid2sn(EVP_PKEY_get_base_id(key))) + " " + bits;
    }
}

std::string subjectKeyIdText(const X509* cert) {
    // The cast is needed because OpenSSL takes a non-const X509 here, as it may fill the
    // certificate's cached extension data. The identifier returned still belongs to the
    // certificate.
    return keyIdText(X509_get0_subject_key_id(const_cast<X509*>(cert)));
}

std::string authorityKeyIdText(const X509* cert) {
    return keyIdText(X509_get0_authority_key_id(const_cast<X509*>(cert)));
}

std::string certificateDetails(const X509* cert, std::time_t now) {
    std::string text = "Details:\n";
    text += "SHA-256 Fingerprint: " + fingerprintText(cert, "SHA256") + "\n";
    text += "SHA-1 Fingerprint: " + fingerprintText(cert, "SHA1") + "\n";
    text += "Expiry: " + expiryText(cert, now) + "\n";
    text += "All Alternative Names:\n";
    for (const std::string& name : alternativeNames(cert)) {
        text += "\t " + name + "\n";
    }
    text += "Key Usage: " + extensionText(cert, NID_key_usage) + "\n";
    text += "Extended Key Usage: " + extensionText(cert, NID_ext_key_usage) + "\n";
    text += "Basic Constraints: " + extensionText(cert, NID_basic_constraints) + "\n";
    text += "Public Key: " + publicKeyText(cert) + "\n";
    text += "Subject Key Identifier: " + subjectKeyIdText(cert) + "\n";
    text += "Authority Key Identifier: " + authorityKeyIdText(cert) + "\n";
    return text;
}

std::string signedByText(const X509* cert, const X509* issuer) {
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)) != 0) {
        return "no (issuer name does not match)";
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // X509_verify checks the signature alone, so dates and the CA flag play no part. It returns 0
    // or a negative number on failure, and a missing key joins them as -1, which is why only 1
    // counts as verified.
    const int verified = key == nullptr ? -1 : X509_verify(const_cast<X509*>(cert), key);
    ERR_clear_error();
    if (verified != 1) {
        return "no (signature does not verify)";
    }
    return "yes";
}

} // namespace ambertrove
