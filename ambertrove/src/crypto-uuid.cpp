/*
 * Produces random UUIDs and puts them on a small page. newUuid draws sixteen random bytes, fixes
 * the version and variant bits and writes them as hex. The page's generate lambda shows the result
 * in the entry, which the copy button reads back.
 */
#include "crypto-uuid.hpp"

#include "log.hpp"
#include "openssl-error.hpp"
#include "widgets.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace ambertrove {
namespace {

std::string randomSourceError() { return lastOpenSslError("the random source reported a failure"); }

} // namespace

std::expected<std::string, std::string> newUuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return std::unexpected(randomSourceError());
    }
    // The mask keeps the low four bits and the OR sets the high ones: 0xe7 becomes 0x47, so the
    // third group starts with 4.
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
    // Only the top two bits are fixed, so 0xff becomes 0xbf and the fourth group starts with 8, 9,
    // a or b.
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // variant 10
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which splits the 32 digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

QWidget* uuidScreen(App&, QMainWindow*) {
    QLineEdit* entry = lineEntry("UUID");
    auto generate = [entry] {
        // Without a fresh UUID the previous one stays; the page has no place for the message.
        if (auto uuid = newUuid()) {
            entry->setText(QString::fromStdString(*uuid));
        } else {
            AT_LOG_ERROR("failed to generate UUID", uuid.error());
        }
    };
    QPushButton* generateButton = button("Generate", generate);
    QPushButton* copyButton =
        button("Copy", [entry] { QGuiApplication::clipboard()->setText(entry->text()); });
    copyButton->setIcon(copyIcon());
    QObject::connect(entry, &QLineEdit::returnPressed, generateButton, &QPushButton::click);

    QWidget* page = vbox({entry, generateButton, copyButton});
    static_cast<QBoxLayout*>(page->layout())->addStretch();
    // Fills the entry once, so the page opens with a UUID.
    generate();
    return page;
}

} // namespace ambertrove
