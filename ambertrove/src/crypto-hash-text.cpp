#include "crypto-hash-text.hpp"

#include "file-drop.hpp"

#include "hashes.hpp"
#include "large-text.hpp"
#include "latest-pass.hpp"
#include "widgets.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <array>

namespace ambertrove {
namespace {

std::string digestOf(std::string_view algo, std::string_view text) {
    auto digest = hashBytes(algo, text);
    return digest ? *digest : "Error: " + digest.error();
}

} // namespace

std::string hashMD5(std::string_view text) { return digestOf("MD5", text); }
std::string hashSHA1(std::string_view text) { return digestOf("SHA1", text); }
std::string hashSHA256(std::string_view text) { return digestOf("SHA256", text); }
std::string hashSHA512(std::string_view text) { return digestOf("SHA512", text); }
std::string hashSHA3_256(std::string_view text) { return digestOf("SHA3-256", text); }
std::string hashSHA3_512(std::string_view text) { return digestOf("SHA3-512", text); }

QWidget* hashScreen(App&, QMainWindow*) {
    struct Row {
        const char* label;
        std::string (*digest)(std::string_view);
    };
    static constexpr std::array<Row, 6> kRows{{
        {"MD5", hashMD5},
        {"SHA1", hashSHA1},
        {"SHA2-256", hashSHA256},
        {"SHA2-512", hashSHA512},
        {"SHA3-256", hashSHA3_256},
        {"SHA3-512", hashSHA3_512},
    }};

    QPlainTextEdit* input = multiLineEntry("Enter text to hash");
    passTabOn(input);
    input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    input->setWordWrapMode(QTextOption::WordWrap);

    // Labels and entries sit in two boxes side by side; each label takes its entry's height so
    // the rows line up.
    auto* labels = new QWidget;
    auto* entries = new QWidget;
    auto* labelBox = new QVBoxLayout(labels);
    auto* entryBox = new QVBoxLayout(entries);
    labelBox->setContentsMargins(0, 0, 8, 0);
    entryBox->setContentsMargins(0, 0, 0, 0);
    std::array<QLineEdit*, 7> fields{};
    const auto addRow = [&](const char* text, std::size_t index) {
        QLineEdit* field = lineEntry();
        QLabel* name = label(text);
        name->setFixedHeight(field->sizeHint().height());
        labelBox->addWidget(name);
        entryBox->addWidget(field);
        fields[index] = field;
    };
    addRow("Size", 0);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        addRow(kRows[i].label, i + 1);
    }

    // Six digests take about 10 ns a byte: a pasted file is hashed on the background pool.
    auto* pass = new LatestPass(input, 15);
    const auto update = [input, fields, pass] {
        const QString text = entryText(input);
        using Digests = std::array<std::string, kRows.size() + 1>;
        const auto compute = [text] {
            const std::string bytes = text.toStdString();
            Digests shown;
            shown[0] = std::to_string(bytes.size());
            for (std::size_t i = 0; i < kRows.size(); ++i) {
                shown[i + 1] = kRows[i].digest(bytes);
            }
            return shown;
        };
        pass->run(static_cast<std::size_t>(text.size()), compute, [fields](const Digests& shown) {
            for (std::size_t i = 0; i < shown.size(); ++i) {
                fields[i]->setText(QString::fromStdString(shown[i]));
                if (i > 0) {
                    fields[i]->setCursorPosition(0); // long digests show their start
                }
            }
        });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, input, update);
    readsTextOnChange(input);
    update();

    // Says why a dropped file was not loaded; hidden until then.
    QLabel* notice = label("");
    notice->setWordWrap(true);
    notice->hide();
    QWidget* page =
        border(nullptr, vbox({border(nullptr, nullptr, labels, nullptr, entries), notice}), nullptr,
               nullptr, input);
    loadTextOnDrop(page, input, [notice](const QString& reason) {
        notice->setText(reason);
        notice->setVisible(!reason.isEmpty());
    });
    return page;
}

} // namespace ambertrove
