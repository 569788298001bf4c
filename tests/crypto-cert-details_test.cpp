/*
 * Checks the texts made from an X.509 certificate against what the openssl program prints for the
 * same file. The suite first creates a temporary directory of keys and certificates, which the
 * tests then only read. Each test parses the PEM files it needs and passes the certificates to the
 * functions under test. Expected values come from openssl's output where it can be parsed simply,
 * and from literals where the wording differs. Expiry is measured from the certificate's own end
 * time, so those cases do not depend on when the test runs.
 */
#include "crypto-cert-details.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

using namespace ambertrove;
using testing_support::readFile;
using testing_support::runCommand;
using testing_support::splitLines;
using testing_support::writeFile;

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The BIO reads straight from the string's memory without copying it, so pem must outlive it, as
// it does here. The result is an empty pointer when no certificate can be parsed; otherwise the
// caller owns it.
X509Ptr parsePem(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

// A test CA, a leaf it signed with every kind of extension shown, self-signed certificates of
// RSA, EC and Ed25519 keys, and an impostor CA with the real one's name but a key of its own.
class CertDetails : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the slow key generation is not repeated.
    // The order matters: the extension file, the CA and the request must exist before the leaf is
    // signed.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // Only keyUsage is marked critical, so the leaf shows extensions both with and without the
        // mark. The alternative names are checked later in this same order.
        writeFile(path("leaf.ext"),
                  "subjectAltName=DNS:leaf.example,IP:127.0.0.1,IP:::1,email:ops@leaf.example,"
                  "URI:https://leaf.example/id,DNS:*.leaf.example\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth,clientAuth\nbasicConstraints=CA:FALSE\n"
                  "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
        // Shared by both CAs, so they differ in their keys and not in these extensions.
        const QStringList ca = {"-addext", "basicConstraints=critical,CA:TRUE,pathlen:0", "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign"};
        openssl(QStringList{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                            "/CN=Details Test CA"} +
                ca);
        // The same subject as the CA above but a newly made key: a check of the issuer name alone
        // would accept it as the leaf's signer.
        openssl(QStringList{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", "fake.key", "-out", "fake.pem", "-days", "3",
                            "-subj", "/CN=Details Test CA"} +
                ca);
        openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
                 "-subj", "/CN=leaf.example"});
        // The two days of validity are what the check against the real clock expects.
        openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "leaf.pem", "-days", "2", "-extfile", "leaf.ext"});
        openssl({"req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", "rsa.key", "-out",
                 "rsa.pem", "-days", "5", "-subj", "/CN=rsa"});
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
                 "-keyout", "ec.key", "-out", "ec.pem", "-days", "5", "-subj", "/CN=ec"});
        openssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout", "ed.key", "-out",
                 "ed.pem", "-days", "5", "-subj", "/CN=ed"});
    }
    // Deleting the QTemporaryDir also removes the directory with the keys and certificates in it.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    // For the file helpers, which take a filesystem path; q gives the same place as a QString for
    // command arguments. Both need the directory from the suite's setup.
    static std::filesystem::path path(const QString& name) {
        return std::filesystem::path(s_dir->filePath(name).toStdString());
    }
    static QString q(const QString& name) { return s_dir->filePath(name); }

    // Turns arguments that end in one of four suffixes into paths in the test directory and passes
    // the others unchanged: "leaf.pem" is changed, "/CN=leaf.example" is not. A failure is
    // reported with EXPECT, since ASSERT cannot be used in a function that returns a value.
    static std::string openssl(const QStringList& args) {
        QStringList absolute;
        for (const QString& arg : args) {
            const bool file = arg.endsWith(".pem") || arg.endsWith(".key") ||
                              arg.endsWith(".csr") || arg.endsWith(".ext");
            absolute << (file ? q(arg) : arg);
        }
        const auto result = runCommand("openssl", absolute, std::chrono::seconds(60));
        EXPECT_EQ(result.exitCode, 0) << args.join(' ').toStdString() << "\n" << result.err;
        return result.out;
    }

    // Parses the file anew for each call. In cert(name).get() as an argument, the certificate
    // lives until the whole expression ends, so the pointer must not be stored.
    static X509Ptr cert(const QString& name) { return parsePem(readFile(path(name))); }

    // The line after the heading that openssl -text prints for an extension, and whether the
    // heading says critical.
    static std::pair<std::string, bool> textAfter(const std::string& text,
                                                  const std::string& heading) {
        const auto lines = splitLines(text);
        // Stops one line early because the value is read from the line after the heading. The
        // first match wins, and "X509v3 Key Usage:" does not match the extended heading, where
        // "Extended" stands between the words.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].find(heading) != std::string::npos) {
                std::string next = lines[i + 1];
                next.erase(0, next.find_first_not_of(' '));
                return {next, lines[i].ends_with("critical")};
            }
        }
        // The same words extensionText gives for a missing extension, so certificates without one
        // need no case of their own.
        return {"(none)", false};
    }

    // Static because the suite's setup and teardown are static; null before the one and after the
    // other.
    static QTemporaryDir* s_dir;
};
QTemporaryDir* CertDetails::s_dir = nullptr;

