/*
 * Decodes, reports on, verifies and signs JSON Web Tokens, with OpenSSL for the cryptography and
 * Boost.JSON for the contents. decodeJwt splits a token into its decoded parts and keeps the exact
 * text that was signed; jwtReport and verifyJwt both work from that result. An algorithm name is
 * looked up in one table, whose family then decides which keys fit, which padding is set and
 * whether the signature changes form. Verification and signing check the key against that family
 * before using it. Failures travel as text in std::expected, with a prefix that names the part at
 * fault where there is one.
 */
#include "crypto-jwt.hpp"

#include "openssl-error.hpp"
#include "text-base64.hpp"
#include "timeago.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

namespace ambertrove {
namespace {

// Takes the OpenSSL free function as a template argument, so the deleter holds no state and each
// alias below gives its object one owner, released on every return path.
template <auto Free> struct Deleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;

using Unexpected = std::unexpected<std::string>;

// Decides which key types checkKeyFits accepts, whether setPadding acts, and whether a signature
// is converted between DER and raw form.
enum class Family { Hmac, Rsa, Pss, Ec, Ed };

// One row per supported algorithm. The two EC fields are filled only for the ES rows; EcBytes is
// the curve's field size rounded up to bytes, so ES512 on a 521-bit curve has 66, not 64.
struct Algorithm {
    std::string_view Name;
    Family KeyFamily;
    const char* Digest;  // nullptr for EdDSA
    int EcBytes;         // bytes of r and of s for ECDSA
    const char* EcGroup; // OpenSSL's name of the curve
};

// The order here is also the order in which jwtAlgorithms lists the names. "none" has no row, so
// signJwt cannot produce an unsigned token.
constexpr Algorithm kAlgorithms[] = {
    {"HS256", Family::Hmac, "SHA256", 0, nullptr},
    {"HS384", Family::Hmac, "SHA384", 0, nullptr},
    {"HS512", Family::Hmac, "SHA512", 0, nullptr},
    {"RS256", Family::Rsa, "SHA256", 0, nullptr},
    {"RS384", Family::Rsa, "SHA384", 0, nullptr},
    {"RS512", Family::Rsa, "SHA512", 0, nullptr},
    {"PS256", Family::Pss, "SHA256", 0, nullptr},
    {"PS384", Family::Pss, "SHA384", 0, nullptr},
    {"PS512", Family::Pss, "SHA512", 0, nullptr},
    {"ES256", Family::Ec, "SHA256", 32, "prime256v1"},
    {"ES384", Family::Ec, "SHA384", 48, "secp384r1"},
    {"ES512", Family::Ec, "SHA512", 66, "secp521r1"},
    {"EdDSA", Family::Ed, nullptr, 0, nullptr},
};

// The match is exact and case-sensitive: "hs256" finds nothing. The pointer refers to the constant
// table and stays valid for the whole run.
const Algorithm* findAlgorithm(std::string_view name) {
    for (const auto& alg : kAlgorithms) {
        if (alg.Name == name) {
            return &alg;
        }
    }
    return nullptr;
}

// Returns a view into the same characters, so the caller's text has to outlive it. The casts are
// needed because isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// Reports bad syntax through the error code instead of an exception. The text has to be exactly
// one JSON value: anything but white space after it is an error too.
std::expected<boost::json::value, std::string> parseJson(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec);
    if (ec) {
        return Unexpected("not JSON: " + ec.message());
    }
    return value;
}

// Appends the value with two spaces per level and no final newline. The caller has already written
// the indentation of the first line, so only members and closing brackets are padded here. At
// depth 1 members get 4 spaces and the closing bracket 2. It calls itself once per nesting level.
void writeIndented(const boost::json::value& value, int depth, std::string& out) {
    const std::string pad(2 * (depth + 1), ' ');
    const std::string closePad(2 * depth, ' ');
    if (value.is_object()) {
        const auto& object = value.as_object();
        if (object.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& member : object) {
            // The separator goes before each member but the first, which leaves no trailing comma.
            out += first ? "" : ",\n";
            first = false;
            // The key goes through the serializer so that quotes, backslashes and control
            // characters in it are escaped again.
            out += pad + boost::json::serialize(boost::json::string(member.key())) + ": ";
            writeIndented(member.value(), depth + 1, out);
        }
        out += "\n" + closePad + "}";
    } else if (value.is_array()) {
        const auto& array = value.as_array();
        if (array.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t k = 0; k < array.size(); ++k) {
            out += k == 0 ? "" : ",\n";
            out += pad;
            writeIndented(array[k], depth + 1, out);
        }
        out += "\n" + closePad + "]";
    } else {
        out += boost::json::serialize(value);
    }
}

// The bytes of a secret typed as text or as Base64 (either alphabet, padding optional).
std::expected<std::string, std::string> secretBytes(const JwtKey& key) {
    // A text secret is used byte for byte, so white space around it is part of the key. Only the
    // Base64 form is trimmed.
    if (!key.SecretIsBase64) {
        return key.Material;
    }
    std::string text;
    for (char c : trim(key.Material)) {
        // Maps the URL alphabet to the standard one and drops padding and line breaks, so "-_8="
        // is decoded as "+/8".
        if (c == '-') {
            text += '+';
        } else if (c == '_') {
            text += '/';
        } else if (c != '=' && c != '\n' && c != '\r') {
            text += c;
        }
    }
    auto bytes = base64Decode(text);
    if (!bytes) {
        return Unexpected("the secret is not Base64: " + bytes.error());
    }
    return bytes;
}

// The buffer has room for the longest digest OpenSSL knows; length then tells how much was
// written, such as 32 bytes for SHA256. Whether an empty secret is acceptable is left to the
// callers, which refuse it.
std::expected<std::string, std::string> hmac(const Algorithm& alg, std::string_view secret,
                                             std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_get_digestbyname(alg.Digest), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
             &length) == nullptr) {
        return Unexpected(lastOpenSslError("HMAC failed"));
    }
    return std::string(reinterpret_cast<char*>(out), length);
}

