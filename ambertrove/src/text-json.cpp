#include "text-json.hpp"

#include "gui-thread.hpp"
#include "log.hpp"
#include "text-json-format.hpp"
#include "widgets.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace ambertrove {
namespace {

// Texts longer than this (in UTF-16 units) are formatted on a worker thread, so that a pasted
// log dump does not freeze the window; shorter ones take a few milliseconds at most.
constexpr qsizetype backgroundFrom = 1 << 20;

struct JsonPage {
    QPlainTextEdit* editor = nullptr;
    QLabel* message = nullptr;
    std::vector<QPushButton*> buttons;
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
    for (QPushButton* b : page.buttons) {
        b->setEnabled(!busy);
    }
    // Edits made meanwhile would be overwritten by the result.
    page.editor->setReadOnly(busy);
}

void showResult(JsonPage& page, const QString& formatted, std::size_t bytes) {
    if (formatted.size() < backgroundFrom) {
        // One undoable step, so Ctrl+Z brings the original text back.
        QTextCursor cursor(page.editor->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(formatted);
    } else {
        // An undo copy of a huge text is not worth its memory.
        page.editor->setPlainText(formatted);
    }
    page.message->setText(QStringLiteral("Size: %1").arg(bytes));
}

void formatEditor(const std::shared_ptr<JsonPage>& page, std::string_view indent) {
    page->message->clear();
    QString text = editorText(page->editor);
    if (text.size() < backgroundFrom) {
        auto result = formatJson(text.toStdString(), indent);
        if (!result) {
            page->message->setText(QString::fromStdString(result.error()));
            return;
        }
        showResult(*page, QString::fromStdString(*result), result->size());
        return;
    }
    AT_LOG("formatting {} characters of JSON in the background", text.size());
    setBusy(*page, true);
    QPointer<QPlainTextEdit> alive(page->editor);
    QThreadPool::globalInstance()->start(
        [page, alive, text = std::move(text), indent = std::string(indent)]() mutable {
            auto result = formatJson(text.toStdString(), indent);
            text = QString();
            QString shown =
                result ? QString::fromStdString(*result) : QString::fromStdString(result.error());
            std::size_t bytes = result ? result->size() : 0;
            bool ok = result.has_value();
            result = {};
            runOnGui([page, alive, shown = std::move(shown), bytes, ok] {
                if (alive.isNull()) {
                    return;
                }
                setBusy(*page, false);
                if (ok) {
                    showResult(*page, shown, bytes);
                } else {
                    page->message->setText(shown);
                }
            });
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
