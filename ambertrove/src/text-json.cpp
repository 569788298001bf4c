#include "text-json.hpp"

#include "file-drop.hpp"

#include "gui-thread.hpp"
#include "large-text.hpp"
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

// Texts longer than this (in UTF-16 units), or whose formatted form would be, are formatted on
// the background pool, so that a pasted log dump does not freeze the window; shorter ones take a
// few milliseconds at most.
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

// About how many characters the formatted text has: every bracket and comma outside strings
// starts a new line indented by the nesting depth, so deep nesting makes a small text huge.
qsizetype formattedSizeEstimate(const QString& text, qsizetype indentWidth) {
    qsizetype size = text.size();
    qsizetype depth = 0;
    bool inString = false;
    bool escaped = false;
    for (QChar c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == u'\\') {
                escaped = true;
            } else if (c == u'"') {
                inString = false;
            }
            continue;
        }
        switch (c.unicode()) {
        case u'"':
            inString = true;
            break;
        case u'{':
        case u'[':
            ++depth;
            size += 1 + depth * indentWidth;
            break;
        case u'}':
        case u']':
            depth = std::max<qsizetype>(0, depth - 1);
            size += 1 + depth * indentWidth;
            break;
        case u',':
            size += 1 + depth * indentWidth;
            break;
        default:
            break;
        }
        if (size >= kBackgroundFrom) {
            break; // large enough to know
        }
    }
    return size;
}

void setBusy(JsonPage& page, bool busy) {
    for (QPushButton* b : page.Buttons) {
        b->setEnabled(!busy);
    }
    // Edits made meanwhile would be overwritten by the result.
    page.Editor->setReadOnly(busy);
}

// Puts the formatted text into the editor and says its size; a huge text is laid out on the
// pool, and the page stays busy until it is in place.
void showResult(const std::shared_ptr<JsonPage>& page, const QString& formatted,
                std::size_t bytes) {
    const QString size = QStringLiteral("Size: %1").arg(bytes);
    if (formatted.size() < kBackgroundFrom) {
        setBusy(*page, false);
        // One undoable step, so Ctrl+Z brings the original text back.
        QTextCursor cursor(page->Editor->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(formatted);
        page->Message->setText(size);
        return;
    }
    // An undo copy of a huge text is not worth its memory.
    setBusy(*page, true);
    setEntryText(page->Editor, formatted, [page, size] {
        setBusy(*page, false);
        page->Message->setText(size);
    });
}

void formatEditor(const std::shared_ptr<JsonPage>& page, std::string_view indent) {
    page->Message->clear();
    QString text = entryRawText(page->Editor);
    if (text.size() < kBackgroundFrom &&
        formattedSizeEstimate(text, static_cast<qsizetype>(indent.size())) < kBackgroundFrom) {
        auto result = formatJson(text.toStdString(), indent);
        if (!result) {
            page->Message->setText(QString::fromStdString(result.error()));
            return;
        }
        showResult(page, QString::fromStdString(*result), result->size());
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
            if (done.Ok) {
                showResult(page, done.Text, done.Bytes);
            } else {
                setBusy(*page, false);
                page->Message->setText(done.Text);
            }
        });
}

} // namespace

QWidget* jsonScreen(App&, QMainWindow*) {
    auto page = std::make_shared<JsonPage>();
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    page->Editor = multiLineEntry("{}");
    keepTabAsData(page->Editor);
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

    QWidget* root = border(nullptr, vbox({hbox({compact, indented}), page->Message}), nullptr,
                           nullptr, page->Editor);
    loadTextOnDrop(root, page->Editor,
                   [message = page->Message](const QString& reason) { message->setText(reason); });
    return root;
}

} // namespace ambertrove
