/*
 * Runs a lookup off the GUI thread and puts its text into a result widget at a bounded cost. A
 * click or Enter calls prepare, the work it returns runs in the background, and the text comes
 * back to show before the button is enabled again. showResult cuts the text first and picks the
 * wrap mode from what is left.
 */
#include "net-lookup-page.hpp"

#include "widgets.hpp"

#include "gui-thread.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <fmt/format.h>

#include <exception>
#include <memory>

namespace ambertrove {
namespace {

// Wrapping a line costs time in proportion to its length, for every character of it.
constexpr std::size_t kLongLine = 4096;

bool hasLongLine(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline: npos is clamped to the text's size. Lengths are in
        // bytes, and exactly 4096 still wraps.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end - start > kLongLine) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace

void showResult(QPlainTextEdit* result, const std::string& text) {
    std::string_view shown = text;
    std::string note;
    if (shown.size() > kShownResultLimit) {
        std::size_t cut = kShownResultLimit;
        // Steps back while the first byte left out is a continuation byte (10xxxxxx), so a
        // three-byte character starting at cut - 1 is dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut; // not inside a UTF-8 sequence
        }
        shown = shown.substr(0, cut);
        note = fmt::format("\n[shown here: the first {} of {} bytes]", cut, text.size());
    }
    // Set before the text goes in, so a long line is not laid out wrapped first.
    result->setLineWrapMode(hasLongLine(shown) ? QPlainTextEdit::NoWrap
                                               : QPlainTextEdit::WidgetWidth);
    QString content = QString::fromUtf8(shown.data(), qsizetype(shown.size()));
    content += QString::fromStdString(note);
    result->setPlainText(content);
}

void connectLookup(QLineEdit* entry, QPushButton* button, std::function<LookupWork()> prepare,
                   std::function<void(const std::string&)> show) {
    // Both connections copy run but share this flag; disabling the button alone would not stop
    // Enter.
    auto running = std::make_shared<bool>(false);
    auto run = [button, running, prepare = std::move(prepare), show = std::move(show)] {
        if (*running) {
            return;
        }
        *running = true;
        startWork({button});
        LookupWork work = prepare();
        runInBackground(
            button,
            [work = std::move(work)]() -> std::string {
                // A failure becomes result text, so the completion below still clears the flag and
                // enables the button.
                try {
                    return work();
                } catch (const std::exception& e) { // out of memory or threads: say so
                    return std::string("Error: ") + e.what();
                }
            },
            [button, running, show](std::string text) {
                show(text);
                *running = false;
                finishWork({button});
            });
    };
    QObject::connect(button, &QPushButton::clicked, button, run);
    QObject::connect(entry, &QLineEdit::returnPressed, button, run);
}

} // namespace ambertrove
