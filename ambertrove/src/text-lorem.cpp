/*
 * Builds placeholder text of an exact length and the page that shows it. The typed length goes
 * through loremLength, which yields a count from 1 to loremLimit or nothing; only a count reaches
 * generateLoremChars, while nothing becomes a message in the output field.
 */
#include "text-lorem.hpp"

#include "widgets.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTextOption>

#include <algorithm>

namespace ambertrove {

const std::string_view loremParagraph =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
    "ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation "
    "ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure dolor in "
    "reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. Excepteur "
    "sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est "
    "laborum.";

std::string generateLoremChars(long long count) {
    std::string out;
    if (count <= 0) {
        return out;
    }
    const auto n = static_cast<std::size_t>(count);
    out.reserve(n);
    // substr clamps each piece to the paragraph, so whole copies are added until a last partial
    // one: 1000 gives 445 + 445 + 110. Copies join without a space, as in "laborum.Lorem".
    while (out.size() < n) {
        out.append(loremParagraph.substr(0, n - out.size()));
    }
    return out;
}

std::optional<long long> loremLength(std::string_view text) {
    const QString trimmed =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) {
        negative = trimmed[i] == u'-';
        ++i;
    }
    // Empty input and a lone sign have no digit and end here.
    if (i == trimmed.size()) {
        return std::nullopt;
    }
    // Any number of digits is an integer; past the limit the value no longer matters.
    long long value = 0;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        // Capping at loremLimit + 1 after each digit keeps value * 10 from overflowing, while the
        // loop still reads on and rejects a letter after many digits. 250000 sticks at 100001 and
        // is returned as 100000.
        value = std::min(value * 10 + (c - u'0'), loremLimit + 1);
    }
    if (negative || value == 0) {
        return std::nullopt;
    }
    return std::min(value, loremLimit);
}

QWidget* loremScreen(App&, QMainWindow*) {
    auto* length = lineEntry("Length (chars)");
    length->setText("1000");
    length->setFixedWidth(160);
    auto* output = multiLineEntry("Generated text will appear here");
    passTabOn(output);
    output->setWordWrapMode(QTextOption::WordWrap);
    setMinimumRows(output, 20);
    // Both the button and Enter in the length field run this. It copies the widget pointers
    // because it outlives this function.
    const auto generate = [=] {
        const std::optional<long long> count = loremLength(length->text().toStdString());
        output->setPlainText(count ? QString::fromStdString(generateLoremChars(*count))
                                   : QString("Please enter a positive integer length."));
    };
    QWidget* top = hbox({label("Length:"), length, button("Generate", generate)});
    static_cast<QHBoxLayout*>(top->layout())->addStretch(1);
    QObject::connect(length, &QLineEdit::returnPressed, output, generate);
    return border(top, nullptr, nullptr, nullptr, output);
}

} // namespace ambertrove
