#pragma once
// JSON Web Tokens: decoding, verifying and signing compact tokens (JWS), and showing the header
// of an encrypted one (JWE). Errors name the part of the token that is wrong.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

std::string base64UrlEncode(std::string_view data);
// Unpadded Base64url, as tokens carry it.
std::expected<std::string, std::string> base64UrlDecode(std::string_view text);

// JSON written with two-space indentation, members in the order they came.
std::expected<std::string, std::string> indentJson(std::string_view json);

// A time claim of the payload.
struct JwtClaimTime {
    std::string Name; // "exp", "nbf", "iat"
    std::int64_t Seconds = 0;
};

struct JwtDecoded {
    bool Encrypted = false;   // a JWE (five parts): only its header can be read
    std::string Header;       // the header's JSON as it came
    std::string Payload;      // the payload's bytes (JSON for a JWS)
    std::string Signature;    // the signature's bytes
    std::string SigningInput; // "header.payload" as it came
    std::string Alg;
    std::string Kid;
    std::vector<JwtClaimTime> Times;
    std::vector<std::string> Notes; // what is odd about the payload's claims
};

// Splits and decodes a token; surrounding white space and a "Bearer " prefix are ignored.
std::expected<JwtDecoded, std::string> decodeJwt(std::string_view token);

// What the page and `ambertrove jwt TOKEN` show for a token: the header and payload as indented
// JSON, the time claims as local dates with relative words and the verdict on them, the
// signature's length. now is in Unix seconds.
std::string jwtReport(const JwtDecoded& token, std::int64_t now);

// The key to verify or sign with.
struct JwtKey {
    enum class Kind { Secret, Pem, Jwks };
    Kind KeyKind = Kind::Secret;
    std::string Material; // the secret, the PEM text (key or certificate) or the JWKS JSON
    bool SecretIsBase64 = false;
};

// Succeeds only when the signature verifies with the key under the token's own algorithm, and
// that algorithm fits the key; the error says why not.
std::expected<void, std::string> verifyJwt(std::string_view token, const JwtKey& key);

// The algorithms a token can be signed with here.
const std::vector<std::string>& jwtAlgorithms();

// A signed token: the header (a JSON object, may be empty) gets "alg" set and "typ" added when
// missing; the payload must be a JSON object. Both are written compactly.
std::expected<std::string, std::string> signJwt(std::string_view headerJson,
                                                std::string_view payloadJson, std::string_view alg,
                                                const JwtKey& key);

} // namespace ambertrove
