/*
 * Tests signing, verifying and decoding of JSON Web Tokens, first through the functions and then
 * through the page. The JwtKeys fixture makes one set of key files for its two tests and maps an
 * algorithm name to the matching key; the other tests get by with plain shared secrets. Tokens go
 * both ways between signJwt() and verifyJwt() and a Python peer, which takes its jobs and returns
 * its results as JSON files. Refusals are compared by their exact wording, so a message changed in
 * the tested code has to change here too.
 */
#include "crypto-jwt-page.hpp"
#include "crypto-jwt.hpp"
#include "large-text.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>

using namespace ambertrove;
using namespace testing_support;

namespace {

// Keys made once with the openssl command for the whole suite.
class JwtKeys : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<QTemporaryDir>();
        // Writes the private key to the given name and its public half to the same name plus
        // ".pub", the suffix publicKey() relies on. A failed ASSERT_EQ leaves only this lambda, so
        // the remaining keys are still attempted.
        const auto make = [](const QString& name, const QStringList& args) {
            const QString path = s_dir->filePath(name);
            auto made =
                runCommand("openssl", QStringList{"genpkey"} + args + QStringList{"-out", path},
                           std::chrono::seconds(60));
            ASSERT_EQ(made.exitCode, 0) << made.err;
            auto pub =
                runCommand("openssl", {"pkey", "-in", path, "-pubout", "-out", path + ".pub"});
            ASSERT_EQ(pub.exitCode, 0) << pub.err;
        };
        make("rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
        make("p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
        make("p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
        // ES512 is named after its SHA-512 hash, but its curve is P-521, so the file name does not
        // match the algorithm's number.
        make("p521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"});
        make("ed25519", {"-algorithm", "ED25519"});
        // Self-signed with the RSA key above, so rsa.crt carries the same public key as rsa.pub
        // and can verify the same tokens.
        auto cert = runCommand("openssl",
                               {"req", "-new", "-x509", "-key", s_dir->filePath("rsa"), "-subj",
                                "/CN=jwt test", "-days", "2", "-out", s_dir->filePath("rsa.crt")});
        ASSERT_EQ(cert.exitCode, 0) << cert.err;
    }
    // Destroying the QTemporaryDir also deletes the key files from disk.
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string file(const QString& name) {
        return readFile(s_dir->filePath(name).toStdString());
    }
    // The private key file that signs alg, or the secret for HMAC.
    static std::string keyNameFor(const std::string& alg) {
        // RSA keys are not bound to a padding scheme, so one key serves both the RS and the PS
        // algorithms.
        if (alg.starts_with("RS") || alg.starts_with("PS")) {
            return "rsa";
        }
        static const std::map<std::string, std::string> names{
            {"ES256", "p256"}, {"ES384", "p384"}, {"ES512", "p521"}, {"EdDSA", "ed25519"}};
        // HS names end here with an empty string; privateKey() and publicKey() therefore handle
        // HMAC before they ask for a file name.
        return names.count(alg) ? names.at(alg) : "";
    }
    static JwtKey privateKey(const std::string& alg) {
        if (alg.starts_with("HS")) {
            // The algorithm name is part of the secret, so each HS variant gets a different one.
            // The last member is false because the text itself is the secret, not a Base64 form of
            // it.
            return {JwtKey::Kind::Secret, "a shared secret that is long enough for " + alg, false};
        }
        return {JwtKey::Kind::Pem, file(QString::fromStdString(keyNameFor(alg))), false};
    }
    static JwtKey publicKey(const std::string& alg) {
        // HMAC is symmetric: the verifier needs the very secret that signed.
        if (alg.starts_with("HS")) {
            return privateKey(alg);
        }
        return {JwtKey::Kind::Pem, file(QString::fromStdString(keyNameFor(alg) + ".pub")), false};
    }

    // Static because gtest builds a new fixture object for each test, while the slow key
    // generation should run once.
    static inline std::unique_ptr<QTemporaryDir> s_dir;
};

// Returns one dot-separated part, counted from 0. For "aaa.bb.c" and index 1, start becomes 4, the
// next dot is at 6, and the result is "bb". In the last part find() gives npos and substr() stops
// at the end of the string. The index must be below the number of parts: once no dot is left, npos
// + 1 wraps to 0 and the search starts over.
std::string tokenPart(const std::string& token, int index) {
    std::size_t start = 0;
    for (int k = 0; k < index; ++k) {
        start = token.find('.', start) + 1;
    }
    return token.substr(start, token.find('.', start) - start);
}

} // namespace

