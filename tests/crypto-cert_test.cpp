/*
 * Checks how PEM certificates become readable reports: one certificate, a bundle with details, and
 * the page that shows both and can fetch a chain from a server. The certificates are made by
 * running openssl in one folder that lives as long as the suite, and the fields openssl prints
 * serve as a second opinion on names, dates and serial numbers. The first tests pin the report
 * text itself. The bundle and page tests then build their expected text with decodeCertificate, so
 * they prove how the parts are put together and not the wording inside them.
 */
#include "crypto-cert.hpp"

#include "crypto-cert-details.hpp"
#include "support/http-peer.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"
#include "support/tls-server.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

#include <memory>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Stands for input without a usable certificate block. It has no line break at its end, unlike the
// message for a block that is found but cannot be parsed.
const std::string kPemError = "Error: Failed to decode PEM certificate.";

// Certificates made by the openssl command in a folder shared by the tests of this file, most of
// them with one Ed25519 key, which is quick to make.
class Certificates : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        // A private attribute type that neither we nor openssl know by name.
        writeFile(path("req.cnf"), "oid_section = oids\n[oids]\ntestAttr = 1.2.3.4\n"
                                   "[req]\ndistinguished_name = dn\n[dn]\n");
        // The tests name this key and req.cnf without a folder, which works because openssl() runs
        // inside the shared one.
        openssl({"genpkey", "-algorithm", "ED25519", "-out", "ed25519.key"});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::filesystem::path path(const QString& name) {
        return std::filesystem::path(s_dir->filePath(name).toStdString());
    }

    // Runs openssl in the folder; a failure fails the test and gives empty output.
    static std::string openssl(const QStringList& args) {
        QProcess process;
        process.setWorkingDirectory(s_dir->path());
        process.start("openssl", args);
        // waitForFinished is also false when the program could not be started, so a missing
        // openssl shows up here. The exit code is looked at only after a finished run.
        const bool finished = process.waitForFinished(60000);
        // EXPECT and not ASSERT, since gtest's fatal checks work only in functions that return
        // void. The caller therefore goes on after a failure, with whatever output there was.
        EXPECT_TRUE(finished && process.exitCode() == 0)
            << args.join(' ').toStdString() << "\n"
            << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().toStdString();
    }

    // A self-signed certificate; returns its PEM text.
    static std::string selfSigned(const QString& name, const QString& key, const QString& subject,
                                  const QStringList& extra = {}) {
        // With -utf8 the subject is read as UTF-8, which a name such as Zürich needs; openssl
        // takes it as ASCII otherwise. A file of the same name is overwritten, so a test may reuse
        // one name in a loop as long as it reads each certificate before making the next.
        openssl(QStringList{"req", "-x509", "-config", "req.cnf", "-utf8", "-key", key, "-days",
                            "30", "-subj", subject, "-out", name} +
                extra);
        return readFile(path(name));
    }

    // The fields of a certificate as openssl prints them, read in one run.
    struct Fields {
        std::string Subject, Issuer, Serial, NotBefore, NotAfter;
    };
    static Fields fields(const QString& cert) {
        Fields f;
        const std::string out =
            openssl({"x509", "-in", cert, "-noout", "-nameopt", "RFC2253", "-subject", "-issuer",
                     "-serial", "-startdate", "-enddate"});
        for (const std::string& line : testing_support::splitLines(out)) {
            // Only the first equals sign splits the line, because names contain more of them:
            // subject=CN=svc,O=Org gives the key subject and the value CN=svc,O=Org.
            const std::string key = line.substr(0, line.find('='));
            const std::string value = line.substr(line.find('=') + 1);
            if (key == "subject") {
                f.Subject = value;
            } else if (key == "issuer") {
                f.Issuer = value;
            } else if (key == "serial") {
                // openssl prints the serial in hexadecimal and the report shows it in decimal, so
                // it is converted before the two are compared.
                f.Serial = decimal(value);
            } else if (key == "notBefore") {
                f.NotBefore = utc(value);
            } else if (key == "notAfter") {
                f.NotAfter = utc(value);
            }
        }
        return f;
    }

    static std::string decimal(const std::string& hex) {
        // BN_hex2bn allocates the number when it is given a null pointer, so this must start as
        // null. It returns the count of digits read, and 0 means failure. The number and the text
        // from BN_bn2dec both belong to the caller and are freed separately. As an example, 1F
        // becomes 31.
        BIGNUM* number = nullptr;
        EXPECT_GT(BN_hex2bn(&number, hex.c_str()), 0);
        char* text = BN_bn2dec(number);
        std::string decimal = text;
        OPENSSL_free(text);
        BN_free(number);
        return decimal;
    }

    // openssl's date form with our zone name.
    static std::string utc(const std::string& date) {
        EXPECT_TRUE(date.ends_with(" GMT")) << date;
        // Four characters are the space and the zone name, so "Mar  5 09:07:03 2024 GMT" becomes
        // "Mar  5 09:07:03 2024 UTC".
        return date.substr(0, date.size() - 4) + " UTC";
    }

    static QTemporaryDir* s_dir;
};