// Never prompts on a terminal for the passphrase of an encrypted key.
int noPassphrase(char*, int, int, void*) { return -1; }

// The BIO reads the caller's memory without copying it, so the text has to live as long as the BIO
// does.
Bio memoryBio(std::string_view text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// A public key from PEM: SubjectPublicKeyInfo, PKCS#1 RSA, a certificate, or a private key
// (whose public half is used).
std::expected<PKey, std::string> loadPublicKey(std::string_view pem) {
    // Looked for first, so text that holds both a certificate and a private key uses the
    // certificate.
    if (pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        Bio bio = memoryBio(pem);
        Cert cert(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
        if (!cert) {
            return Unexpected(lastOpenSslError("the certificate could not be read"));
        }
        // X509_get_pubkey hands out a reference of its own, so the key stays valid after the
        // certificate is freed.
        PKey key(X509_get_pubkey(cert.get()));
        if (!key) {
            return Unexpected(lastOpenSslError("the certificate's key could not be read"));
        }
        return key;
    }
    // Matching only the end of the marker covers the plain, "RSA", "EC" and "ENCRYPTED" headings
    // alike. An encrypted key then fails to load, since noPassphrase supplies nothing.
    if (pem.find("PRIVATE KEY-----") != std::string_view::npos) {
        Bio bio = memoryBio(pem);
        PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
        if (!key) {
            return Unexpected(lastOpenSslError("the PEM private key could not be read"));
        }
        return key;
    }
    // What remains is a public key heading. The decoder is given no fixed structure or key type,
    // so it works out both from the data, and it stores the key through &raw, which therefore has
    // to outlive it.
    EVP_PKEY* raw = nullptr;
    DecoderCtx decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, nullptr,
                                                     EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
    std::size_t length = pem.size();
    if (!decoder || OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1 || raw == nullptr) {
        // The message is a fixed one, so the entries OpenSSL queued while trying formats are
        // dropped instead of staying behind for a later error report.
        ERR_clear_error();
        return Unexpected(std::string("the key is neither a PEM public key, a PEM private key "
                                      "nor a certificate"));
    }
    return PKey(raw);
}

// Accepts only a private key, because signing needs the secret half; a public key or a certificate
// ends in the error here.
std::expected<PKey, std::string> loadPrivateKey(std::string_view pem) {
    Bio bio = memoryBio(pem);
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    if (!key) {
        return Unexpected(lastOpenSslError("the key is not a PEM private key"));
    }
    return key;
}

// Gives an empty string when the key has no named group. That equals none of the table's curve
// names, so checkKeyFits refuses such a key.
std::string groupName(EVP_PKEY* key) {
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name,
                                       &length) != 1) {
        return {};
    }
    return name;
}

// Refuses a key that the algorithm cannot use, so that a token cannot pick how its key is read.
std::expected<void, std::string> checkKeyFits(const Algorithm& alg, EVP_PKEY* key) {
    // Builds the shared message for a wrong key type. OpenSSL may have no name for the type, hence
    // the fallback text.
    const auto refuse = [&](std::string_view what) {
        return Unexpected(fmt::format("{} needs {}; the key is {}", alg.Name, what,
                                      EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key)
                                                                   : "of another type"));
    };
    switch (alg.KeyFamily) {
    // Returns without reading the key, which is why verifyJwt and signJwt may pass nullptr to get
    // this message.
    case Family::Hmac:
        return Unexpected(fmt::format("{} takes a shared secret: a public or private key is "
                                      "never used as an HMAC secret",
                                      alg.Name));
    case Family::Rsa:
    case Family::Pss:
        if (!EVP_PKEY_is_a(key, "RSA") && !EVP_PKEY_is_a(key, "RSA-PSS")) {
            return refuse("an RSA key");
        }
        return {};
    case Family::Ec:
        if (!EVP_PKEY_is_a(key, "EC")) {
            return refuse("an EC key");
        }
        // Each ES algorithm is tied to one curve, so ES256 refuses a P-384 key. This also ensures
        // that the signature halves have the size given by EcBytes.
        if (groupName(key) != alg.EcGroup) {
            return Unexpected(fmt::format("{} needs a key on the curve {}; the key is on {}",
                                          alg.Name, alg.EcGroup, groupName(key)));
        }
        return {};
    case Family::Ed:
        if (!EVP_PKEY_is_a(key, "ED25519") && !EVP_PKEY_is_a(key, "ED448")) {
            return refuse("an Ed25519 or Ed448 key");
        }
        return {};
    }
    return {};
}