// Every algorithm both ways: our tokens verify in PyJWT, PyJWT's verify here with the PEM key
// and with the JWKS PyJWT wrote (the key picked by kid).
TEST_F(JwtKeys, InteroperatesWithPyJwtForEveryAlgorithm) {
    // Both arrays are filled in the order of jwtAlgorithms(); the results are later matched to
    // algorithms by position alone.
    boost::json::array verifyJobs;
    boost::json::array signJobs;
    // The "ë" makes the payload non-ASCII, so both sides must agree on the UTF-8 bytes that are
    // signed.
    const std::string payload =
        R"({"sub":"1234567890","name":"Zoë","admin":true,"iat":1516239022})";
    for (const auto& alg : jwtAlgorithms()) {
        auto token = signJwt(R"({"kid":"ours"})", payload, alg, privateKey(alg));
        ASSERT_TRUE(token.has_value()) << alg << ": " << token.error();
        // Checking our own round trip first separates a plain signing error from a disagreement
        // with the peer.
        ASSERT_TRUE(verifyJwt(*token, publicKey(alg)).has_value()) << alg;
        verifyJobs.push_back({{"alg", alg}, {"token", *token}, {"key", publicKey(alg).Material}});
        signJobs.push_back({{"alg", alg},
                            {"key", privateKey(alg).Material},
                            {"kid", "key-" + alg},
                            {"payload", payload}});
    }
    QTemporaryDir dir;
    const std::string jobFile = dir.filePath("job.json").toStdString();
    const std::string outFile = dir.filePath("out.json").toStdString();
    // All jobs travel in one file, so the interpreter starts once and not once per algorithm.
    writeFile(jobFile, boost::json::serialize(
                           boost::json::object{{"verify", verifyJobs}, {"sign", signJobs}}));
    auto ran = runCommand("/usr/bin/python3",
                          {QString(AMBERTROVE_TEST_SUPPORT_DIR) + "/jwt-peer.py",
                           QString::fromStdString(jobFile), QString::fromStdString(outFile)},
                          std::chrono::seconds(100));
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    const auto out = boost::json::parse(readFile(outFile)).as_object();
    const auto& algs = jwtAlgorithms();
    for (std::size_t k = 0; k < algs.size(); ++k) {
        EXPECT_EQ(out.at("verified").as_array()[k].as_string(), "ok") << algs[k];
        const auto& signed_ = out.at("signed").as_array()[k].as_object();
        const std::string token(signed_.at("token").as_string());
        const std::string jwks(signed_.at("jwks").as_string());
        auto byPem = verifyJwt(token, publicKey(algs[k]));
        // gtest evaluates the streamed message only when the check fails, so error() is not called
        // on a result that holds a value.
        EXPECT_TRUE(byPem.has_value()) << algs[k] << ": " << byPem.error();
        auto byJwks = verifyJwt(token, {JwtKey::Kind::Jwks, jwks, false});
        EXPECT_TRUE(byJwks.has_value()) << algs[k] << ": " << byJwks.error();
        // A flipped bit in the payload breaks every signature.
        std::string tampered = token;
        // With a 20-character header the dot is at index 20 and the payload starts at 21, so index
        // 23 is its third character. The signature covers the encoded text, so verification must
        // fail whether or not the changed character is still valid base64url.
        tampered[tokenPart(token, 0).size() + 3] ^= 1;
        EXPECT_FALSE(verifyJwt(tampered, publicKey(algs[k])).has_value()) << algs[k];
    }
}

