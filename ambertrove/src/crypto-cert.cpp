/*
 * Turns PEM text into plain-text certificate reports and builds the page that asks for them. PEM
 * blocks go through parseCertificate, which yields either an owned X509 or an error sentence, and
 * certificateReport then writes the fields. The bundle form adds details and signature checks
 * between neighbours, and the fetched-chain form puts a heading above the bundle form. Failures
 * travel as report text, so the page shows whatever string comes back. The page's handlers share
 * the input and output boxes: typed, dropped and fetched certificates all pass through the input.
 */
#include "crypto-cert.hpp"

#include "crypto-cert-file.hpp"
#include "file-drop.hpp"

#include "crypto-cert-details.hpp"
#include "crypto-cert-fetch.hpp"
#include "crypto-cert-pem.hpp"
#include "crypto-cert-x509.hpp"
#include "gui-thread.hpp"
#include "widgets.hpp"

#include <QBoxLayout>
#include <QByteArray>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace ambertrove {
namespace {

// Takes one error from OpenSSL's per-thread queue, then empties the rest so that they cannot turn
// up in a later report. Both strings can be null for a code OpenSSL has no text for, hence the
// fallbacks.
std::string parserError() {
    // The first error queued is the innermost, most specific one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "malformed certificate";
    }
    const char* library = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    std::string text = reason != nullptr ? reason : "malformed certificate";
    return library != nullptr ? std::string(library) + ": " + text : text;
}

void showText(QPlainTextEdit* output, const std::string& text) {
    // The length is passed along, so a NUL byte inside a certificate field does not end the
    // conversion early.
    output->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QPlainTextEdit* wrappingEntry(const QString& placeholder) {
    QPlainTextEdit* entry = multiLineEntry(placeholder);
    // Base64 and hex runs have no spaces to break at, so lines may wrap between any two
    // characters.
    entry->setWordWrapMode(QTextOption::WrapAnywhere);
    setMinimumRows(entry, 15);
    return entry;
}

} // namespace

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The certificate in a block's bytes, or the report's parse error.
std::expected<X509Ptr, std::string> parseCertificate(const std::string& der) {
    // Errors left by earlier OpenSSL calls on this thread would otherwise be first in the queue,
    // and parserError would report them as the reason here.
    ERR_clear_error();
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    // d2i_X509 moves this pointer past what it consumed, so begin stays untouched for the
    // comparison below. The null first argument makes it allocate a new certificate, which X509Ptr
    // then owns.
    const auto* next = begin;
    X509Ptr cert(d2i_X509(nullptr, &next, static_cast<long>(der.size())), X509_free);
    if (!cert) {
        return std::unexpected("Error parsing X.509 certificate: " + parserError() + "\n");
    }
    // A block must hold exactly one certificate. If 900 of 903 bytes are consumed, next stops at
    // begin + 900 and the block is rejected.
    if (next != begin + der.size()) {
        return std::unexpected(
            std::string("Error parsing X.509 certificate: trailing data after the certificate\n"));
    }
    return cert;
}

// The report of one parsed certificate: names, validity, serial, algorithms and DNS names.
std::string certificateReport(const X509* cert) {
    // The name still belongs to cert and must not be freed here.
    const X509_NAME* subject = X509_get_subject_name(cert);
    // Labels and values in the order shown. Each piece after the first gets a space in front, and
    // labels bring their own line break, so a line that another label follows ends in a space:
    // "Common Name: a.org \nSubject: ...". An empty value still gets its space.
    const std::string pieces[] = {
        "Common Name:",
        commonNameText(subject),
        "\nSubject:",
        distinguishedNameText(subject),
        "\nValidity:",
        "\n\tValid From:",
        certTimeText(X509_get0_notBefore(cert)),
        "\n\tValid To:",
        certTimeText(X509_get0_notAfter(cert)),
        "\nIssuer:",
        distinguishedNameText(X509_get_issuer_name(cert)),
        "\nSerial Number:",
        serialText(X509_get0_serialNumber(cert)),
        "\nSignature Algorithm:",
        signatureAlgorithmText(cert),
        "\nPublic Key Algorithm:",
        publicKeyAlgorithmText(cert),
    };
    std::string text;
    for (const std::string& piece : pieces) {
        text += (text.empty() ? "" : " ") + piece;
    }
    text += "\nSubject Alternative Names:\n";
    for (const std::string& name : dnsNames(cert)) {
        text += "\t " + name + "\n";
    }
    return text;
}

} // namespace

std::string decodeCertificate(std::string_view input) {
    const std::optional<PemBlock> block = firstPemBlock(input);
    // Only the block that firstPemBlock returns counts: if it has another label, such as a private
    // key, the answer is the error even when a certificate follows. The bundle form skips such
    // blocks instead.
    if (!block || block->Label != "CERTIFICATE") {
        return "Error: Failed to decode PEM certificate.";
    }
    const auto cert = parseCertificate(block->Bytes);
    return cert ? certificateReport(cert->get()) : cert.error();
}