// Does nothing and succeeds for the other families. The context comes from the DigestVerify or
// DigestSign init call, so this has to run after that call and before any data is processed.
bool setPadding(const Algorithm& alg, EVP_PKEY_CTX* ctx) {
    if (alg.KeyFamily != Family::Pss) {
        return true;
    }
    // RFC 7518: the salt is as long as the digest, MGF1 with the same digest.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1;
}

// ECDSA signatures travel as r and s side by side, each of the curve's size.
std::expected<std::string, std::string> rawToDer(std::string_view raw, int bytes) {
    // Fixes the length before any byte is read, since the two conversions below take their size
    // from the algorithm and not from the data. For ES256 this means 64 bytes: r in the first 32,
    // s in the last 32.
    if (raw.size() != static_cast<std::size_t>(2 * bytes)) {
        return Unexpected(
            fmt::format("signature: {} bytes, where the algorithm has {}", raw.size(), 2 * bytes));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    EcSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(p, bytes, nullptr);
    BIGNUM* s = BN_bin2bn(p + bytes, bytes, nullptr);
    if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        // ECDSA_SIG_set0 takes over r and s only when it succeeds, so on failure they still belong
        // to this function. BN_free accepts null, which covers a failed conversion.
        BN_free(r);
        BN_free(s);
        return Unexpected(lastOpenSslError("signature: cannot be read"));
    }
    // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which then has to be released
    // with OPENSSL_free after copying.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    if (length <= 0) {
        return Unexpected(lastOpenSslError("signature: cannot be read"));
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// The reverse of rawToDer, used after signing: OpenSSL produces DER, while a token carries the two
// numbers at fixed width.
std::expected<std::string, std::string> derToRaw(std::string_view der, int bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    EcSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!sig) {
        return Unexpected(lastOpenSslError("ECDSA signature cannot be read"));
    }
    std::string out(static_cast<std::size_t>(2 * bytes), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Pads each number with leading zero bytes to the full width, so an r that needs only 31 bytes
    // for ES256 still fills 32. A number too large for the width gives -1 and ends in the error.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, bytes) != bytes ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + bytes, bytes) != bytes) {
        return Unexpected(std::string("ECDSA signature does not fit the curve"));
    }
    return out;
}

// Checks the key, brings an ECDSA signature into DER and runs a one-shot verification. An unusable
// key and a signature that does not match give different messages.
std::expected<void, std::string> verifyWithKey(const Algorithm& alg, EVP_PKEY* key,
                                               std::string_view data, std::string_view sig) {
    if (auto fits = checkKeyFits(alg, key); !fits) {
        return fits;
    }
    std::string der;
    if (alg.KeyFamily == Family::Ec) {
        auto converted = rawToDer(sig, alg.EcBytes);
        if (!converted) {
            return Unexpected(converted.error());
        }
        der = std::move(*converted);
        // The view now points into der, which is declared outside this block so that it lives
        // until the verification is done.
        sig = der;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // The null digest of EdDSA is what OpenSSL expects, as that scheme hashes internally. pctx
    // belongs to ctx and must not be freed separately.
    if (!ctx ||
        EVP_DigestVerifyInit_ex(ctx.get(), &pctx, alg.Digest, nullptr, nullptr, key, nullptr) !=
            1 ||
        !setPadding(alg, pctx)) {
        return Unexpected(lastOpenSslError("the key cannot verify " + std::string(alg.Name)));
    }
    const int ok =
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ERR_clear_error();
    // EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value for an
    // error, so only 1 may count as success.
    if (ok != 1) {
        return Unexpected(std::string("signature: does not verify with this key"));
    }
    return {};
}

// Signs in two calls, the first for the size and the second for the signature, both in the
// one-shot form that EdDSA requires.
std::expected<std::string, std::string> signWithKey(const Algorithm& alg, EVP_PKEY* key,
                                                    std::string_view data) {
    if (auto fits = checkKeyFits(alg, key); !fits) {
        return Unexpected(fits.error());
    }
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    std::size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    if (!ctx ||
        EVP_DigestSignInit_ex(ctx.get(), &pctx, alg.Digest, nullptr, nullptr, key, nullptr) != 1 ||
        !setPadding(alg, pctx) ||
        EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1) {
        return Unexpected(lastOpenSslError("the key cannot sign " + std::string(alg.Name)));
    }
    std::string sig(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &length, in,
                       data.size()) != 1) {
        return Unexpected(lastOpenSslError("signing failed"));
    }
    // The second call sets the real length. A DER signature on P-256 may take up to 72 bytes but
    // is often 70 or 71, and the unused tail must not stay.
    sig.resize(length);
    if (alg.KeyFamily == Family::Ec) {
        return derToRaw(sig, alg.EcBytes);
    }
    return sig;
}