QTemporaryDir* Certificates::s_dir = nullptr;

// Cuts out the PEM block with the given index, counted from 0, from its opening line through the
// line break after its end line. Each search after the first starts one character past the
// previous hit, or it would find the same block again. The text must hold at least index + 1
// blocks and have a line break after the last end line.
std::string block(const std::string& pem, int index) {
    std::size_t start = 0;
    for (int i = 0; i <= index; ++i) {
        start = pem.find("-----BEGIN", i == 0 ? 0 : start + 1);
    }
    const std::size_t end = pem.find("-----END", start);
    return pem.substr(start, pem.find('\n', end) + 1 - start);
}

} // namespace

TEST_F(Certificates, ShowsEachKeyAndSignatureAlgorithmWithOpensslsFieldValues) {
    openssl(
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "rsa.key"});
    openssl({"genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             "rsapss.key"});
    openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "p256.key"});
    openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", "p384.key"});
    openssl({"genpkey", "-algorithm", "ED448", "-out", "ed448.key"});
    // A DSA key takes two steps: the domain parameters are generated first, and the key is then
    // made from that file.
    openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
             "-out", "dsa.param"});
    openssl({"genpkey", "-paramfile", "dsa.param", "-out", "dsa.key"});

    // A salt length of -1 tells openssl to use the length of the digest, which is 32 bytes for
    // SHA-256. The digest itself is given per case, so the same list serves all the PSS rows.
    const QStringList pss = {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:-1"};
    struct Case {
        QString key;
        QStringList options;
        std::string signature, publicKey;
    };
    // The report writes 0 for an algorithm it has no name for, as with SHA-224 signatures and
    // Ed448. The curve does not show in the result: P-384 signs with SHA-384 in one row and
    // SHA-512 in another, and just the digest part of the signature name changes.
    const Case cases[] = {
        {"rsa.key", {"-sha256"}, "SHA256-RSA", "RSA"},
        {"rsa.key", {"-sha384"}, "SHA384-RSA", "RSA"},
        {"rsa.key", {"-sha512"}, "SHA512-RSA", "RSA"},
        {"rsa.key", {"-sha1"}, "SHA1-RSA", "RSA"},
        {"rsa.key", {"-md5"}, "MD5-RSA", "RSA"},
        {"rsa.key", QStringList{"-sha256"} + pss, "SHA256-RSAPSS", "RSA"},
        {"rsa.key", QStringList{"-sha384"} + pss, "SHA384-RSAPSS", "RSA"},
        {"rsa.key", QStringList{"-sha512"} + pss, "SHA512-RSAPSS", "RSA"},
        {"rsa.key", QStringList{"-sha224"} + pss, "0", "RSA"},
        // A key restricted to PSS is not a plain RSA key.
        {"rsapss.key", {"-sha256"}, "SHA256-RSAPSS", "0"},
        {"p256.key", {"-sha256"}, "ECDSA-SHA256", "ECDSA"},
        {"p384.key", {"-sha384"}, "ECDSA-SHA384", "ECDSA"},
        {"p384.key", {"-sha512"}, "ECDSA-SHA512", "ECDSA"},
        {"p256.key", {"-sha1"}, "ECDSA-SHA1", "ECDSA"},
        {"p256.key", {"-sha224"}, "0", "ECDSA"},
        {"dsa.key", {"-sha256"}, "DSA-SHA256", "DSA"},
        {"dsa.key", {"-sha1"}, "DSA-SHA1", "DSA"},
        {"ed25519.key", {}, "Ed25519", "Ed25519"},
        {"ed448.key", {}, "0", "0"},
    };
    // Given in reverse of the display order, so that openssl's RFC 2253 form (which reverses
    // the certificate's order) is the text we show.
    const QString subject = "/C=US/ST=Test State/L=Springfield/O=Ambertrove Tests/OU=Certs/"
                            "CN=test.example";
    // The report lists the DNS names alone, in certificate order. The IP address and mail address
    // between them and the URI after them must leave no trace.
    const QStringList san = {"-addext", "subjectAltName=DNS:a.example,IP:127.0.0.1,"
                                        "email:x@y.example,DNS:b.example,URI:https://c.example/"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " " + c.options.join(' ').toStdString());
        const std::string pem = selfSigned("algo.pem", c.key, subject, c.options + san);
        const Fields f = fields("algo.pem");
        // Compared with a literal before f is used, since a failed openssl run would otherwise put
        // empty strings into the expected report.
        ASSERT_EQ(f.Subject, "CN=test.example,OU=Certs,O=Ambertrove Tests,L=Springfield,"
                             "ST=Test State,C=US");
        // The lines down to the signature algorithm end with a space before the line break; the
        // public key line and those after it do not. Each alternative name is indented by a tab
        // and a space.
        const std::string expected =
            "Common Name: test.example \nSubject: " + f.Subject +
            " \nValidity: \n\tValid From: " + f.NotBefore + " \n\tValid To: " + f.NotAfter +
            " \nIssuer: " + f.Issuer + " \nSerial Number: " + f.Serial +
            " \nSignature Algorithm: " + c.signature + " \nPublic Key Algorithm: " + c.publicKey +
            "\nSubject Alternative Names:\n\t a.example\n\t b.example\n";
        EXPECT_EQ(decodeCertificate(pem), expected);
    }
}