TEST_F(JwtKeys, RefusesKeysThatDoNotFitTheAlgorithm) {
    const std::string rsaPublic = file("rsa.pub");
    // The classic confusion: an HS256 token whose secret is the server's public key text.
    const std::string forged =
        signJwt("", R"({"admin":true})", "HS256", {JwtKey::Kind::Secret, rsaPublic, false}).value();
    // The empty header argument leaves these tokens without a "kid", which the JWKS cases below
    // depend on.
    const std::string es256 = signJwt("", "{}", "ES256", privateKey("ES256")).value();
    const std::string rs256 = signJwt("", "{}", "RS256", privateKey("RS256")).value();
    const std::string hs256 = signJwt("", "{}", "HS256", privateKey("HS256")).value();
    // Put together by hand; the trailing dot leaves an empty signature, so the token still has
    // three parts and is refused for its algorithm, not its shape.
    const std::string none =
        base64UrlEncode(R"({"alg":"none"})") + "." + base64UrlEncode(R"({"admin":true})") + ".";
    // One refusal: the token, the key offered for it and the exact error expected. An empty why
    // checks only that verification fails.
    struct Case {
        const char* name;
        std::string token;
        JwtKey key;
        const char* why;
    };
    // The cases differ in how far a key gets: wrong kind, wrong key type, right type on another
    // curve, or a fitting key with the wrong value. With two keys in the JWKS a missing "kid" is
    // ambiguous; the last case offers a single key, which is chosen without one and then refused
    // for its type.
    const Case cases[] = {
        {"hmac with a public key",
         forged,
         {JwtKey::Kind::Pem, rsaPublic, false},
         "HS256 takes a shared secret: a public or private key is never used as an HMAC secret"},
        {"rsa with a secret",
         rs256,
         {JwtKey::Kind::Secret, "secret", false},
         "RS256 needs a public key (PEM, certificate or JWKS), not a secret"},
        {"ec on another curve",
         es256,
         {JwtKey::Kind::Pem, file("p384.pub"), false},
         "ES256 needs a key on the curve prime256v1; the key is on secp384r1"},
        {"rsa token, ec key",
         rs256,
         {JwtKey::Kind::Pem, file("p256.pub"), false},
         "RS256 needs an RSA key; the key is EC"},
        {"wrong secret",
         hs256,
         {JwtKey::Kind::Secret, "another secret", false},
         "signature: does not verify with this secret"},
        {"not a key",
         es256,
         {JwtKey::Kind::Pem, "hello", false},
         "the key is neither a PEM public key, a PEM private key nor a certificate"},
        {"alg none",
         none,
         {JwtKey::Kind::Secret, "secret", false},
         "header: alg \"none\": the token is unsigned and is never taken as verified"},
        {"jwks without the kid",
         rs256,
         {JwtKey::Kind::Jwks, R"({"keys":[{"kty":"oct","k":"c2VjcmV0"},{"kty":"oct","k":"eA"}]})",
          false},
         "header: no \"kid\" to choose one of the JWKS's 2 keys"},
        {"jwks oct for rsa",
         rs256,
         {JwtKey::Kind::Jwks, R"({"kty":"oct","k":"c2VjcmV0"})", false},
         "RS256 cannot use the JWKS's shared secret (kty \"oct\")"},
    };
    for (const auto& c : cases) {
        auto verified = verifyJwt(c.token, c.key);
        // Fatal, because error() below may be read only from a failed result.
        ASSERT_FALSE(verified.has_value()) << c.name;
        if (*c.why != '\0') {
            EXPECT_EQ(verified.error(), c.why) << c.name;
        }
    }
    // The certificate and a Base64 secret do verify.
    EXPECT_TRUE(verifyJwt(rs256, {JwtKey::Kind::Pem, file("rsa.crt"), false}).has_value());
    // The space after \xff matters: a hex escape takes in every hex digit that follows, and the
    // "b" of "binary" is one. The secret is 9 bytes, which makes exactly 12 Base64 characters
    // without padding. Since 0xff never occurs in valid UTF-8, such a secret cannot be given as
    // ordinary text.
    const std::string b64 =
        signJwt("", "{}", "HS512", {JwtKey::Kind::Secret, "\x01\xff binary", false}).value();
    EXPECT_TRUE(verifyJwt(b64, {JwtKey::Kind::Secret, "Af8gYmluYXJ5", true}).has_value());
    // Signing refuses the same mismatches.
    EXPECT_EQ(signJwt("", "{}", "RS256", {JwtKey::Kind::Secret, "s", false}).error(),
              "RS256 needs a PEM private key, not a secret");
    // privateKey("ES256") is the P-256 key, so the algorithm family fits and only the curve is
    // wrong.
    EXPECT_EQ(signJwt("", "{}", "ES384", privateKey("ES256")).error(),
              "ES384 needs a key on the curve secp384r1; the key is on prime256v1");
}

