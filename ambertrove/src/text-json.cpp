#include "text-json.hpp"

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
#include <vector>

namespace ambertrove {
namespace {

// Texts longer than this (in UTF-16 units), or whose formatted form would be, are formatted on
// the background pool, so that a pasted log dump does not freeze the window; shorter ones take a
// few milliseconds at most.
constexpr qsizetype backgroundFrom = 1 << 20;

struct JsonPage {
    QPlainTextEdit* editor = nullptr;
    QLabel* message = nullptr;
    std::vector<QPushButton*> buttons;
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
        if (size >= backgroundFrom) {
            break; // large enough to know
        }
    }
    return size;
}

void setBusy(JsonPage& page, bool busy) {
    for (QPushButton* b : page.buttons) {
        b->setEnabled(!busy);
    }
    // Edits made meanwhile would be overwritten by the result.
    page.editor->setReadOnly(busy);
}

// Puts the formatted text into the editor and says its size; a huge text is laid out on the
// pool, and the page stays busy until it is in place.
void showResult(const std::shared_ptr<JsonPage>& page, const QString& formatted,
                std::size_t bytes) {
    const QString size = QStringLiteral("Size: %1").arg(bytes);
    if (formatted.size() < backgroundFrom) {
        setBusy(*page, false);
        // One undoable step, so Ctrl+Z brings the original text back.
        QTextCursor cursor(page->editor->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(formatted);
        page->message->setText(size);
        return;
    }
    // An undo copy of a huge text is not worth its memory.
    setBusy(*page, true);
    setEntryText(page->editor, formatted, [page, size] {
        setBusy(*page, false);
        page->message->setText(size);
    });
}

void formatEditor(const std::shared_ptr<JsonPage>& page, std::string_view indent) {
    page->message->clear();
    QString text = entryRawText(page->editor);
    if (text.size() < backgroundFrom &&
        formattedSizeEstimate(text, static_cast<qsizetype>(indent.size())) < backgroundFrom) {
        auto result = formatJson(text.toStdString(), indent);
        if (!result) {
            page->message->setText(QString::fromStdString(result.error()));
            return;
        }
        showResult(page, QString::fromStdString(*result), result->size());
        return;
    }
    AT_LOG("formatting {} characters of JSON in the background", text.size());
    setBusy(*page, true);
    struct Formatted {
        QString shown; // the formatted text, or the parser's message
        std::size_t bytes = 0;
        bool ok = false;
    };
    runInBackground(
        page->editor,
        [text = std::move(text), indent = std::string(indent)]() mutable {
            auto result = formatJson(text.toStdString(), indent);
            Formatted formatted;
            formatted.ok = result.has_value();
            formatted.bytes = formatted.ok ? result->size() : 0;
            formatted.shown = QString::fromStdString(formatted.ok ? *result : result.error());
            return formatted;
        },
        [page](Formatted formatted) {
            if (formatted.ok) {
                showResult(page, formatted.shown, formatted.bytes);
            } else {
                setBusy(*page, false);
                page->message->setText(formatted.shown);
            }
        });
}

} // namespace

QWidget* jsonScreen(App&, QMainWindow*) {
    auto page = std::make_shared<JsonPage>();
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    page->editor = multiLineEntry("{}");
    page->editor->setFont(mono);
    page->editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    const int margins = 2 * (page->editor->frameWidth() +
                             static_cast<int>(page->editor->document()->documentMargin()));
    page->editor->setMinimumHeight(QFontMetrics(mono).lineSpacing() * 20 + margins);

    page->message = label("");
    page->message->setFont(mono);
    page->message->setWordWrap(true);
    page->message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    QPushButton* compact = button("Format Compact", [page] { formatEditor(page, ""); });
    QPushButton* indented = button("Format Indented", [page] { formatEditor(page, "  "); });
    page->buttons = {compact, indented};

    return border(nullptr, vbox({hbox({compact, indented}), page->message}), nullptr, nullptr,
                  page->editor);
}

} // namespace ambertrove
