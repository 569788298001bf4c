/*
 * Decodes, verifies or signs a JSON Web Token, depending on the options. The run callback picks
 * one of the three modes and rejects options that do not fit it. argOrInput() supplies the token
 * or payload, and keyFrom() turns the key options into a single JwtKey for signJwt() or
 * verifyJwt(). Decoding needs no key and says nothing about whether the signature is genuine.
 * Results go to standard output only once the whole operation has succeeded.
 */
#include "cli-jwt.hpp"

#include "cli-args.hpp"
#include "crypto-jwt-page.hpp"
#include "crypto-jwt.hpp"

#include <ctime>

namespace ambertrove {
namespace {

constexpr std::string_view kTool = "jwt";

// The one positional ARG, or standard input when it is absent or "-".
std::expected<std::string, std::string> argOrInput(const std::vector<std::string>& positional) {
    // Looks at the first argument only; the caller has already refused more than one. An argument
    // that is present but empty is returned as it is and does not fall back to standard input.
    if (!positional.empty() && positional.front() != "-") {
        return positional.front();
    }
    auto input = readInput("");
    if (!input) {
        return std::unexpected(input.error());
    }
    // The text is returned whole, with the line end that a command such as echo adds.
    return input->take();
}

// Returns the complete content unchanged. Trimming is left to keyFrom(), which does it for secrets
// but not for PEM or JWKS files.
std::expected<std::string, std::string> fileText(const std::string& path) {
    auto input = readInput(path);
    if (!input) {
        return std::unexpected(input.error());
    }
    return input->take();
}

// The key the options name; exactly one of them.
std::expected<JwtKey, std::string> keyFrom(const ParsedArgs& args, bool jwksAllowed) {
    // Counts the key options seen. Each one overwrites Material, so key is meaningful only if the
    // count ends at exactly 1: "--secret a --key k.pem" reaches 2 and is refused, and no key
    // option at all leaves 0 and is refused too.
    int given = 0;
    JwtKey key;
    // Only records the flag; Material stays encoded here, and decoding it is left to the code that
    // uses the key.
    key.SecretIsBase64 = args.has("base64-secret");
    // A secret given directly is used exactly as typed, with no line end removed. KeyKind keeps
    // its default for both secret options.
    if (const auto secret = args.value("secret")) {
        ++given;
        key.Material = *secret;
    }
    if (const auto path = args.value("secret-file")) {
        ++given;
        auto text = fileText(*path);
        if (!text) {
            return std::unexpected(text.error());
        }
        // The line end an editor leaves is not part of the secret.
        key.Material = *text;
        // Drops one line end at most: "abc\n" and "abc\r\n" both become "abc", while "abc\n\n"
        // keeps one "\n". A "\r" goes only when it stood before a removed "\n". Any byte left over
        // would make a different HMAC key and so a different signature.
        if (key.Material.ends_with('\n')) {
            key.Material.pop_back();
            if (key.Material.ends_with('\r')) {
                key.Material.pop_back();
            }
        }
    }
    // Both options name a file and differ only in the kind recorded, so one loop body handles
    // them.
    for (const auto& [option, kind] :
         {std::pair{"key", JwtKey::Kind::Pem}, std::pair{"jwks", JwtKey::Kind::Jwks}}) {
        if (const auto path = args.value(option)) {
            // Signing calls this with jwksAllowed false. The refusal comes before the file is
            // read, so the message is about the option and not about the file's content.
            if (kind == JwtKey::Kind::Jwks && !jwksAllowed) {
                return std::unexpected(std::string("--jwks only verifies; sign with --secret or "
                                                   "--key"));
            }
            ++given;
            auto text = fileText(*path);
            if (!text) {
                return std::unexpected(text.error());
            }
            // Replaces the default kind so that Material is read as PEM or JWKS text and not as an
            // HMAC secret.
            key.KeyKind = kind;
            key.Material = std::move(*text);
        }
    }
    // Runs after all four options have been looked at, so a file that cannot be read is reported
    // ahead of a wrong number of keys.
    if (given != 1) {
        return std::unexpected(
            std::string(jwksAllowed ? "give one key: --secret, --secret-file, --key or --jwks"
                                    : "give one key: --secret, --secret-file or --key"));
    }
    return key;
}

} // namespace

ToolCommand jwtCommand() {
    ToolCommand command;
    command.id = std::string(kTool);
    command.usage = R"(Usage: ambertrove jwt [TOKEN]
       ambertrove jwt --verify (--secret S | --secret-file F | --key PEMFILE | --jwks FILE) [TOKEN]
       ambertrove jwt --sign --alg ALG (--secret S | --secret-file F | --key PEMFILE)
                      [--header JSON] [PAYLOAD_JSON]
Decodes, verifies or signs a JSON Web Token as the JWT Debugger page does.

Options:
      --verify             check the token's signature: exit 0 when it verifies, 1 (saying why
                           on standard error) when it does not
      --sign               print a token signed with the key
  -a, --alg ALG            the algorithm to sign with: HS256, HS384, HS512, RS256, RS384, RS512,
                           PS256, PS384, PS512, ES256, ES384, ES512 or EdDSA
      --secret S           the HMAC secret (seen by other users of the machine in the process
                           list: --secret-file keeps it out of there)
      --secret-file F      the HMAC secret from a file (one line end at its end is dropped)
      --base64-secret      the secret is Base64 (either alphabet, padding optional)
      --key PEMFILE        a PEM public key or certificate to verify, a PEM private key to sign
      --jwks FILE          a JWKS (or one JWK) to verify with; the token's kid picks the key
      --header JSON        header members to sign with ("alg" is set, "typ" added when missing)
      --help               show this help

Without --verify or --sign it prints the header and the payload as indented JSON, the times
(exp, nbf, iat) in local time with the verdict on them, and the signature's algorithm and size.
TOKEN and PAYLOAD_JSON are read from standard input when absent or "-". A token that cannot be
read exits with status 1 and says which part is wrong. A token with alg "none" never verifies,
and an algorithm that does not fit the key is refused.

Example:
  ambertrove jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig
  ambertrove jwt --verify --key public.pem "$TOKEN"
  ambertrove jwt --sign --alg ES256 --key private.pem '{"sub":"1","exp":1900000000}'
)";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"verify", 0, false},
                                             {"sign", 0, false},
                                             {"alg", 'a', true},
                                             {"secret", 0, true},
                                             {"secret-file", 0, true},
                                             {"base64-secret", 0, false},
                                             {"key", 0, true},
                                             {"jwks", 0, true},
                                             {"header", 0, true}});
        if (!parsed) {
            return usageError(kTool, parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError(kTool, "too many arguments");
        }
        const bool verify = parsed->has("verify");
        const bool sign = parsed->has("sign");
        if (verify && sign) {
            return usageError(kTool, "--verify and --sign do not go together");
        }
        // The signing path returns in every case, so the code after this block runs only for
        // verifying and decoding.
        if (sign) {
            const auto alg = parsed->value("alg");
            if (!alg) {
                return usageError(kTool, "--sign needs --alg");
            }
            // The key is settled before the payload is read, so a missing or doubled key option
            // fails without waiting for standard input.
            auto key = keyFrom(*parsed, false);
            if (!key) {
                return usageError(kTool, key.error());
            }
            auto payload = argOrInput(parsed->positional);
            if (!payload) {
                return workFailed(kTool, payload.error());
            }
            // An absent --header is passed as an empty string, and signJwt() completes the header:
            // "alg" comes from --alg and "typ" is added when missing.
            auto token = signJwt(parsed->value("header").value_or(""), *payload, *alg, *key);
            if (!token) {
                return workFailed(kTool, token.error());
            }
            writeLine(*token);
            flushOut();
            return kExitOk;
        }
        // Without --sign these options would have no effect, so they are refused, with --verify as
        // well, instead of being ignored.
        if (parsed->has("alg") || parsed->has("header")) {
            return usageError(kTool, "--alg and --header go with --sign");
        }
        auto token = argOrInput(parsed->positional);
        if (!token) {
            return workFailed(kTool, token.error());
        }
        if (verify) {
            // JWKS is allowed here because verifying needs only public keys.
            auto key = keyFrom(*parsed, true);
            if (!key) {
                return usageError(kTool, key.error());
            }
            auto verified = verifyJwt(*token, *key);
            // The prefix tells a failed check apart from an unreadable token or key file in the
            // error text. The exit status is 1, so scripts can rely on it alone.
            if (!verified) {
                return workFailed(kTool, "not verified: " + verified.error());
            }
            // Runs only after verifyJwt() has accepted this same token and key; the text must not
            // be printed on any other path.
            writeLine(jwtVerifyText(*token, *key));
            flushOut();
            return kExitOk;
        }
        auto decoded = decodeJwt(*token);
        if (!decoded) {
            return workFailed(kTool, decoded.error());
        }
        // The current time is passed in so that the verdicts on exp, nbf and iat all refer to one
        // moment. An expired token is still printed, with status 0.
        writeOut(jwtReport(*decoded, std::time(nullptr)));
        flushOut();
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
