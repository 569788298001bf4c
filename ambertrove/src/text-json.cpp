#include "text-json.hpp"

#include "gui-thread.hpp"
#include "log.hpp"
#include "text-json-format.hpp"
#include "widgets.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <stop_token>
#include <vector>

namespace ambertrove {
namespace {

// Texts longer than this (in UTF-16 units) are formatted on a worker thread, so that a pasted
// log dump does not freeze the window; shorter ones take a few milliseconds at most.
constexpr qsizetype kBackgroundFrom = 1 << 20;

struct JsonPage {
    QPlainTextEdit* Editor = nullptr;
    QLabel* Message = nullptr;
    std::vector<QPushButton*> Buttons;
};

// What a background format hands back to the page.
struct Formatted {
    QString Text; // the formatted text, or the parser's message
    std::size_t Bytes = 0;
    bool Ok = false;
};

// The editor's text as typed. toPlainText() would also turn no-break spaces into plain spaces
// and line separators into line breaks, changing the strings inside the JSON.
QString editorText(QPlainTextEdit* editor) {
    QString text = editor->document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator) { // between blocks, i.e. a line break
            c = u'\n';
        }
    }
    return text;
}

void setBusy(JsonPage& page, bool busy) {
    for (QPushButton* b : page.Buttons) {
        b->setEnabled(!busy);
    }
    // Edits made meanwhile would be overwritten by the result.
    page.Editor->setReadOnly(busy);
}

void showResult(JsonPage& page, const QString& formatted, std::size_t bytes) {
    if (formatted.size() < kBackgroundFrom) {
        // One undoable step, so Ctrl+Z brings the original text back.
        QTextCursor cursor(page.Editor->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(formatted);
    } else {
        // An undo copy of a huge text is not worth its memory.
        page.Editor->setPlainText(formatted);
    }
    page.Message->setText(QStringLiteral("Size: %1").arg(bytes));
}

void formatEditor(const std::shared_ptr<JsonPage>& page, std::string_view indent) {
    page->Message->clear();
    QString text = editorText(page->Editor);
    if (text.size() < kBackgroundFrom) {
        auto result = formatJson(text.toStdString(), indent);
        if (!result) {
            page->Message->setText(QString::fromStdString(result.error()));
            return;
        }
        showResult(*page, QString::fromStdString(*result), result->size());
        return;
    }
    AT_LOG("formatting {} characters of JSON in the background", text.size());
    setBusy(*page, true);
    runInBackground(
        page->Editor,
        [text = std::move(text), indent = std::string(indent)]() mutable {
            // Stops when the program quits; the page itself has no cancel.
            const std::stop_token stop = backgroundStopToken();
            auto result = formatJson(text.toStdString(), indent, stop);
            text = QString();
            Formatted done;
            done.Ok = result.has_value();
            if (stop.stop_requested()) {
                return done; // never shown: quitting drops it
            }
            done.Bytes = result ? result->size() : 0;
            done.Text =
                result ? QString::fromStdString(*result) : QString::fromStdString(result.error());
            return done;
        },
        [page](Formatted done) {
            setBusy(*page, false);
            if (done.Ok) {
                showResult(*page, done.Text, done.Bytes);
            } else {
                page->Message->setText(done.Text);
            }
        });
}

} // namespace

QWidget* jsonScreen(App&, QMainWindow*) {
    auto page = std::make_shared<JsonPage>();
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    page->Editor = multiLineEntry("{}");
    page->Editor->setFont(mono);
    page->Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    const int margins = 2 * (page->Editor->frameWidth() +
                             static_cast<int>(page->Editor->document()->documentMargin()));
    page->Editor->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 20 + margins);

    page->Message = label("");
    page->Message->setFont(mono);
    page->Message->setWordWrap(true);
    page->Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QPushButton* compact = button("Format Compact", [page] { formatEditor(page, ""); });
    QPushButton* indented = button("Format Indented", [page] { formatEditor(page, "  "); });
    page->Buttons = {compact, indented};

    return border(nullptr, vbox({hbox({compact, indented}), page->Message}), nullptr, nullptr,
                  page->Editor);
}

} // namespace ambertrove