// A JWK member that holds Base64url bytes.
std::expected<std::string, std::string> jwkBytes(const boost::json::object& jwk,
                                                 std::string_view name) {
    // A member that is absent and one that is not a string give the same error.
    const auto* value = jwk.if_contains(name);
    if (value == nullptr || !value->is_string()) {
        return Unexpected(fmt::format("JWKS: the key has no \"{}\"", name));
    }
    auto bytes = base64UrlDecode(value->as_string());
    if (!bytes) {
        return Unexpected(fmt::format("JWKS: \"{}\" is not Base64url: {}", name, bytes.error()));
    }
    return bytes;
}

// Absent and non-string members both read as empty, so callers treat an empty result as "not
// given".
std::string jwkText(const boost::json::object& jwk, std::string_view name) {
    const auto* value = jwk.if_contains(name);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : "";
}

// The builder keeps references to the numbers and strings pushed into it until
// OSSL_PARAM_BLD_to_param copies them here. The caller's values therefore have to stay alive
// through this call.
std::expected<PKey, std::string> fromData(const char* type, OSSL_PARAM_BLD* bld) {
    Params params(OSSL_PARAM_BLD_to_param(bld));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return Unexpected(lastOpenSslError("JWKS: the key cannot be used"));
    }
    return PKey(raw);
}

// The public key of an RSA, EC or OKP JWK.
std::expected<PKey, std::string> jwkPublicKey(const boost::json::object& jwk) {
    const std::string kty = jwkText(jwk, "kty");
    if (kty == "RSA") {
        auto n = jwkBytes(jwk, "n");
        auto e = jwkBytes(jwk, "e");
        if (!n || !e) {
            // When both members are bad, the modulus is the one reported.
            return Unexpected(!n ? n.error() : e.error());
        }
        // Reads the bytes as an unsigned big-endian number, so leading zero bytes make no
        // difference here, unlike in the EC point below.
        const auto bn = [](const std::string& bytes) {
            return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()), nullptr));
        };
        Bn bnN = bn(*n);
        Bn bnE = bn(*e);
        ParamBld bld(OSSL_PARAM_BLD_new());
        if (!bld || !bnN || !bnE ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) != 1 ||
            OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()) != 1) {
            return Unexpected(lastOpenSslError("JWKS: the RSA key cannot be used"));
        }
        return fromData("RSA", bld.get());
    }
    if (kty == "EC") {
        const std::string crv = jwkText(jwk, "crv");
        const std::pair<const char*, const char*> curves[] = {
            {"P-256", "prime256v1"}, {"P-384", "secp384r1"}, {"P-521", "secp521r1"}};
        const auto* curve = std::find_if(std::begin(curves), std::end(curves),
                                         [&](const auto& c) { return crv == c.first; });
        if (curve == std::end(curves)) {
            return Unexpected(fmt::format("JWKS: unsupported EC curve \"{}\"", crv));
        }
        auto x = jwkBytes(jwk, "x");
        auto y = jwkBytes(jwk, "y");
        if (!x || !y) {
            return Unexpected(!x ? x.error() : y.error());
        }
        // Some writers drop leading zero bytes of the coordinates; the point needs them.
        const std::size_t size = crv == "P-256" ? 32 : crv == "P-384" ? 48 : 66;
        // Has to come before the padding: the unsigned subtraction size - x->size() would wrap
        // round to a huge count for a coordinate that is too long.
        if (x->size() > size || y->size() > size) {
            return Unexpected(fmt::format("JWKS: the coordinates are too long for {}", crv));
        }
        // The uncompressed point form: the byte 4, then x and y at full width. For P-256 that is 1
        // + 32 + 32 = 65 bytes, and a 31-byte x gets one zero byte in front.
        const std::string point = "\x04" + std::string(size - x->size(), '\0') + *x +
                                  std::string(size - y->size(), '\0') + *y;
        ParamBld bld(OSSL_PARAM_BLD_new());
        // The length 0 for the group name tells OpenSSL to measure the string itself; the point
        // may contain zero bytes, so its size is given.
        if (!bld ||
            OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->second,
                                            0) != 1 ||
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size()) != 1) {
            return Unexpected(lastOpenSslError("JWKS: the EC key cannot be used"));
        }
        return fromData("EC", bld.get());
    }
    if (kty == "OKP") {
        const std::string crv = jwkText(jwk, "crv");
        // 0 stands for an unknown curve, as neither of the two type constants has that value.
        const int type = crv == "Ed25519" ? EVP_PKEY_ED25519 : crv == "Ed448" ? EVP_PKEY_ED448 : 0;
        if (type == 0) {
            return Unexpected(fmt::format("JWKS: unsupported OKP curve \"{}\"", crv));
        }
        auto x = jwkBytes(jwk, "x");
        if (!x) {
            return Unexpected(x.error());
        }
        // Ed25519 and Ed448 public keys are used as raw bytes. OpenSSL checks the length, 32 or 57
        // bytes, and returns null for another one.
        PKey key(EVP_PKEY_new_raw_public_key(
            type, nullptr, reinterpret_cast<const unsigned char*>(x->data()), x->size()));
        if (!key) {
            return Unexpected(lastOpenSslError("JWKS: the OKP key cannot be used"));
        }
        return key;
    }
    return Unexpected(fmt::format("JWKS: unsupported key type \"{}\"", kty));
}