// The certificate's time is in UTC and timegm reads it so; mktime would shift the result by the
// local time zone.
std::time_t notAfter(const X509* cert) {
    std::tm tm{};
    EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm), 1);
    return timegm(&tm);
}

} // namespace

TEST_F(CertDetails, FieldsMatchOpensslForEveryKeyKind) {
    for (const QString name : {"ca.pem", "leaf.pem", "rsa.pem", "ec.pem", "ed.pem"}) {
        SCOPED_TRACE(name.toStdString());
        const X509Ptr c = cert(name);
        ASSERT_TRUE(c);
        for (const auto& [digest, option] :
             {std::pair{"SHA256", "-sha256"}, std::pair{"SHA1", "-sha1"}}) {
            std::string printed = openssl({"x509", "-in", name, "-noout", "-fingerprint", option});
            // Keeps what follows the equals sign, so the label openssl prints before it does not
            // matter. The line end goes next.
            printed = printed.substr(printed.find('=') + 1);
            printed.erase(printed.find_last_not_of('\n') + 1);
            EXPECT_EQ(fingerprintText(c.get(), digest), printed);
        }
        const std::string text = openssl({"x509", "-in", name, "-noout", "-text"});
        for (const auto& [nid, heading] :
             {std::pair{NID_key_usage, "X509v3 Key Usage:"},
              std::pair{NID_ext_key_usage, "X509v3 Extended Key Usage:"},
              std::pair{NID_basic_constraints, "X509v3 Basic Constraints:"}}) {
            const auto [value, critical] = textAfter(text, heading);
            // For the leaf's key usage this expects "Digital Signature, Key Encipherment
            // (critical)": the value from one line, the mark from the heading above it.
            EXPECT_EQ(extensionText(c.get(), nid), value + (critical ? " (critical)" : ""))
                << heading;
        }
        EXPECT_EQ(subjectKeyIdText(c.get()),
                  textAfter(text, "X509v3 Subject Key Identifier:").first);
        std::string authority = textAfter(text, "X509v3 Authority Key Identifier:").first;
        // openssl may put "keyid:", six characters, before the identifier; authorityKeyIdText
        // gives the bytes alone.
        if (authority.starts_with("keyid:")) {
            authority.erase(0, 6);
        }
        EXPECT_EQ(authorityKeyIdText(c.get()), authority);
    }

    // The key: size from "Public-Key: (N bit)", the curve from its OID and NIST name.
    EXPECT_EQ(publicKeyText(cert("leaf.pem").get()), "RSA 2048 bits");
    EXPECT_EQ(publicKeyText(cert("rsa.pem").get()), "RSA 3072 bits");
    // An EC key shows the NIST name of its curve and then OpenSSL's own name for it. Ed25519 has
    // one fixed size, so no bits are given there.
    EXPECT_EQ(publicKeyText(cert("ca.pem").get()), "EC 256 bits, curve P-256 (prime256v1)");
    EXPECT_EQ(publicKeyText(cert("ec.pem").get()), "EC 384 bits, curve P-384 (secp384r1)");
    EXPECT_EQ(publicKeyText(cert("ed.pem").get()), "Ed25519");
    // The literals above are tied to openssl's view here: the key size and curve must also appear
    // in its own text.
    for (const auto& [name, bits, curve] :
         {std::tuple{"rsa.pem", "(3072 bit)", ""}, std::tuple{"ec.pem", "(384 bit)", "P-384"}}) {
        const std::string text = openssl({"x509", "-in", name, "-noout", "-text"});
        EXPECT_NE(text.find(bits), std::string::npos) << name;
        EXPECT_NE(text.find(curve), std::string::npos) << name;
    }
    EXPECT_NE(openssl({"x509", "-in", "ed.pem", "-noout", "-text"}).find("ED25519 Public-Key"),
              std::string::npos);

    // A certificate without the extensions says so.
    EXPECT_EQ(extensionText(cert("rsa.pem").get(), NID_ext_key_usage), "(none)");
}

TEST_F(CertDetails, EveryAlternativeNameAsOpensslNamesIt) {
    const X509Ptr leaf = cert("leaf.pem");
    const std::vector<std::string> names = alternativeNames(leaf.get());
    // openssl writes IPv6 addresses uncompressed; the rest reads the same.
    std::string printed = textAfter(openssl({"x509", "-in", "leaf.pem", "-noout", "-text"}),
                                    "X509v3 Subject Alternative Name:")
                              .first;
    EXPECT_EQ(printed, "DNS:leaf.example, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, "
                       "email:ops@leaf.example, URI:https://leaf.example/id, DNS:*.leaf.example");
    // Compared with a literal and not with the printed line, because here the IPv6 address is in
    // its short form, ::1. The order is that of the certificate.
    EXPECT_EQ(names,
              (std::vector<std::string>{"DNS:leaf.example", "IP Address:127.0.0.1",
                                        "IP Address:::1", "email:ops@leaf.example",
                                        "URI:https://leaf.example/id", "DNS:*.leaf.example"}));
    // This certificate was made without alternative names, which gives an empty list and no
    // placeholder.
    EXPECT_TRUE(alternativeNames(cert("ed.pem").get()).empty());
}