TEST(Jwt, DecodingErrorsNameThePart) {
    const std::string header = base64UrlEncode(R"({"alg":"HS256"})");
    // Each message starts with the part at fault. Byte positions count from 0 within that part:
    // the "=" in "e30=" is at 3 and the "+" in "a+b" at 1. Both characters belong to ordinary
    // Base64 but not to the unpadded base64url that tokens use.
    const std::pair<std::string, const char*> cases[] = {
        {"", "token: nothing entered"},
        {"abc", "token: 1 part separated by \".\"; a signed token has three "
                "(header.payload.signature), an encrypted one five"},
        {"e30=.e30.", "header: illegal base64url data at input byte 3"},
        {base64UrlEncode("[1]") + ".e30.", "header: not a JSON object"},
        {base64UrlEncode("{\"typ\":1}") + ".e30.", "header: no \"alg\" text"},
        {header + "." + base64UrlEncode("{oops") + ".", "payload: not JSON: syntax error"},
        {header + ".e30.a+b", "signature: illegal base64url data at input byte 1"},
    };
    for (const auto& [token, message] : cases) {
        auto decoded = decodeJwt(token);
        ASSERT_FALSE(decoded.has_value()) << token;
        EXPECT_EQ(decoded.error(), message) << token;
    }
}

TEST(Jwt, ReportShowsJsonTimesAndVerdict) {
    ScopedEnv tz("TZ", "UTC");
    // The C library keeps its time zone state, so the changed TZ has to be loaded before the first
    // report formats a local time.
    tzset();
    // Handing in a fixed time keeps the relative times and verdicts the same on every run.
    const std::int64_t now = 1700000000; // 2023-11-14 22:13:20 UTC
    // The signing secret is not passed on to jwtDecodeText(): the report describes the signature
    // but does not check it.
    const auto report = [&](const std::string& payload) {
        const std::string token =
            signJwt("", payload, "HS256", {JwtKey::Kind::Secret, "k", false}).value();
        return jwtDecodeText(token, now);
    };
    // Here exp is now - 3600 and iat is now - 7200, which gives the "about an hour ago" and "2
    // hours ago" expected below.
    const std::string expired = report(R"({"sub":"x","exp":1699996400,"iat":1699992800})");
    // The header holds "alg" and "typ" although none was passed in, and the payload members must
    // keep the order they were written in.
    EXPECT_EQ(expired, "Header:\n{\n  \"alg\": \"HS256\",\n  \"typ\": \"JWT\"\n}\n\n"
                       "Payload:\n{\n  \"sub\": \"x\",\n  \"exp\": 1699996400,\n"
                       "  \"iat\": 1699992800\n}\n\n"
                       "Times:\n"
                       "  exp  2023-11-14 21:13:20 +00:00 (about an hour ago)\n"
                       "  iat  2023-11-14 20:13:20 +00:00 (2 hours ago)\n"
                       "Verdict: expired\n\n"
                       "Signature: HS256, 32 bytes\n");
    // nbf is now + 86400, exactly one day ahead, and exp follows an hour after it.
    const std::string later = report(R"({"nbf":1700086400,"exp":1700090000})");
    EXPECT_NE(later.find("  nbf  2023-11-15 22:13:20 +00:00 (in one day)\n"), std::string::npos)
        << later;
    EXPECT_NE(report(R"({"nbf":1700086400})").find("Verdict: not yet valid\n"), std::string::npos);
    // A single second left still counts as valid.
    EXPECT_NE(report(R"({"exp":1700000001})").find("Verdict: within its validity\n"),
              std::string::npos);
    EXPECT_NE(report(R"({"exp":"tomorrow"})")
                  .find("payload: \"exp\" is not a date in seconds since 1970\n"),
              std::string::npos);

    // Five parts mark an encrypted token. Only its header is readable without the key, so the
    // other four can be placeholders.
    const std::string jwe =
        base64UrlEncode(R"({"alg":"RSA-OAEP","enc":"A256GCM"})") + ".a2V5.aXY.Y2lwaGVy.dGFn";
    EXPECT_EQ(jwtDecodeText(jwe, now),
              "Header:\n{\n  \"alg\": \"RSA-OAEP\",\n  \"enc\": \"A256GCM\"\n}\n\n"
              "This token is encrypted (JWE, alg \"RSA-OAEP\", enc \"A256GCM\"): its payload can "
              "be read only with the recipient's key.\n");
    EXPECT_EQ(verifyJwt(jwe, {JwtKey::Kind::Secret, "k", false}).error(),
              "the token is encrypted (JWE): it has no signature to verify");
}