// The JWK that the token names by its kid, or the only one that can be meant.
std::expected<boost::json::object, std::string> chooseJwk(std::string_view jwks,
                                                          const JwtDecoded& token) {
    // Accepts a key set or a single JWK. "keys" is looked for first, so an object that has it is
    // read as a set even if it also has "kty".
    auto parsed = parseJson(jwks);
    if (!parsed || !parsed->is_object()) {
        return Unexpected("JWKS: " + (parsed ? std::string("not a JSON object") : parsed.error()));
    }
    std::vector<boost::json::object> keys;
    const auto& root = parsed->as_object();
    if (const auto* list = root.if_contains("keys")) {
        if (!list->is_array()) {
            return Unexpected(std::string("JWKS: \"keys\" is not an array"));
        }
        for (const auto& key : list->as_array()) {
            // Entries that are not objects are skipped without an error; only a list with no
            // usable entry at all is refused below.
            if (key.is_object()) {
                keys.push_back(key.as_object());
            }
        }
    } else if (root.contains("kty")) {
        keys.push_back(root); // a single JWK
    }
    if (keys.empty()) {
        return Unexpected(std::string("JWKS: no keys"));
    }
    // A kid in the token has to be matched, even if the set holds a single key without one. When
    // several keys share the kid, the first in the list is taken.
    if (!token.Kid.empty()) {
        for (const auto& key : keys) {
            if (jwkText(key, "kid") == token.Kid) {
                return key;
            }
        }
        return Unexpected(fmt::format("JWKS: no key has the token's kid \"{}\"", token.Kid));
    }
    // Without a kid a lone key is unambiguous; among several there is no guess, and the error
    // gives their number.
    if (keys.size() == 1) {
        return keys.front();
    }
    return Unexpected(
        fmt::format("header: no \"kid\" to choose one of the JWKS's {} keys", keys.size()));
}

// Writes a moment as local time with its UTC offset, followed by its distance from now.
std::string timeText(std::int64_t seconds, std::int64_t now) {
    const timeago::PointInTime t{seconds, 0, timeago::Zone::local()};
    const timeago::CivilTime civil = timeago::civilTime(t);
    const int offset = civil.OffsetSeconds;
    const std::int64_t limit = 9'000'000'000; // seconds that fit in the nanosecond count
    // Positive for the past and negative for the future. Clamping to about 285 years either way
    // changes only the relative wording, not the date, and keeps the conversion to nanoseconds
    // within 64 bits.
    const std::int64_t ago = std::clamp<std::int64_t>(now - seconds, -limit, limit);
    // The sign is printed apart from the digits, so an offset of -12600 seconds becomes "-03:30":
    // 12600 / 3600 is 3, and 12600 / 60 % 60 is 30.
    return fmt::format("{} {}{:02}:{:02} ({})", timeago::formatCivil(t, "yyyy-MM-dd hh:mm:ss"),
                       offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) / 60 % 60,
                       timeago::English.FormatRelativeDuration(std::chrono::seconds(ago)));
}

} // namespace