TEST_F(CertDetails, ExpiryAgainstTheClock) {
    const X509Ptr leaf = cert("leaf.pem");
    const std::time_t end = notAfter(leaf.get());
    struct Case {
        std::time_t now;
        std::string text;
    };
    // The largest unit that fits is shown, rounded down, and in the singular for one. 41 days and
    // an hour gives 41 days, 90 seconds gives 1 minute, and exactly 86400 seconds is already 1
    // day. The end second itself is "now"; one second later counts as expired.
    const Case cases[] = {
        {end - 41 * 86400 - 3600, "expires in 41 days"},
        {end - 86400, "expires in 1 day"},
        {end - 5 * 3600 - 59, "expires in 5 hours"},
        {end - 90, "expires in 1 minute"},
        {end - 30, "expires in 30 seconds"},
        {end, "expires now"},
        {end + 1, "expired 1 second ago"},
        {end + 3 * 86400 + 10, "expired 3 days ago"},
        {end + 400 * 86400, "expired 400 days ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expiryText(leaf.get(), c.now), c.text) << c.now - end;
    }
    // Against the real clock: a leaf made for two days (whole days are rounded down, so it still
    // reads two days within the second it was made).
    const std::time_t now = std::time(nullptr);
    // The clock is read once and used on both sides, so a second passing in between cannot change
    // the expected text. With 172800 seconds left it is 2 days, with 172799 it is 1 day.
    EXPECT_EQ(expiryText(leaf.get(), now),
              end - now >= 2 * 86400 ? "expires in 2 days" : "expires in 1 day");
}

TEST_F(CertDetails, SignedByChecksTheNameAndTheSignature) {
    const X509Ptr ca = cert("ca.pem");
    const X509Ptr leaf = cert("leaf.pem");
    const X509Ptr fake = cert("fake.pem");
    EXPECT_EQ(signedByText(leaf.get(), ca.get()), "yes");
    // The CA is self-signed: its issuer and subject are the same name and its own key verifies it.
    EXPECT_EQ(signedByText(ca.get(), ca.get()), "yes");
    // The CA's issuer is "Details Test CA" while the leaf's subject is "leaf.example", so the name
    // decides and the answer names that reason.
    EXPECT_EQ(signedByText(ca.get(), leaf.get()), "no (issuer name does not match)");
    // Same name as the CA, another key.
    EXPECT_EQ(signedByText(leaf.get(), fake.get()), "no (signature does not verify)");
    // openssl agrees.
    const auto verify = [&](const QString& trusted) {
        // Calls runCommand directly, because the openssl helper would fail the test on the
        // non-zero exit that is expected for the impostor.
        return runCommand("openssl", {"verify", "-CAfile", q(trusted), q("leaf.pem")},
                          std::chrono::seconds(30))
            .exitCode;
    };
    EXPECT_EQ(verify("ca.pem"), 0);
    EXPECT_NE(verify("fake.pem"), 0);
}

TEST_F(CertDetails, SectionListsEveryItem) {
    const X509Ptr leaf = cert("leaf.pem");
    const std::time_t end = notAfter(leaf.get());
    // A time ten days before the end, so the expiry line is the same whenever the test runs.
    const std::string details = certificateDetails(leaf.get(), end - 10 * 86400);
    // Fingerprints and key identifiers change with the keys made in each run, so they come from
    // the functions that the first test compares with openssl. The leaf's authority identifier
    // must equal the CA's subject identifier, which ties the leaf to its signer. The rest is
    // literal and fixes the order, the tabs and the line ends.
    const std::string expected =
        "Details:\nSHA-256 Fingerprint: " + fingerprintText(leaf.get(), "SHA256") +
        "\nSHA-1 Fingerprint: " + fingerprintText(leaf.get(), "SHA1") +
        "\nExpiry: expires in 10 days\nAll Alternative Names:\n\t DNS:leaf.example\n\t IP "
        "Address:127.0.0.1\n\t IP Address:::1\n\t email:ops@leaf.example\n\t "
        "URI:https://leaf.example/id\n\t DNS:*.leaf.example\nKey Usage: Digital Signature, Key "
        "Encipherment (critical)\nExtended Key Usage: TLS Web Server Authentication, TLS Web "
        "Client Authentication\nBasic Constraints: CA:FALSE\nPublic Key: RSA 2048 bits\nSubject "
        "Key Identifier: " +
        subjectKeyIdText(leaf.get()) +
        "\nAuthority Key Identifier: " + subjectKeyIdText(cert("ca.pem").get()) + "\n";
    EXPECT_EQ(details, expected);
}
