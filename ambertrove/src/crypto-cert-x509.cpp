/*
 * Reads names, times, serial numbers, algorithms and DNS names out of OpenSSL structures and gives
 * them as text. The functions share no changing state and borrow the pointers they are given; what
 * OpenSSL allocates along the way is held in a unique_ptr with the matching free call.
 * distinguishedNameText does the most work: it orders attributes by kKnownTypes, escapes string
 * values and writes the rest as hex. Algorithms without a name here come back as "0".
 */
#include "crypto-cert-x509.hpp"

#include <fmt/format.h>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <memory>
#include <optional>

namespace ambertrove {
namespace {

// Buffers that OpenSSL allocates must go back through OPENSSL_free, not delete. The void pointer
// lets one deleter serve both unsigned char and char.
struct OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;

// The well-known attribute types in the order the name text lists them.
struct KnownType {
    int Nid;
    const char* Name;
};
constexpr std::array<KnownType, 9> kKnownTypes{{
    {NID_serialNumber, "SERIALNUMBER"},
    {NID_commonName, "CN"},
    {NID_organizationalUnitName, "OU"},
    {NID_organizationName, "O"},
    {NID_postalCode, "POSTALCODE"},
    {NID_streetAddress, "STREET"},
    {NID_localityName, "L"},
    {NID_stateOrProvinceName, "ST"},
    {NID_countryName, "C"},
}};

bool isKnownType(int nid) {
    for (const KnownType& type : kKnownTypes) {
        if (type.Nid == nid) {
            return true;
        }
    }
    return false;
}

// A string value as UTF-8, or nothing when the value is not one of the ASN.1 string types.
std::optional<std::string> utf8Value(const ASN1_STRING* value) {
    unsigned char* out = nullptr;
    // A negative length means failure while 0 is a valid empty string, and the optional keeps the
    // two apart. OpenSSL allocates out, so it is given an owner and copied before that owner frees
    // it.
    const int length = ASN1_STRING_to_UTF8(&out, value);
    if (length < 0) {
        return std::nullopt;
    }
    OpenSslBytes owned(out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

std::string dottedOid(const ASN1_OBJECT* object) {
    std::array<char, 128> small{};
    // OBJ_obj2txt returns the full length without the closing zero, even when the text was cut.
    // 127 characters still fit small; 128 take the second call with 129 bytes, and the resize then
    // drops the zero.
    const int needed = OBJ_obj2txt(small.data(), small.size(), object, 1);
    if (needed < 0) {
        return "?";
    }
    if (static_cast<std::size_t>(needed) < small.size()) {
        return small.data();
    }
    std::string large(static_cast<std::size_t>(needed) + 1, '\0');
    OBJ_obj2txt(large.data(), static_cast<int>(large.size()), object, 1);
    large.resize(static_cast<std::size_t>(needed));
    return large;
}

// "#" and the lower-case hex of the value's DER encoding, tag and length included.
std::string hexDerValue(const ASN1_STRING* value) {
    unsigned char* der = nullptr;
    // A PrintableString "US" is encoded as the bytes 13 02 55 53 and gives "#13025553".
    const int length = i2d_ASN1_PRINTABLE(value, &der);
    if (length < 0) {
        return "#";
    }
    OpenSslBytes owned(der);
    std::string text = "#";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < length; ++i) {
        text.push_back(kHex[der[i] >> 4]);
        text.push_back(kHex[der[i] & 0x0f]);
    }
    return text;
}

// The PSS signature type does not name its hash; that sits in the parameters, which have to be
// decoded from the algorithm's sequence first. Missing or undecodable parameters give "0".
std::string hashedPssName(const X509_ALGOR* algorithm) {
    if (algorithm == nullptr || algorithm->parameter == nullptr) {
        return "0";
    }
    std::unique_ptr<RSA_PSS_PARAMS, decltype(&RSA_PSS_PARAMS_free)> params(
        static_cast<RSA_PSS_PARAMS*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter)),
        RSA_PSS_PARAMS_free);
    if (!params || params->hashAlgorithm == nullptr) {
        return "0"; // an absent hash means SHA-1, which has no PSS name here
    }
    switch (OBJ_obj2nid(params->hashAlgorithm->algorithm)) {
    case NID_sha256:
        return "SHA256-RSAPSS";
    case NID_sha384:
        return "SHA384-RSAPSS";
    case NID_sha512:
        return "SHA512-RSAPSS";
    default:
        return "0";
    }
}

} // namespace

std::string escapeNameValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
        const char c = value[k];
        bool escape = false;
        switch (c) {
        case ',':
        case '+':
        case '"':
        case '\\':
        case '<':
        case '>':
        case ';':
            escape = true;
            break;
        case ' ':
            escape = k == 0 || k + 1 == value.size();
            break;
        case '#':
            escape = k == 0;
            break;
        default:
            break;
        }
        if (escape) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