TEST_F(Certificates, WritesNamesInFixedOrderWithEscapes) {
    struct Case {
        QString subject;
        std::string commonName, name;
        // True where reversing the certificate's order already gives our fixed order and openssl
        // writes the types and values the same way. In the other rows openssl's text differs, so
        // the literal alone decides.
        bool sameAsOpenssl;
    };
    // Types come out in a fixed order, and values of one type are joined with a plus sign in
    // certificate order, whether or not they shared an RDN: /OU=b/C=DE/OU=a+OU=c gives
    // OU=b+OU=a+OU=c and then C=DE. When there are several common names, the last one fills the
    // Common Name line, so first followed by second shows second, while the subject keeps both.
    const Case cases[] = {
        // Several values of one type in separate and in shared RDNs, out of order.
        {"/CN=svc/OU=b/C=DE/OU=a+OU=c/O=Org\\, Inc/ST=Bay/O=Second/serialNumber=42", "svc",
         "SERIALNUMBER=42,CN=svc,OU=b+OU=a+OU=c,O=Org\\, Inc+O=Second,ST=Bay,C=DE", false},
        {"/CN=first/CN=second", "second", "CN=first+CN=second", false},
        // Every character that needs a backslash, and spaces and # where they need one.
        {"/L=a\\+b;c<d>\"e\\\\f,g/O=#hash/OU=trail /CN= lead#", " lead#",
         "CN=\\ lead#,OU=trail\\ ,O=\\#hash,L=a\\+b\\;c\\<d\\>\\\"e\\\\f\\,g", true},
        {"/C=CH/street=Bahnhofstrasse 1/postalCode=8001/CN=Zürich", "Zürich",
         "CN=Zürich,POSTALCODE=8001,STREET=Bahnhofstrasse 1,C=CH", false},
        // No common name at all.
        {"/O=Nameless", "", "O=Nameless", true},
        // Types without a short name of ours go last, as OID=#DER, last one first.
        {"/testAttr=foo/O=x/DC=example/emailAddress=a@b.c", "",
         "O=x,1.2.840.113549.1.9.1=#16056140622e63,0.9.2342.19200300.100.1.25=#16076578616d706c65,"
         "1.2.3.4=#0c03666f6f",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        const std::string pem = selfSigned("name.pem", "ed25519.key", c.subject);
        if (c.sameAsOpenssl) {
            // Confirms the expected literal itself with openssl, so a mistake in the table is not
            // blamed on the decoder.
            EXPECT_EQ(fields("name.pem").Subject, c.name);
        }
        const std::string report = decodeCertificate(pem);
        const auto lines = testing_support::splitLines(report);
        ASSERT_GE(lines.size(), 3u) << report;
        EXPECT_EQ(lines[0], "Common Name: " + c.commonName + " ");
        EXPECT_EQ(lines[1], "Subject: " + c.name + " ");
        EXPECT_EQ(lines[5], "Issuer: " + c.name + " ");
        // Without alternative names the report ends with their heading.
        EXPECT_TRUE(report.ends_with("\nPublic Key Algorithm: Ed25519\nSubject Alternative "
                                     "Names:\n"))
            << report;
    }
    // openssl agrees on the unknown type's DER once the order is set aside.
    const std::string unknown = fields("name.pem").Subject;
    // In DER, 0C is the tag of a UTF-8 string, 03 its length and 666F6F the letters foo. openssl
    // writes the hex digits in capitals, our report in small letters.
    EXPECT_NE(unknown.find("1.2.3.4=#0C03666F6F"), std::string::npos) << unknown;
}

TEST_F(Certificates, WritesTimesInUtcWithAPaddedDayAndTheSerialInDecimal) {
    // openssl ca is the command that takes explicit dates; the end date is past 2049, so it is
    // stored as GeneralizedTime rather than UTCTime.
    writeFile(path("ca.cnf"), "[ca]\ndefault_ca = dflt\n[dflt]\ndatabase = index.txt\n"
                              "new_certs_dir = .\nserial = serial\ndefault_md = sha256\n"
                              "policy = anything\nunique_subject = no\n[anything]\n"
                              "commonName = optional\n");
    // openssl ca needs its database and serial files to be there before it runs. An empty database
    // means that nothing has been issued yet.
    writeFile(path("index.txt"), "");
    // Without the leading zeros this is a number of 18 bytes, or 144 bits, too large for any
    // built-in integer. Its first byte, E4, has the top bit set, so DER stores a zero byte in
    // front to keep it positive, and that byte must not disturb the decimal text.
    writeFile(path("serial"), "00E4A2F1B3C5D7E9F10B1D3F5A7C9E0B2D4F61\n");
    openssl({"req", "-new", "-config", "req.cnf", "-key", "ed25519.key", "-subj",
             "/CN=dated.example", "-out", "dated.csr"});
    openssl({"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "ed25519.key", "-in",
             "dated.csr", "-preserveDN", "-startdate", "20240305090703Z", "-enddate",
             "20510101000000Z", "-notext", "-out", "dated.pem"});
    const auto lines = testing_support::splitLines(decodeCertificate(readFile(path("dated.pem"))));
    // The highest index read below is 6, the serial line.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[2], "Validity: ");
    EXPECT_EQ(lines[3], "\tValid From: Mar  5 09:07:03 2024 UTC ");
    EXPECT_EQ(lines[4], "\tValid To: Jan  1 00:00:00 2051 UTC ");
    EXPECT_EQ(lines[6], "Serial Number: 19917048213263391257241673456056522542763873 ");
    // The literals above fix the exact form, and openssl's own fields then confirm that the values
    // are right.
    const Fields f = fields("dated.pem");
    EXPECT_EQ(lines[3], "\tValid From: " + f.NotBefore + " ");
    EXPECT_EQ(lines[4], "\tValid To: " + f.NotAfter + " ");
    EXPECT_EQ(lines[6], "Serial Number: " + f.Serial + " ");
}

TEST_F(Certificates, DecodesOnlyTheFirstPemBlock) {
    const std::string first =
        selfSigned("first.pem", "ed25519.key", "/CN=first", {"-addext", "subjectAltName=DNS:one"});
    const std::string second = selfSigned("second.pem", "ed25519.key", "/CN=second");
    const std::string firstReport = decodeCertificate(first);
    // The report is pinned at both ends before it becomes the expected value in the table;
    // otherwise an error message could match itself in every row.
    ASSERT_TRUE(firstReport.starts_with("Common Name: first \n")) << firstReport;
    ASSERT_TRUE(firstReport.ends_with("Names:\n\t one\n")) << firstReport;
    const std::string key = readFile(path("ed25519.key"));
    const std::string csr = openssl(
        {"req", "-new", "-config", "req.cnf", "-key", "ed25519.key", "-subj", "/CN=request"});

    std::string crlf;
    for (char c : first) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    std::string indented;
    for (const std::string& line : testing_support::splitLines(first)) {
        indented += "    " + line + "\n";
    }
    // The body of the first certificate with bytes after its DER encoding.
    std::string base64;
    for (const std::string& line : testing_support::splitLines(first)) {
        if (!line.starts_with("-----")) {
            base64 += line;
        }
    }
    // The two extra bytes are added after decoding, so the base64 stays well formed and it is the
    // X.509 parser that has to object.
    const QByteArray der = QByteArray::fromBase64(QByteArray::fromStdString(base64)) + "xx";
    const std::string trailing = "-----BEGIN CERTIFICATE-----\n" + der.toBase64().toStdString() +
                                 "\n-----END CERTIFICATE-----\n";

    // 200,000 lines of 18 characters make 3.6 million characters. A search that ran to the end of
    // the text for each opening line would read all of that 200,000 times over.
    std::string many;
    for (int i = 0; i < 200'000; ++i) {
        many += "-----BEGIN X-----\n";
    }

    struct Case {
        const char* what;
        std::string input, report;
    };
    // The first finished block decides. An opening line that is never closed is passed over, so a
    // certificate after it is still found. A finished block with another label, such as a key or a
    // request, gives the PEM error even when a certificate follows. For the same reason a single
    // END X after the many openings hides the certificate behind it.
    const Case cases[] = {
        {"chain", first + second, firstReport},
        {"text around it", "Here it is:\n" + first + "thanks\n", firstReport},
        {"CRLF line ends", crlf, firstReport},
        {"indented", indented, firstReport},
        {"one long line", "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----",
         firstReport},
        {"unfinished block before it", "-----BEGIN CERTIFICATE-----\nMIIB\n" + first, firstReport},
        {"empty", "", kPemError},
        // Pasted junk must not make the search quadratic: these are megabytes.
        {"many unfinished blocks", many, kPemError},
        {"many unfinished blocks, then a finished one", many + "-----END X-----\n" + first,
         kPemError},
        {"no block", "just some text\n", kPemError},
        {"key first", key + first, kPemError},
        {"request first", csr + first, kPemError},
        {"other end label",
         block(first, 0).substr(0, block(first, 0).rfind("-----END")) + "-----END X509 CRL-----\n",
         kPemError},
        {"not base64", "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n",
         kPemError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeCertificate(c.input), c.report) << c.what;
    }

    // These three get past the search for a block and fail in the parser, hence the other message:
    // a body far too short for a certificate, an empty body, and a whole certificate with bytes
    // after it.
    for (const std::string& bad :
         {std::string("-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n"),
          std::string("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"), trailing}) {
        const std::string report = decodeCertificate(bad);
        EXPECT_TRUE(report.starts_with("Error parsing X.509 certificate: ")) << report;
        EXPECT_TRUE(report.ends_with("\n")) << report;
        // Asks for some reason between the prefix and the line break without tying the test to its
        // wording.
        EXPECT_GT(report.size(), std::string("Error parsing X.509 certificate: \n").size());
    }
}

TEST_F(Certificates, PageDecodesThePastedTextAndClears) {
    const std::string pem = selfSigned("page.pem", "ed25519.key", "/CN=page.example",
                                       {"-addext", "subjectAltName=DNS:page.example"});
    App app;
    // The page has no parent, so this pointer owns it. It is declared after app and therefore
    // destroyed before it.
    std::unique_ptr<QWidget> page(certScreen(app, nullptr));
    // The widgets are looked up by the text they show, so rewording the page means changing it
    // here as well. The ASSERT below stops the test before a null widget is used.
    auto* input = findByText<QPlainTextEdit>(
        page.get(), "Paste your PEM-encoded X.509 certificate here.\nCertificate should start "
                    "with \"-----BEGIN CERTIFICATE-----\" and end with \"-----END "
                    "CERTIFICATE-----\"");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    auto* decode = findByText<QPushButton>(page.get(), "Decode");
    auto* clear = findByText<QPushButton>(page.get(), "Clear");
    ASSERT_TRUE(input && output && decode && clear);
    page->show();
    // The focus and key checks that follow need a window that is really on display.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    // The input is still empty, which counts as having no PEM block. The message also gives the
    // output some text that the key presses below could damage.
    decode->click();
    EXPECT_EQ(output->toPlainText().toStdString(), kPemError);
    // The output takes no typing and no tab: Tab moves on, from the input too; the report
    // stays selectable and copyable.
    output->setFocus();
    QTest::keyClicks(output, "typed");
    EXPECT_EQ(output->toPlainText().toStdString(), kPemError);
    QTest::keyClick(output, Qt::Key_Tab);
    EXPECT_EQ(output->toPlainText().toStdString(), kPemError);
    EXPECT_FALSE(output->hasFocus());
    output->setFocus();
    QTest::keyClick(output, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(output, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kPemError);
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Tab);
    // QPlainTextEdit normally inserts a tab character on this key, so an empty text shows that
    // none was added.
    EXPECT_TRUE(input->toPlainText().isEmpty());
    EXPECT_FALSE(input->hasFocus());

    input->setPlainText(QString::fromStdString(pem));
    decode->click();
    // The page must show the decoder's text unchanged, including its tabs and the line break at
    // the end.
    EXPECT_EQ(output->toPlainText().toStdString(), decodeCertificate(pem));
    EXPECT_TRUE(output->toPlainText().endsWith("Names:\n\t page.example\n"));

    clear->click();
    EXPECT_TRUE(input->toPlainText().isEmpty());
    EXPECT_TRUE(output->toPlainText().isEmpty());
}

namespace {

// Parses the first certificate in pem and returns its details as of now. The BIO reads the
// caller's string in place without copying it, which is fine because both objects here end before
// pem does. If parsing fails, the test is marked as failed and the result is empty, so
// certificateDetails is not called with null.
std::string detailsOf(const std::string& pem, std::time_t now) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    EXPECT_TRUE(cert);
    return cert ? certificateDetails(cert.get(), now) : "";
}

} // namespace

