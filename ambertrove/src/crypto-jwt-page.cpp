/*
 * Builds a page that decodes, verifies and signs tokens. A change in the token entry redraws the
 * report and clears the verdict, while the two buttons read the entries at the moment of the click
 * and write their outcome into that same verdict label. Signing puts its result into the token
 * entry, so a new token is decoded along the same path as a pasted one. Both buttons take their
 * key from one lambda, which reads the radio buttons and the key entry.
 */
#include "crypto-jwt-page.hpp"

#include "large-text.hpp"
#include "widgets.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTextOption>

#include <memory>

namespace ambertrove {

std::string jwtDecodeText(const std::string& token, std::int64_t now) {
    // An entry that is empty or all white space gives an empty report instead of an error about a
    // missing token.
    if (token.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {};
    }
    auto decoded = decodeJwt(token);
    return decoded ? jwtReport(*decoded, now) : "Error: " + decoded.error();
}

std::string jwtVerifyText(const std::string& token, const JwtKey& key) {
    auto verified = verifyJwt(token, key);
    if (!verified) {
        return "Not verified: " + verified.error();
    }
    // Decoding again cannot fail here: verifyJwt succeeds only after decodeJwt has accepted the
    // same text.
    return "Signature verified (" + decodeJwt(token)->Alg + ")";
}

QWidget* jwtScreen(App&, QMainWindow*) {
    QPlainTextEdit* token = multiLineEntry("Paste a token: header.payload.signature");
    setMinimumRows(token, 4);
    token->setWordWrapMode(QTextOption::WrapAnywhere);
    QPlainTextEdit* output =
        multiLineEntry("The decoded header, payload and times will appear here");
    useFixedFont(output);
    passTabOn(output);

    auto* secret = new QRadioButton("Secret");
    auto* base64Secret = new QRadioButton("Base64 secret");
    auto* pem = new QRadioButton("PEM key or certificate");
    auto* jwks = new QRadioButton("JWKS");
    QWidget* kinds = hbox({secret, base64Secret, pem, jwks});
    static_cast<QHBoxLayout*>(kinds->layout())->addStretch(1);
    auto* kindGroup = new QButtonGroup(kinds);
    for (QRadioButton* kind : {secret, base64Secret, pem, jwks}) {
        kindGroup->addButton(kind);
    }
    secret->setChecked(true);
    QPlainTextEdit* keyEntry = multiLineEntry("Secret, PEM key or certificate, or JWKS");
    setMinimumRows(keyEntry, 4);
    QLabel* verdict = label("");
    verdict->setWordWrap(true);
    verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Reads the widgets on each call, so a click uses what is entered at that moment. The Base64
    // button has no kind of its own: it falls through to Secret, and SecretIsBase64 tells the two
    // apart.
    const auto currentKey = [=] {
        JwtKey key;
        key.Material = entryText(keyEntry).toStdString();
        key.SecretIsBase64 = base64Secret->isChecked();
        key.KeyKind = pem->isChecked()    ? JwtKey::Kind::Pem
                      : jwks->isChecked() ? JwtKey::Kind::Jwks
                                          : JwtKey::Kind::Secret;
        return key;
    };
    QPushButton* verify = button("Verify", [=] {
        verdict->setText(
            QString::fromStdString(jwtVerifyText(entryText(token).toStdString(), currentKey())));
    });

    QPlainTextEdit* header = multiLineEntry("Header JSON");
    header->setPlainText("{\n  \"typ\": \"JWT\"\n}");
    QPlainTextEdit* payload = multiLineEntry("Payload JSON");
    useFixedFont(header);
    useFixedFont(payload);
    auto* alg = new QComboBox;
    alg->setPlaceholderText("(Select one)");
    for (const auto& name : jwtAlgorithms()) {
        alg->addItem(QString::fromStdString(name));
    }
    alg->setCurrentIndex(0);
    QPushButton* sign = button("Sign", [=] {
        // The index is -1 while nothing is selected, and the algorithm name would then be empty.
        if (alg->currentIndex() < 0) {
            verdict->setText("Not signed: choose an algorithm");
            return;
        }
        auto signed_ = signJwt(entryText(header).toStdString(), entryText(payload).toStdString(),
                               alg->currentText().toStdString(), currentKey());
        if (!signed_) {
            verdict->setText(QString::fromStdString("Not signed: " + signed_.error()));
            return;
        }
        // Has to come before the verdict is set: the change signal runs the handler below at once,
        // and that handler clears the verdict.
        token->setPlainText(QString::fromStdString(*signed_));
        verdict->setText("Signed with " + alg->currentText());
    });

    // The text decoded last, held through a pointer because the handler's own captures are const.
    // textChanged can also fire when only the formatting changed; the comparison then keeps the
    // verdict and the report.
    auto last = std::make_shared<QString>();
    QObject::connect(token, &QPlainTextEdit::textChanged, output, [=] {
        const QString text = entryText(token);
        if (text == *last) {
            return;
        }
        *last = text;
        verdict->clear();
        setEntryText(output, QString::fromStdString(jwtDecodeText(
                                 text.toStdString(), QDateTime::currentSecsSinceEpoch())));
    });

    QWidget* verifyRow = hbox({verify, verdict});
    // Index 1 is the verdict, which takes the spare width of the row.
    static_cast<QHBoxLayout*>(verifyRow->layout())->setStretch(1, 1);
    QWidget* signRow = hbox({label("Algorithm:"), alg, sign});
    static_cast<QHBoxLayout*>(signRow->layout())->addStretch(1);
    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(token);
    left->addWidget(vbox({kinds, keyEntry, verifyRow}));
    left->addWidget(
        border(nullptr, signRow, nullptr, nullptr,
               equalColumns({border(label("Header"), nullptr, nullptr, nullptr, header),
                             border(label("Payload"), nullptr, nullptr, nullptr, payload)})));
    left->setChildrenCollapsible(false);
    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(left);
    panes->addWidget(output);
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 1);
    // Room for the indented JSON and the time lines without wrapping.
    output->setMinimumWidth(output->fontMetrics().horizontalAdvance(QString(50, 'x')));
    panes->setChildrenCollapsible(false);
    return panes;
}

} // namespace ambertrove