std::string decodeCertificateBundle(std::string_view input, std::time_t now) {
    // Everything is parsed before anything is written, because the headings need the total and
    // each certificate is checked against the one after it. Failed blocks keep their place as
    // errors, so the numbering still matches the bundle.
    std::vector<std::expected<X509Ptr, std::string>> certs;
    for (const PemBlock& block : pemBlocks(input)) {
        if (block.Label == "CERTIFICATE") {
            certs.push_back(parseCertificate(block.Bytes));
        }
    }
    if (certs.empty()) {
        return "Error: Failed to decode PEM certificate.";
    }
    std::string text;
    const std::size_t count = certs.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (count > 1) {
            // The preceding entry already ends its line, so this extra break leaves a blank line
            // between entries. A lone certificate gets no heading.
            text += (i == 0 ? "" : "\n") + fmt::format("Certificate {} of {}\n", i + 1, count);
        }
        // An unreadable certificate contributes only its error, and the loop goes on with the
        // others.
        if (!certs[i]) {
            text += certs[i].error();
            continue;
        }
        const X509* cert = certs[i]->get();
        text += certificateReport(cert);
        text += certificateDetails(cert, now);
        // Each certificate is tested against its successor as the signer, and the last against
        // itself. With three, that is 1 by 2, 2 by 3 and 3 by 3.
        if (i + 1 < count) {
            text += "Signed by the next certificate: " +
                    (certs[i + 1] ? signedByText(cert, certs[i + 1]->get())
                                  : std::string("unknown (the next one cannot be read)")) +
                    "\n";
        } else {
            text += "Self-signed: " + signedByText(cert, cert) + "\n";
        }
    }
    return text;
}

std::string fetchedChainReport(const FetchTarget& target, const FetchedChain& fetched,
                               std::time_t now) {
    const std::string count =
        std::to_string(fetched.Count) + (fetched.Count == 1 ? " certificate" : " certificates");
    return "Fetched " + count + " from " + target.Host + " port " + target.Port +
           "\nVerification: " + fetched.Verification + "\n\n" +
           decodeCertificateBundle(fetched.Pem, now);
}

// The handlers hold plain pointers to the widgets. Adding input, output and upper to the layouts
// makes them descendants of page, so they live as long as it does.
QWidget* certScreen(App&, QMainWindow*) {
    QPlainTextEdit* input = wrappingEntry(
        "Paste your PEM-encoded X.509 certificate here.\nCertificate should start with "
        "\"-----BEGIN CERTIFICATE-----\" and end with \"-----END CERTIFICATE-----\"");
    QPlainTextEdit* output = wrappingEntry("Output will appear here");

    // Unticked, "Decode" shows the first certificate only; ticked, every certificate of a
    // bundle with its details.
    auto* details = new QCheckBox("Details of every certificate");
    QPushButton* decode = button("Decode", [input, output, details] {
        // The view below points into these bytes, so they need a name that outlives the decoding.
        const QByteArray bytes = input->toPlainText().toUtf8();
        const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        showText(output, details->isChecked() ? decodeCertificateBundle(text, std::time(nullptr))
                                              : decodeCertificate(text));
    });
    QPushButton* clear = button("Clear", [input, output] {
        input->clear();
        output->clear();
    });
    // "Clear" as wide as a third of the row.
    QWidget* clearRow = equalColumns({clear, details, nullptr});

    QLineEdit* host = lineEntry("host[:port] of a TLS server (port 443 unless given)");
    auto* fetch = new QPushButton("Fetch from server");
    QObject::connect(fetch, &QPushButton::clicked, fetch, [input, output, host, fetch] {
        // A bad address is reported before the button is disabled, so the user can correct it and
        // try again at once.
        const auto target = parseFetchTarget(host->text().toStdString());
        if (!target) {
            showText(output, "Error: " + target.error());
            return;
        }
        // Stays disabled while a fetch runs, so that two results cannot compete for the same
        // boxes.
        fetch->setEnabled(false);
        output->setPlainText("Fetching the certificate chain from " + host->text().trimmed() +
                             " ...");
        // The first function works on its own copy of the target and touches no widget. The second
        // changes widgets and so has to run on the GUI thread. Both copy target because the local
        // one is gone by then.
        runInBackground(
            output, [target = *target] { return fetchCertificateChain(target); },
            [input, output, fetch,
             target = *target](std::expected<FetchedChain, std::string> fetched) {
                // Comes before the error check so that a failed fetch gives the button back too.
                fetch->setEnabled(true);
                if (!fetched) {
                    showText(output, "Error: " + fetched.error());
                    return;
                }
                // Puts the chain in the input so that "Decode" can be used on it afterwards. The
                // report shown now has the details whether or not the box is ticked.
                input->setPlainText(QString::fromStdString(fetched->Pem));
                showText(output, fetchedChainReport(target, *fetched, std::time(nullptr)));
            });
    });
    // click() does nothing on a disabled button, so Return cannot start a second fetch either.
    QObject::connect(host, &QLineEdit::returnPressed, fetch, &QPushButton::click);
    QWidget* fetchRow = border(nullptr, nullptr, nullptr, fetch, host);

    auto* page = new QWidget;
    auto* rows = new QGridLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    // The input above its buttons, as a border layout with only centre and bottom would put them.
    auto* upper = new QWidget;
    auto* upperColumn = new QVBoxLayout(upper);
    upperColumn->setContentsMargins(0, 0, 0, 0);
    upperColumn->addWidget(input, 1);
    upperColumn->addWidget(decode);
    upperColumn->addWidget(clearRow);
    upperColumn->addWidget(fetchRow);
    rows->addWidget(upper, 0, 0);
    rows->addWidget(output, 1, 0);
    // Equal stretch shares the height between the input half and the output.
    rows->setRowStretch(0, 1);
    rows->setRowStretch(1, 1);
    // Dropped certificate files go into the input as PEM and are decoded.
    acceptFileDrops(page, [input, output, decode](const QStringList& paths) {
        std::vector<std::string> files;
        for (const QString& path : paths) {
            files.push_back(path.toStdString());
        }
        // On failure the input keeps its old text and only the output changes.
        const auto pem = certificateFilesAsPem(files);
        if (!pem) {
            showText(output, "Error: " + pem.error());
            return;
        }
        input->setPlainText(QString::fromStdString(*pem));
        // Runs the button's own handler, so the details box applies to dropped files too. The
        // input must be filled first, since the handler reads it.
        decode->click();
    });
    return page;
}

} // namespace ambertrove