TEST_F(Certificates, BundleDecodesEachCertificateWithDetailsAndTheSigner) {
    openssl({"req", "-x509", "-config", "req.cnf", "-key", "ed25519.key", "-subj", "/CN=Bundle CA",
             "-days", "30", "-out", "bundle-ca.pem"});
    openssl(
        {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "leaf.key"});
    openssl({"req", "-new", "-config", "req.cnf", "-key", "leaf.key", "-subj", "/CN=leaf", "-out",
             "leaf.csr"});
    // Signs the leaf with ed25519.key, the key that bundle-ca.pem was made with, so the CA's
    // signature over the leaf checks out when the two stand next to each other.
    openssl({"x509", "-req", "-in", "leaf.csr", "-CA", "bundle-ca.pem", "-CAkey", "ed25519.key",
             "-CAcreateserial", "-days", "10", "-out", "leaf.pem"});
    const std::string leaf = readFile(path("leaf.pem"));
    const std::string ca = readFile(path("bundle-ca.pem"));
    // Self-signed with the leaf's key under a name of its own, so it is neither issued by the CA
    // nor the issuer of anything but itself.
    const std::string other = selfSigned("other.pem", "leaf.key", "/CN=other");
    const std::string broken = "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
    // decodeCertificate gives the PEM error for a text that starts with a key, while the bundle
    // form goes on to the certificates after it.
    const std::string key = readFile(path("leaf.key"));
    // Read once and passed to both sides, so the details agree even if the clock moves on during
    // the test.
    const std::time_t now = std::time(nullptr);

    // A key between the certificates is passed over; a broken certificate is reported in its
    // place and the others still decode.
    const std::string bundle =
        decodeCertificateBundle(leaf + key + ca + other + broken + other, now);
    // This report ends with a line break of its own, so a single further one in the expected text
    // gives the blank line before the next heading.
    const std::string brokenReport = decodeCertificate(broken);
    ASSERT_TRUE(brokenReport.starts_with("Error parsing X.509 certificate: ")) << brokenReport;
    // The key is not counted and the broken block keeps its place as number 4, which makes five.
    // Each signer line looks at the certificate that follows: leaf before CA gives yes, CA before
    // other gives no because their names differ, and other before the broken one gives unknown.
    // The broken one has no signer line. The last has nothing after it and is checked against
    // itself instead.
    const std::string expected =
        "Certificate 1 of 5\n" + decodeCertificate(leaf) + detailsOf(leaf, now) +
        "Signed by the next certificate: yes\n\nCertificate 2 of 5\n" + decodeCertificate(ca) +
        detailsOf(ca, now) +
        "Signed by the next certificate: no (issuer name does not match)\n\nCertificate 3 of 5\n" +
        decodeCertificate(other) + detailsOf(other, now) +
        "Signed by the next certificate: unknown (the next one cannot be read)\n\nCertificate 4 "
        "of 5\n" +
        brokenReport + "\nCertificate 5 of 5\n" + decodeCertificate(other) + detailsOf(other, now) +
        "Self-signed: yes\n";
    EXPECT_EQ(bundle, expected);

    // One certificate: no heading. Nothing to decode: the page's PEM error.
    EXPECT_EQ(decodeCertificateBundle(leaf, now),
              decodeCertificate(leaf) + detailsOf(leaf, now) +
                  "Self-signed: no (issuer name does not match)\n");
    EXPECT_EQ(decodeCertificateBundle(key, now), kPemError);
    EXPECT_EQ(decodeCertificateBundle("", now), kPemError);
}