std::string base64UrlEncode(std::string_view data) {
    std::string out = base64Encode(data);
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::expected<std::string, std::string> base64UrlDecode(std::string_view text) {
    std::string standard(text);
    for (std::size_t k = 0; k < standard.size(); ++k) {
        char& c = standard[k];
        // Characters of the standard alphabet, padding and line breaks are refused before the
        // mapping below, since afterwards a "+" in the input could not be told from a mapped "-".
        // The index counts from 0: "ab+d" fails at byte 2.
        if (c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n') {
            return Unexpected(fmt::format("illegal base64url data at input byte {}", k));
        }
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    auto bytes = base64Decode(standard);
    if (!bytes) {
        // The shared decoder words its errors for plain Base64, so the name is swapped to match
        // what was being read.
        std::string message = bytes.error();
        if (auto at = message.find("base64"); at != std::string::npos) {
            message.replace(at, 6, "base64url");
        }
        return Unexpected(message);
    }
    return bytes;
}

// Parses and writes the text anew, so the original spacing is lost. Text that is not JSON gives an
// error, which jwtReport answers by showing the raw text.
std::expected<std::string, std::string> indentJson(std::string_view json) {
    auto value = parseJson(json);
    if (!value) {
        return Unexpected(value.error());
    }
    std::string out;
    writeIndented(*value, 0, out);
    return out;
}

// Takes a token apart without checking its signature, so nothing in the result is proven by
// success here. The header has to be an object with a text "alg"; the payload may be any JSON
// value.
std::expected<JwtDecoded, std::string> decodeJwt(std::string_view token) {
    token = trim(token);
    // Allows a value copied from an Authorization header. The 7 characters are the word and its
    // space; the second trim removes further spaces.
    if (token.size() > 7 && (token.starts_with("Bearer ") || token.starts_with("bearer "))) {
        token = trim(token.substr(7));
    }
    if (token.empty()) {
        return Unexpected(std::string("token: nothing entered"));
    }
    std::vector<std::string_view> parts;
    // Empty parts are kept, so "a.b." gives three parts with an empty signature, the shape of an
    // unsigned token. The views point into the caller's text.
    for (std::size_t start = 0;;) {
        const auto dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() != 3 && parts.size() != 5) {
        return Unexpected(fmt::format("token: {} part{} separated by \".\"; a signed token has "
                                      "three (header.payload.signature), an encrypted one five",
                                      parts.size(), parts.size() == 1 ? "" : "s"));
    }
    JwtDecoded out;
    out.Encrypted = parts.size() == 5;
    auto header = base64UrlDecode(parts[0]);
    if (!header) {
        return Unexpected("header: " + header.error());
    }
    auto headerJson = parseJson(*header);
    if (!headerJson || !headerJson->is_object()) {
        return Unexpected("header: " + (headerJson ? "not a JSON object" : headerJson.error()));
    }
    // Keeps the header text as it was encoded. The parsed form is a separate value, so h below is
    // not affected by the move.
    out.Header = std::move(*header);
    const auto& h = headerJson->as_object();
    if (const auto* alg = h.if_contains("alg"); alg != nullptr && alg->is_string()) {
        out.Alg = alg->as_string();
    } else {
        return Unexpected(std::string("header: no \"alg\" text"));
    }
    if (const auto* kid = h.if_contains("kid"); kid != nullptr && kid->is_string()) {
        out.Kid = kid->as_string();
    }
    // An encrypted token stops here with only its header, Alg and Kid filled in; its other parts
    // are neither decoded nor checked.
    if (out.Encrypted) {
        return out;
    }
    auto payload = base64UrlDecode(parts[1]);
    if (!payload) {
        return Unexpected("payload: " + payload.error());
    }
    auto payloadJson = parseJson(*payload);
    if (!payloadJson) {
        return Unexpected("payload: " + payloadJson.error());
    }
    out.Payload = std::move(*payload);
    auto signature = base64UrlDecode(parts[2]);
    if (!signature) {
        return Unexpected("signature: " + signature.error());
    }
    out.Signature = std::move(*signature);
    // The signature covers the encoded text exactly as it arrived, so it is cut from the token and
    // not encoded again. Parts of 20 and 40 characters give 20 + 1 + 40 = 61, the dot included.
    out.SigningInput = std::string(token.substr(0, parts[0].size() + 1 + parts[1].size()));
    if (payloadJson->is_object()) {
        // Times are collected in this order, whatever their order in the payload; an absent one is
        // no error.
        for (const char* name : {"exp", "nbf", "iat"}) {
            const auto* value = payloadJson->as_object().if_contains(name);
            if (value == nullptr) {
                continue;
            }
            if (value->is_int64() || value->is_uint64() || value->is_double()) {
                const double seconds = value->to_number<double>();
                // The bound keeps the cast to a 64-bit integer defined and the later subtraction
                // from the current time free of overflow. Fractions round down: 1.5 becomes 1 and
                // -1.5 becomes -2.
                if (std::isfinite(seconds) && std::abs(seconds) < 1e15) {
                    out.Times.push_back({name, static_cast<std::int64_t>(std::floor(seconds))});
                    continue;
                }
            }
            // A bad date is only noted, so the rest of the token can still be shown and its
            // signature verified.
            out.Notes.push_back(
                fmt::format("payload: \"{}\" is not a date in seconds since 1970", name));
        }
    } else {
        out.Notes.push_back("payload: not a JSON object, so it holds no claims");
    }
    return out;
}

// Expects the result of decodeJwt and a current time in seconds since 1970. It judges the times
// only; the signature is described, not checked.
std::string jwtReport(const JwtDecoded& token, std::int64_t now) {
    std::string out = "Header:\n" + indentJson(token.Header).value_or(token.Header) + "\n\n";
    if (token.Encrypted) {
        // The header is parsed again because "enc" is not among the members decodeJwt fills in. An
        // absent one shows as empty quotes.
        auto header = parseJson(token.Header);
        std::string enc;
        if (header && header->is_object()) {
            enc = jwkText(header->as_object(), "enc");
        }
        out += fmt::format("This token is encrypted (JWE, alg \"{}\", enc \"{}\"): its payload "
                           "can be read only with the recipient's key.\n",
                           token.Alg, enc);
        return out;
    }
    out += "Payload:\n" + indentJson(token.Payload).value_or(token.Payload) + "\n\n";
    std::optional<std::int64_t> exp;
    std::optional<std::int64_t> nbf;
    if (!token.Times.empty()) {
        out += "Times:\n";
        for (const auto& time : token.Times) {
            out += fmt::format("  {}  {}\n", time.Name, timeText(time.Seconds, now));
            if (time.Name == "exp") {
                exp = time.Seconds;
            } else if (time.Name == "nbf") {
                nbf = time.Seconds;
            }
        }
    }
    for (const auto& note : token.Notes) {
        out += note + "\n";
    }
    std::vector<std::string> verdicts;
    // The two limits treat equality differently: with now at 1000, an exp of 1000 has expired
    // while an nbf of 1000 is already valid. Both verdicts can apply at once, as with exp 900 and
    // nbf 1100.
    if (exp && *exp <= now) {
        verdicts.push_back("expired");
    }
    if (nbf && *nbf > now) {
        verdicts.push_back("not yet valid");
    }
    if (verdicts.empty()) {
        verdicts.push_back(exp ? "within its validity" : "within its validity (it never expires)");
    }
    out += fmt::format("Verdict: {}\n\n", fmt::join(verdicts, ", "));
    if (token.Alg == "none") {
        out += "Signature: none (alg \"none\"): the token is unsigned and never verified\n";
    } else {
        out += fmt::format("Signature: {}, {} bytes\n", token.Alg, token.Signature.size());
    }
    return out;
}

// Checks the signature alone: an expired token with a good signature succeeds, as its times are
// left to jwtReport. The kind of key is the caller's choice, and the token's alg has to agree with
// it.
std::expected<void, std::string> verifyJwt(std::string_view text, const JwtKey& key) {
    auto token = decodeJwt(text);
    if (!token) {
        return Unexpected(token.error());
    }
    if (token->Encrypted) {
        return Unexpected(std::string("the token is encrypted (JWE): it has no signature to "
                                      "verify"));
    }
    // Tested ahead of the table lookup to give its own message, and refused whatever key was
    // supplied.
    if (token->Alg == "none") {
        return Unexpected(std::string("header: alg \"none\": the token is unsigned and is never "
                                      "taken as verified"));
    }
    const Algorithm* alg = findAlgorithm(token->Alg);
    if (alg == nullptr) {
        return Unexpected(fmt::format("header: unsupported alg \"{}\"", token->Alg));
    }
    // Shared by the typed secret and the "oct" JWK, so both refuse an empty secret.
    const auto checkHmac = [&](std::string_view secret) -> std::expected<void, std::string> {
        if (secret.empty()) {
            return Unexpected(std::string("no secret given"));
        }
        auto mac = hmac(*alg, secret, token->SigningInput);
        if (!mac) {
            return Unexpected(mac.error());
        }
        // The lengths have to be compared first, as CRYPTO_memcmp reads the same number of bytes
        // from both sides. Its running time does not depend on where they differ.
        if (mac->size() != token->Signature.size() ||
            CRYPTO_memcmp(mac->data(), token->Signature.data(), mac->size()) != 0) {
            return Unexpected(std::string("signature: does not verify with this secret"));
        }
        return {};
    };
    switch (key.KeyKind) {
    case JwtKey::Kind::Secret: {
        if (alg->KeyFamily != Family::Hmac) {
            return Unexpected(fmt::format("{} needs a public key (PEM, certificate or JWKS), not "
                                          "a secret",
                                          alg->Name));
        }
        auto secret = secretBytes(key);
        if (!secret) {
            return Unexpected(secret.error());
        }
        return checkHmac(*secret);
    }
    case JwtKey::Kind::Pem: {
        if (alg->KeyFamily == Family::Hmac) {
            // Called only for its message; the HMAC case does not look at the key.
            return checkKeyFits(*alg, nullptr);
        }
        auto pkey = loadPublicKey(key.Material);
        if (!pkey) {
            return Unexpected(pkey.error());
        }
        return verifyWithKey(*alg, pkey->get(), token->SigningInput, token->Signature);
    }
    case JwtKey::Kind::Jwks: {
        auto jwk = chooseJwk(key.Material, *token);
        if (!jwk) {
            return Unexpected(jwk.error());
        }
        // A JWK that states its algorithm may be used for that one only. One without "alg" is
        // accepted, and the key type checks decide.
        if (const std::string jwkAlg = jwkText(*jwk, "alg");
            !jwkAlg.empty() && jwkAlg != token->Alg) {
            return Unexpected(
                fmt::format("the JWKS key is for {}, the token says {}", jwkAlg, token->Alg));
        }
        const bool oct = jwkText(*jwk, "kty") == "oct";
        // The two have to be both true or both false: a shared secret goes with an HS algorithm,
        // any other key with the rest. RS256 with an "oct" key and HS256 with an RSA key both end
        // here.
        if (oct != (alg->KeyFamily == Family::Hmac)) {
            return Unexpected(oct ? fmt::format("{} cannot use the JWKS's shared secret (kty "
                                                "\"oct\")",
                                                alg->Name)
                                  : fmt::format("{} takes a shared secret: a public key is never "
                                                "used as an HMAC secret",
                                                alg->Name));
        }
        if (oct) {
            auto secret = jwkBytes(*jwk, "k");
            if (!secret) {
                return Unexpected(secret.error());
            }
            return checkHmac(*secret);
        }
        auto pkey = jwkPublicKey(*jwk);
        if (!pkey) {
            return Unexpected(pkey.error());
        }
        return verifyWithKey(*alg, pkey->get(), token->SigningInput, token->Signature);
    }
    }
    // Reached only if KeyKind holds a value outside the three handled above.
    return Unexpected(std::string("no key"));
}

// Built on the first call and then shared. Initialization of a local static is thread-safe, and
// the reference stays valid afterwards.
const std::vector<std::string>& jwtAlgorithms() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& alg : kAlgorithms) {
            out.emplace_back(alg.Name);
        }
        return out;
    }();
    return names;
}