TEST(JwtPage, PasteVerifyAndSign) {
    App app;
    std::unique_ptr<QWidget> page(jwtScreen(app, nullptr));
    // The widgets are found by the placeholder or caption a user sees, so rewording one on the
    // page makes its lookup here return null.
    auto* token = findByText<QPlainTextEdit>(page.get(), "Paste a token: header.payload.signature");
    auto* output = findByText<QPlainTextEdit>(
        page.get(), "The decoded header, payload and times will appear here");
    auto* key = findByText<QPlainTextEdit>(page.get(), "Secret, PEM key or certificate, or JWKS");
    auto* payload = findByText<QPlainTextEdit>(page.get(), "Payload JSON");
    auto* verify = findByText<QPushButton>(page.get(), "Verify");
    auto* sign = findByText<QPushButton>(page.get(), "Sign");
    auto* alg = page->findChild<QComboBox*>();
    ASSERT_TRUE(token && output && key && payload && verify && sign && alg);
    QLabel* verdict = nullptr;
    // The verdict label has no fixed text to search for, so it is recognised by its word wrap; if
    // several labels wrapped, the last one found would be used.
    for (auto* l : page->findChildren<QLabel*>()) {
        if (l->wordWrap()) {
            verdict = l;
        }
    }
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(alg->currentText(), "HS256");

    // Signed with HS384 while the page's selector stands at HS256, so the verdict further down
    // shows that verifying follows the token's own header.
    const std::string made =
        signJwt("", R"({"user":"ann"})", "HS384", {JwtKey::Kind::Secret, "s3cret", false}).value();
    token->setFocus();
    QGuiApplication::clipboard()->setText(QString::fromStdString(made));
    QTest::keySequence(token, QKeySequence::Paste);
    // Decoding may finish after the paste returns, so the output is polled; the verdicts below are
    // read directly after the click.
    EXPECT_TRUE(waitUntil([&] { return output->toPlainText().contains("\"user\": \"ann\""); }));

    key->setFocus();
    QTest::keyClicks(key, "wrong");
    verify->click();
    EXPECT_EQ(verdict->text(), "Not verified: signature: does not verify with this secret");
    // Without clearing, the typed text would be appended and the key would read "wrongs3cret".
    key->clear();
    QTest::keyClicks(key, "s3cret");
    verify->click();
    EXPECT_EQ(verdict->text(), "Signature verified (HS384)");

    payload->setFocus();
    QTest::keyClicks(payload, R"({"role":"admin"})");
    alg->setCurrentText("HS512");
    sign->click();
    EXPECT_EQ(verdict->text(), "Signed with HS512");
    EXPECT_TRUE(waitUntil([&] { return output->toPlainText().contains("\"role\": \"admin\""); }));
    // Signing puts the new token into the token box, replacing the pasted one. The key box still
    // holds "s3cret", so that secret must verify it.
    EXPECT_TRUE(verifyJwt(entryText(token).toStdString(), {JwtKey::Kind::Secret, "s3cret", false})
                    .has_value());

    // Only the declared kind of key changes; the box still holds "s3cret", which is no PEM text.
    // The expected refusal is about the kind, so that check must come before any parsing of the
    // key.
    findByText<QRadioButton>(page.get(), "PEM key or certificate")->click();
    sign->click();
    EXPECT_EQ(verdict->text(), "Not signed: HS512 takes a shared secret: a public or private key "
                               "is never used as an HMAC secret");
}
