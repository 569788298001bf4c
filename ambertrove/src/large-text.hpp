#pragma once
// Multi-line entries that stay responsive with very large texts and very long lines.
//
// The plain-text editor lays out and draws a whole line whenever any part of it is shown, so a
// line of some megabytes costs seconds per repaint (every cursor blink). A line longer than
// kMaxShownLine characters is therefore shown in pieces of that length, one per editor row; the
// breaks between the pieces are not part of the text: entryText() leaves them out, and so do
// copying and dragging. Building the editor's document for a large text also takes seconds, so
// large texts (set by a page or pasted) are laid out on the background pool and swapped in.
#include <QPlainTextEdit>
#include <QString>

#include <functional>

class QMimeData;

namespace ambertrove {

// Lines longer than this (in UTF-16 units) are shown in pieces of this length.
inline constexpr qsizetype kMaxShownLine = 1000;
// Texts at least this long are put into an entry on the background pool.
inline constexpr qsizetype kLargeText = 256 * 1024;

// The multi-line entry every page uses (multiLineEntry() makes one).
class TextEntry : public QPlainTextEdit {
public:
    explicit TextEntry(QWidget* parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
};

// The entry's text as QPlainTextEdit::toPlainText() gives it (no-break spaces as spaces), with
// the pieces of long lines joined again.
QString entryText(const QPlainTextEdit* entry);
// The same, but every character as typed (no-break spaces and line separators kept); line
// breaks are '\n'.
QString entryRawText(const QPlainTextEdit* entry);

// Replaces the entry's text, like setPlainText(). A small text is set at once; a large one or
// one with long lines is laid out on the background pool while the entry is read-only, and put
// in when ready (textChanged() is signalled then, and done() runs). A later call wins over an
// earlier one still being laid out.
void setEntryText(QPlainTextEdit* entry, const QString& text, std::function<void()> done = {});

// True while a text handed to setEntryText() is still being laid out.
bool entryTextPending(const QPlainTextEdit* entry);

// For an entry whose page reads its whole text (entryText) at every change: a large text laid
// out on the pool then also has that text made there, for the readers of the change that puts
// it in, instead of on the GUI thread. Other entries do without (it holds the text twice for a
// moment).
void readsTextOnChange(QPlainTextEdit* entry);

} // namespace ambertrove
