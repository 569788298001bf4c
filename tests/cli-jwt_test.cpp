/*
 * Drives the jwt subcommand through signing, verifying and decoding. One token is signed by the
 * program with a key pair made by openssl, then verified with the public half and decoded. Other
 * tokens come from the library's signJwt, so the command's reading of secrets and key sets is
 * checked against tokens it did not sign itself. The failure cases separate bad tokens, status 1,
 * from misuse of the options, status 2.
 */
#include "cli-jwt.hpp"
#include "crypto-jwt.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <gtest/gtest.h>

#include <ctime>

using namespace ambertrove;
using namespace testing_support;

TEST(JwtCommand, SignsVerifiesAndDecodes) {
    QTemporaryDir dir;
    const QString key = dir.filePath("p384.pem");
    const QString pub = dir.filePath("p384.pub");
    // ES384 needs a key on the P-384 curve, and the public key below is taken from this file, so
    // it must be made first.
    ASSERT_EQ(runCommand("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                     "ec_paramgen_curve:P-384", "-out", key})
                  .exitCode,
              0);
    ASSERT_EQ(runCommand("openssl", {"pkey", "-in", key, "-pubout", "-out", pub}).exitCode, 0);

    auto signed_ = runAmbertrove({"jwt", "--sign", "--alg", "ES384", "--key", key, "--header",
                                  R"({"kid":"k7"})", R"({"sub":"42"})"});
    ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
    ASSERT_TRUE(signed_.out.ends_with("\n"));
    // The line end is not part of the token and is cut before the token is passed on as an
    // argument.
    const QString token = QString::fromStdString(signed_.out).trimmed();

    // Only the public key is given, so verifying must not need the private one.
    auto verified = runAmbertrove({"jwt", "--verify", "--key", pub, token});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "Signature verified (ES384)\n");

    auto decoded = runAmbertrove({"jwt", token});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(decoded.out, jwtReport(*decodeJwt(token.toStdString()), std::time(nullptr)));

    // A secret from a file (its line end dropped) and a JWKS keyed by kid.
    const std::string hs =
        signJwt("", R"({"a":1})", "HS256", {JwtKey::Kind::Secret, "pass", false}).value();
    // The token was signed with "pass" alone; keeping the line end would make another key and the
    // check would fail.
    writeFile(dir.filePath("secret").toStdString(), "pass\n");
    EXPECT_EQ(runAmbertrove({"jwt", "--verify", "--secret-file", dir.filePath("secret"),
                             QString::fromStdString(hs)})
                  .exitCode,
              0);
    writeFile(dir.filePath("jwks.json").toStdString(),
              R"({"keys":[{"kty":"oct","kid":"a","k":"cGFzcw"}]})");
    // The kid in this header equals the kid of the one key in the set.
    const std::string withKid =
        signJwt(R"({"kid":"a"})", "{}", "HS256", {JwtKey::Kind::Secret, "pass", false}).value();
    EXPECT_EQ(runAmbertrove({"jwt", "--verify", "--jwks", dir.filePath("jwks.json"),
                             QString::fromStdString(withKid)})
                  .exitCode,
              0);
}

TEST(JwtCommand, FailuresAndMisuse) {
    // Signed with "right", so the case that gives "wrong" has a well-formed token and fails on the
    // signature alone.
    const QString token = QString::fromStdString(
        signJwt("", "{}", "HS512", {JwtKey::Kind::Secret, "right", false}).value());
    struct Case {
        QStringList args;
        int exit;
        const char* err;
    };
    // "[1]" is valid JSON but an array, so it is refused as a payload. The status 2 cases lack a
    // key, lack --alg, or ask for two actions at once.
    const Case cases[] = {
        {{"jwt", "--verify", "--secret", "wrong", token},
         1,
         "ambertrove jwt: not verified: signature: does not verify with this secret\n"},
        {{"jwt", "a.b"}, 1, "ambertrove jwt: token: 2 parts separated by \".\""},
        {{"jwt", "--sign", "--alg", "HS256", "--secret", "k", "[1]"},
         1,
         "ambertrove jwt: payload: not a JSON object\n"},
        {{"jwt", "--verify", token}, 2, "ambertrove jwt: give one key"},
        {{"jwt", "--sign", "--secret", "k", "{}"}, 2, "ambertrove jwt: --sign needs --alg\n"},
        {{"jwt", "--sign", "--verify", token}, 2, "ambertrove jwt: --verify and --sign"},
    };
    for (const auto& c : cases) {
        auto ran = runAmbertrove(c.args);
        EXPECT_EQ(ran.exitCode, c.exit) << c.args.join(' ').toStdString();
        EXPECT_EQ(ran.out, "");
        // Some expected messages are only the beginning of what is printed.
        EXPECT_TRUE(ran.err.starts_with(c.err)) << ran.err;
    }
}