std::string distinguishedNameText(const X509_NAME* name) {
    const int count = X509_NAME_entry_count(name);
    std::vector<std::string> groups;
    // The outer loop runs over the types, so the output follows the table and not the certificate:
    // C, O, CN there come out as CN, O, C. Repeated attributes of one type are joined in
    // certificate order, as in OU=a+OU=b.
    for (const KnownType& type : kKnownTypes) {
        std::string group;
        for (int i = 0; i < count; ++i) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
            if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != type.Nid) {
                continue;
            }
            if (auto value = utf8Value(X509_NAME_ENTRY_get_data(entry))) {
                group += (group.empty() ? "" : "+") + std::string(type.Name) + "=" +
                         escapeNameValue(*value);
            }
        }
        if (!group.empty()) {
            groups.push_back(std::move(group));
        }
    }
    // Other attributes (and well-known ones whose value is not a string) follow as OID=#hex,
    // last one first as RFC 2253 writes a name.
    for (int i = count - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        // These are the same two tests as in the loop above, so an attribute written there is not
        // written again here.
        if (isKnownType(OBJ_obj2nid(object)) && utf8Value(value)) {
            continue;
        }
        groups.push_back(dottedOid(object) + "=" + hexDerValue(value));
    }
    std::string text;
    for (const std::string& group : groups) {
        text += (text.empty() ? "" : ",") + group;
    }
    return text;
}

// Unlike distinguishedNameText this returns the bare value, unescaped. A name without a common
// name gives an empty string, and so does a last one that is not a string, even if an earlier one
// was.
std::string commonNameText(const X509_NAME* name) {
    std::string common;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_commonName) {
            // The last one is the most specific.
            common = utf8Value(X509_NAME_ENTRY_get_data(entry)).value_or(std::string());
        }
    }
    return common;
}

std::string certTimeText(const ASN1_TIME* time) {
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // Null is tested first because ASN1_TIME_to_tm takes it to mean the current time. The month is
    // checked because it indexes kMonths.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1 || tm.tm_mon < 0 || tm.tm_mon > 11) {
        return "(invalid time)";
    }
    // tm_year counts from 1900. The day is padded with a space and the time with zeros, as in "Jan
    // 5 09:03:00 2030 UTC".
    return fmt::format("{} {:>2} {:02}:{:02}:{:02} {:04} UTC", kMonths[tm.tm_mon], tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

std::string serialText(const ASN1_INTEGER* serial) {
    // Serial numbers can be 20 bytes long, more than a 64-bit integer holds, so the decimal text
    // is made through a BIGNUM.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(ASN1_INTEGER_to_BN(serial, nullptr),
                                                       BN_free);
    if (!number) {
        return "0";
    }
    std::unique_ptr<char, OpenSslFree> text(BN_bn2dec(number.get()));
    return text ? std::string(text.get()) : "0";
}

std::string signatureAlgorithmText(const X509* cert) {
    switch (X509_get_signature_nid(cert)) {
    case NID_md5WithRSAEncryption:
        return "MD5-RSA";
    case NID_sha1WithRSAEncryption:
    // OpenSSL has two nids for SHA-1 with RSA, as two object identifiers are in use for it.
    case NID_sha1WithRSA:
        return "SHA1-RSA";
    case NID_sha256WithRSAEncryption:
        return "SHA256-RSA";
    case NID_sha384WithRSAEncryption:
        return "SHA384-RSA";
    case NID_sha512WithRSAEncryption:
        return "SHA512-RSA";
    case NID_rsassaPss: {
        const X509_ALGOR* algorithm = nullptr;
        // Null is passed for the signature because just the algorithm is wanted; the pointer
        // received belongs to cert.
        X509_get0_signature(nullptr, &algorithm, cert);
        return hashedPssName(algorithm);
    }
    case NID_dsaWithSHA1:
        return "DSA-SHA1";
    case NID_dsa_with_SHA256:
        return "DSA-SHA256";
    case NID_ecdsa_with_SHA1:
        return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA256:
        return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384:
        return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512:
        return "ECDSA-SHA512";
    case NID_ED25519:
        return "Ed25519";
    default:
        return "0";
    }
}

std::string publicKeyAlgorithmText(const X509* cert) {
    ASN1_OBJECT* algorithm = nullptr;
    const X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    // Reads the algorithm identifier and not the key itself, so there is an answer even for a key
    // that OpenSSL cannot decode.
    if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) != 1) {
        return "0";
    }
    switch (OBJ_obj2nid(algorithm)) {
    case NID_rsaEncryption:
        return "RSA";
    case NID_dsa:
        return "DSA";
    case NID_X9_62_id_ecPublicKey:
        return "ECDSA";
    case NID_ED25519:
        return "Ed25519";
    default:
        return "0";
    }
}

std::vector<std::string> dnsNames(const X509* cert) {
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)),
        GENERAL_NAMES_free);
    std::vector<std::string> dns;
    // Null stands both for a missing extension and for one that does not decode.
    if (!names) {
        return dns;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            // The stored length is used because an ASN.1 string may contain a zero byte, which
            // would cut a C string short.
            dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                             static_cast<std::size_t>(ASN1_STRING_length(text)));
        }
    }
    return dns;
}

} // namespace ambertrove
