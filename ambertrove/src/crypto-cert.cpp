#include "crypto-cert.hpp"

#include "crypto-cert-x509.hpp"
#include "widgets.hpp"

#include <QBoxLayout>
#include <QByteArray>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

namespace ambertrove {
namespace {

struct PemBlock {
    std::string Label;
    std::string Bytes;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlank(std::string_view text) {
    for (char c : text) {
        if (!isBlank(c)) {
            return false;
        }
    }
    return true;
}

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// The first well-formed PEM block: a "-----BEGIN label-----" line (indentation allowed), Base64
// lines, and the matching "-----END label-----". A broken block is skipped for the next one.
// Every search moves forward, so pasted text of any size is scanned in linear time.
std::optional<PemBlock> firstPemBlock(std::string_view input) {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    static constexpr std::string_view kEnd = "-----END ";
    static constexpr std::string_view kDashes = "-----";
    std::size_t nextEnd = 0;
    bool endSought = false;
    std::size_t from = 0;
    for (std::size_t begin; (begin = input.find(kBegin, from)) != std::string_view::npos;) {
        from = begin + kBegin.size();
        std::size_t lineStart = begin;
        while (lineStart > 0 && (input[lineStart - 1] == ' ' || input[lineStart - 1] == '\t')) {
            --lineStart;
        }
        if (lineStart > 0 && input[lineStart - 1] != '\n' && input[lineStart - 1] != '\r') {
            continue;
        }
        const std::size_t lineEnd = std::min(input.find('\n', from), input.size());
        const std::string_view rest = input.substr(from, lineEnd - from);
        const std::size_t close = rest.find(kDashes);
        if (close == std::string_view::npos || !isBlank(rest.substr(close + kDashes.size()))) {
            continue;
        }
        const std::string label(rest.substr(0, close));
        const std::size_t bodyStart = std::min(lineEnd + 1, input.size());
        if (!endSought || (nextEnd != std::string_view::npos && nextEnd < bodyStart)) {
            nextEnd = input.find(kEnd, bodyStart);
            endSought = true;
        }
        if (nextEnd == std::string_view::npos) {
            return std::nullopt; // no block after this one can be complete either
        }
        QByteArray base64;
        bool clean = true;
        for (std::size_t i = bodyStart; i < nextEnd && clean; ++i) {
            if (isBase64(input[i])) {
                base64.append(input[i]);
            } else {
                clean = isBlank(input[i]);
            }
        }
        const std::string endLine = std::string(kEnd) + label + std::string(kDashes);
        if (!clean || input.substr(nextEnd, endLine.size()) != endLine) {
            continue;
        }
        auto decoded = QByteArray::fromBase64Encoding(
            base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            continue;
        }
        return PemBlock{label, decoded.decoded.toStdString()};
    }
    return std::nullopt;
}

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

QPlainTextEdit* wrappingEntry(const QString& placeholder) {
    QPlainTextEdit* entry = multiLineEntry(placeholder);
    entry->setWordWrapMode(QTextOption::WrapAnywhere);
    setMinimumRows(entry, 15);
    return entry;
}

} // namespace

std::string decodeCertificate(std::string_view input) {
    const std::optional<PemBlock> block = firstPemBlock(input);
    if (!block || block->Label != "CERTIFICATE") {
        return "Error: Failed to decode PEM certificate.";
    }

    ERR_clear_error();
    const auto* der = reinterpret_cast<const unsigned char*>(block->Bytes.data());
    const auto* derEnd = der + block->Bytes.size();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &der, static_cast<long>(block->Bytes.size())), X509_free);
    if (!cert) {
        return "Error parsing X.509 certificate: " + parserError() + "\n";
    }
    if (der != derEnd) {
        return "Error parsing X.509 certificate: trailing data after the certificate\n";
    }

    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string pieces[] = {
        "Common Name:",
        commonNameText(subject),
        "\nSubject:",
        distinguishedNameText(subject),
        "\nValidity:",
        "\n\tValid From:",
        certTimeText(X509_get0_notBefore(cert.get())),
        "\n\tValid To:",
        certTimeText(X509_get0_notAfter(cert.get())),
        "\nIssuer:",
        distinguishedNameText(X509_get_issuer_name(cert.get())),
        "\nSerial Number:",
        serialText(X509_get0_serialNumber(cert.get())),
        "\nSignature Algorithm:",
        signatureAlgorithmText(cert.get()),
        "\nPublic Key Algorithm:",
        publicKeyAlgorithmText(cert.get()),
    };
    std::string text;
    for (const std::string& piece : pieces) {
        text += (text.empty() ? "" : " ") + piece;
    }
    text += "\nSubject Alternative Names:\n";
    for (const std::string& name : dnsNames(cert.get())) {
        text += "\t " + name + "\n";
    }
    return text;
}

QWidget* certScreen(App&, QMainWindow*) {
    QPlainTextEdit* input = wrappingEntry(
        "Paste your PEM-encoded X.509 certificate here.\nCertificate should start with "
        "\"-----BEGIN CERTIFICATE-----\" and end with \"-----END CERTIFICATE-----\"");
    QPlainTextEdit* output = wrappingEntry("Output will appear here");

    QPushButton* decode = button("Decode", [input, output] {
        const QByteArray bytes = input->toPlainText().toUtf8();
        const std::string report =
            decodeCertificate(std::string_view(bytes.constData(), bytes.size()));
        output->setPlainText(
            QString::fromUtf8(report.data(), static_cast<qsizetype>(report.size())));
    });
    QPushButton* clear = button("Clear", [input, output] {
        input->clear();
        output->clear();
    });
    // "Clear" as wide as a third of the row.
    QWidget* clearRow = equalColumns({clear, nullptr, nullptr});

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
    rows->addWidget(upper, 0, 0);
    rows->addWidget(output, 1, 0);
    rows->setRowStretch(0, 1);
    rows->setRowStretch(1, 1);
    return page;
}

} // namespace ambertrove