// Builds the header and payload anew from their JSON, signs the encoded pair and appends the
// signature. The key is not looked at until both texts have been accepted, so their errors are
// reported first.
std::expected<std::string, std::string> signJwt(std::string_view headerJson,
                                                std::string_view payloadJson,
                                                std::string_view algName, const JwtKey& key) {
    const Algorithm* alg = findAlgorithm(algName);
    if (alg == nullptr) {
        return Unexpected(fmt::format("unsupported algorithm \"{}\"; one of {}", algName,
                                      fmt::join(jwtAlgorithms(), ", ")));
    }
    boost::json::object header;
    // A blank header is allowed and starts as an empty object, which then receives "alg" and
    // "typ".
    if (!trim(headerJson).empty()) {
        auto parsed = parseJson(headerJson);
        if (!parsed || !parsed->is_object()) {
            return Unexpected("header: " + (parsed ? "not a JSON object" : parsed.error()));
        }
        header = parsed->as_object();
    }
    // The chosen algorithm replaces any "alg" typed in the header, so the token cannot name
    // another than the one used. A typed "typ" is kept.
    header["alg"] = alg->Name;
    if (!header.contains("typ")) {
        header["typ"] = "JWT";
    }
    auto payload = parseJson(payloadJson);
    if (!payload || !payload->is_object()) {
        return Unexpected("payload: " + (payload ? "not a JSON object" : payload.error()));
    }
    // Both parts are serialized compactly, so spacing typed in the entries does not reach the
    // token. This very string is signed and returned, which keeps the signature matching the text.
    const std::string input = base64UrlEncode(boost::json::serialize(header)) + "." +
                              base64UrlEncode(boost::json::serialize(*payload));
    std::expected<std::string, std::string> signature;
    if (key.KeyKind == JwtKey::Kind::Jwks) {
        return Unexpected(std::string("a token is signed with a secret or a PEM private key"));
    }
    if (alg->KeyFamily == Family::Hmac) {
        // A PEM key with an HS algorithm is refused, and checkKeyFits supplies the message without
        // needing a key.
        if (key.KeyKind != JwtKey::Kind::Secret) {
            return Unexpected(checkKeyFits(*alg, nullptr).error());
        }
        auto secret = secretBytes(key);
        if (!secret) {
            return Unexpected(secret.error());
        }
        if (secret->empty()) {
            return Unexpected(std::string("no secret given"));
        }
        signature = hmac(*alg, *secret, input);
    } else {
        // JWKS was ruled out above, so the only other kind left here is a secret.
        if (key.KeyKind != JwtKey::Kind::Pem) {
            return Unexpected(fmt::format("{} needs a PEM private key, not a secret", alg->Name));
        }
        auto pkey = loadPrivateKey(key.Material);
        if (!pkey) {
            return Unexpected(pkey.error());
        }
        signature = signWithKey(*alg, pkey->get(), input);
    }
    // Covers both branches: a failed HMAC and a key that does not fit or cannot sign.
    if (!signature) {
        return Unexpected(signature.error());
    }
    return input + "." + base64UrlEncode(*signature);
}

} // namespace ambertrove
