/*
 * Builds a page that escapes or unescapes the left text into the right one as the user types or
 * changes an option. Each trigger runs the same update, which takes a snapshot of the controls,
 * hands the conversion to LatestPass and shows the outcome in the output and the message line.
 */
#include "text-backslash-page.hpp"

#include "file-drop.hpp"
#include "large-text.hpp"
#include "latest-pass.hpp"
#include "text-backslash.hpp"
#include "widgets.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSplitter>

namespace ambertrove {

QWidget* backslashScreen(App&, QMainWindow*) {
    auto* escape = new QRadioButton("Escape");
    auto* unescape = new QRadioButton("Unescape");
    auto* format = new QComboBox;
    format->setPlaceholderText("(Select one)");
    for (const EscapeFormatInfo& info : escapeFormats()) {
        format->addItem(QString::fromUtf8(info.Label), QString::fromUtf8(info.Name));
    }
    format->setCurrentIndex(0);
    QWidget* top = hbox({escape, unescape, label("Format:"), format});
    static_cast<QHBoxLayout*>(top->layout())->addStretch(1);
    // A button group is exclusive by default, so checking one choice unchecks the other.
    auto* mode = new QButtonGroup(top);
    mode->addButton(escape);
    mode->addButton(unescape);
    escape->setChecked(true);

    auto* input = multiLineEntry("Enter text to escape/unescape");
    auto* output = multiLineEntry("Output will appear here");
    for (QPlainTextEdit* entry : {input, output}) {
        useFixedFont(entry);
    }
    passTabOn(output);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(input);
    split->addWidget(output);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    // Without this, dragging the handle could shrink a text area to nothing.
    split->setChildrenCollapsible(false);
    auto* message = label("");
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QWidget* page = border(top, message, nullptr, nullptr, split);
    auto* pass = new LatestPass(page, 20);
    const auto update = [=] {
        // The index is -1 when the combo box has no selection, and it must not reach the table
        // below.
        const int index = format->currentIndex();
        if (index < 0) {
            return;
        }
        // The items were added in the order of escapeFormats(), so the row is also the index into
        // it.
        const EscapeFormat chosen = escapeFormats()[static_cast<std::size_t>(index)].Format;
        const bool escaping = escape->isChecked();
        const QString text = entryText(input);
        // Holds copies of the text and options and touches no widget, so later edits can't change
        // a conversion that is under way.
        const auto compute = [text, chosen, escaping] {
            const std::string utf8 = text.toStdString();
            const auto result = escaping ? escapeText(utf8, chosen) : unescapeText(utf8, chosen);
            return result ? std::make_pair(QString::fromStdString(*result), QString())
                          : std::make_pair(QString(),
                                           "Error: " + QString::fromStdString(result.error()));
        };
        pass->run(static_cast<std::size_t>(text.size()), compute,
                  [output, message](const std::pair<QString, QString>& shown) {
                      // One half of the pair is empty: success clears an old error, and an error
                      // clears the old output.
                      setEntryText(output, shown.first);
                      message->setText(shown.second);
                  });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, page, update);
    readsTextOnChange(input);
    // Listening to one button is enough: choosing Unescape also toggles Escape off, and a second
    // connection would run update twice for each switch.
    QObject::connect(escape, &QRadioButton::toggled, page, update);
    QObject::connect(format, &QComboBox::currentIndexChanged, page, update);
    loadTextOnDrop(page, input, [message](const QString& reason) { message->setText(reason); });
    return page;
}

} // namespace ambertrove