TEST_F(Certificates, PageShowsDetailsOnlyWhenAskedAndFetchesAServersChain) {
    const std::string pem = selfSigned("details.pem", "ed25519.key", "/CN=details.example");
    App app;
    std::unique_ptr<QWidget> page(certScreen(app, nullptr));
    // Relies on the input coming before the output among the page's children.
    auto* input = page->findChildren<QPlainTextEdit*>().at(0);
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    auto* decode = findByText<QPushButton>(page.get(), "Decode");
    auto* details = findByText<QCheckBox>(page.get(), "Details of every certificate");
    auto* host = findByText<QLineEdit>(page.get(), "host[:port] of a TLS server (port 443 unless "
                                                   "given)");
    auto* fetch = findByText<QPushButton>(page.get(), "Fetch from server");
    ASSERT_TRUE(input && output && decode && details && host && fetch);
    EXPECT_FALSE(details->isChecked());

    // Two copies of one certificate tell the modes apart: with the box clear only the first is
    // reported, with it ticked both are.
    input->setPlainText(QString::fromStdString(pem + pem));
    decode->click();
    EXPECT_EQ(output->toPlainText().toStdString(), decodeCertificate(pem));
    details->setChecked(true);
    decode->click();
    EXPECT_EQ(output->toPlainText().toStdString(),
              decodeCertificateBundle(pem + pem, std::time(nullptr)));

    // Enter in the host entry fetches in the background, with the button disabled meanwhile.
    const std::filesystem::path tlsDir = path("tls");
    std::filesystem::create_directories(tlsDir);
    const auto certs = testing_support::makeTestCertificates(tlsDir);
    ASSERT_FALSE(certs.CaFile.empty());
    testing_support::TlsServer server(certs.ServerCert, certs.ServerKey, certs.CaFile);
    ASSERT_TRUE(server.running());
    // Makes the test CA the trusted root, which the verification line expected below depends on.
    // It has to be set before the fetch starts.
    testing_support::ScopedEnv trust("SSL_CERT_FILE", QString::fromStdString(certs.CaFile));
    details->setChecked(false); // fetching always shows the details
    host->setFocus();
    QTest::keyClicks(host, QString::fromStdString("localhost:" + server.portText()));
    QTest::keyClick(host, Qt::Key_Return);
    // There is no wait before this check: the button must already be disabled when the key event
    // returns.
    EXPECT_FALSE(fetch->isEnabled());
    // The button coming back is the sign that the fetch has ended, so the input and output are
    // read only after it.
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return fetch->isEnabled(); }, std::chrono::seconds(15)));
    const std::string chain = readFile(certs.ServerCert) + readFile(certs.CaFile);
    // The fetched chain replaces the text pasted before, leaf first and then the CA, so it can be
    // decoded again or copied from there.
    EXPECT_EQ(input->toPlainText().toStdString(), chain);
    const std::string shown = output->toPlainText().toStdString();
    const std::string head = "Fetched 2 certificates from localhost port " + server.portText() +
                             "\nVerification: the chain verifies against the system's trusted "
                             "roots and is valid for localhost\n\n";
    ASSERT_TRUE(shown.starts_with(head)) << shown;
    // What follows the heading and its blank line must equal the bundle report for the very text
    // now in the input.
    EXPECT_EQ(shown.substr(head.size()), decodeCertificateBundle(chain, std::time(nullptr)));

    // Bad entries and failed connections are said in the output.
    host->setText("localhost:99999");
    QTest::keyClick(host, Qt::Key_Return);
    // The port is rejected while the entry is being parsed, so the message is there at once and
    // nothing has to be waited for.
    EXPECT_EQ(output->toPlainText(), "Error: invalid port \"99999\": give 1 to 65535");
    const std::string closed = std::to_string(testing_support::freePort());
    host->setText(QString::fromStdString("127.0.0.1:" + closed));
    fetch->click();
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return fetch->isEnabled(); }, std::chrono::seconds(15)));
    EXPECT_EQ(output->toPlainText().toStdString(),
              "Error: connect 127.0.0.1:" + closed + ": connection refused");
    // A failed fetch leaves the input alone, so the chain from the earlier fetch is still there.
    EXPECT_EQ(input->toPlainText().toStdString(), chain);
}
