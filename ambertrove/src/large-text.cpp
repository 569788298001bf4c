#include "large-text.hpp"

#include "gui-thread.hpp"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ambertrove {
namespace {

// The block state of a piece that continues the line of the block before it.
constexpr int kContinues = 0x50494543;
// Set on a document built here: it may hold pieces of long lines (the fast paths skip the block
// walk for other documents).
constexpr char kBuilt[] = "ambertroveBuilt";
// Set on a built document whose line separators all stand for line breaks of the text.
constexpr char kGrouped[] = "ambertroveGrouped";
// The plain text of a document just built, made on the pool with it, for the readers of the
// change that put it in: making it takes a large text's size in fresh memory, which on the GUI
// thread costs a page fault every 4 KiB. Dropped at the first edit and once the event loop has
// gone round. Only for entries marked by readsTextOnChange().
constexpr char kPlainText[] = "ambertrovePlainText";
constexpr char kReadsText[] = "ambertroveReadsText";
// Short lines share a block up to these many lines or characters.
constexpr int kGroupLines = 128;
constexpr qsizetype kGroupChars = 4096;

bool hasPieces(const QTextDocument* doc) { return doc->property(kBuilt).toBool(); }

bool isBreak(QChar c) {
    // The characters at which the document starts a new block.
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) ||
           c == QChar(0xfdd1);
}

bool hasLongLine(const QString& text) {
    if (text.size() <= kMaxShownLine) {
        return false;
    }
    qsizetype run = 0;
    for (QChar c : text) {
        run = isBreak(c) ? 0 : run + 1;
        if (run > kMaxShownLine) {
            return true;
        }
    }
    return false;
}

// The characters of the document between two positions, pieces joined, real breaks as '\n'.
QString rangeText(const QTextDocument* doc, int from, int to) {
    QString out;
    out.reserve(std::max(0, to - from));
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        const int start = std::max(from, b.position());
        const int end = std::min(to, b.position() + b.length() - 1);
        if (b.position() > from && b.position() <= to && b.userState() != kContinues) {
            out += u'\n';
        }
        if (end > start) {
            out += QStringView(b.text()).mid(start - b.position(), end - start);
        }
    }
    if (doc->property(kGrouped).toBool()) {
        out.replace(QChar::LineSeparator, u'\n');
    }
    return out;
}

// The whole text of a built document: the stored characters less the breaks before pieces,
// block breaks (and our own line separators) as '\n'; plain also maps what toPlainText() maps.
// One pass over the characters: a walk of the blocks takes far longer for a large text.
QString wholeText(const QTextDocument* doc, bool plain) {
    std::vector<qsizetype> joins; // positions of the breaks before pieces
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.userState() == kContinues) {
            joins.push_back(b.position() - 1);
        }
    }
    const bool grouped = doc->property(kGrouped).toBool();
    QString text = doc->toRawText();
    QChar* chars = text.data();
    qsizetype kept = 0;
    std::size_t next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (next < joins.size() && joins[next] == i) {
            ++next;
            continue;
        }
        QChar c = chars[i];
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
            c = u'\n';
            break;
        case QChar::LineSeparator:
            if (grouped || plain) {
                c = u'\n';
            }
            break;
        case 0xfdd0:
        case 0xfdd1:
            if (plain) {
                c = u'\n';
            }
            break;
        case QChar::Nbsp:
            if (plain) {
                c = u' ';
            }
            break;
        default:
            break;
        }
        chars[kept++] = c;
    }
    text.truncate(kept);
    return text;
}

// What entryText() reads from a document.
QString plainTextOf(const QTextDocument* doc) {
    return hasPieces(doc) ? wholeText(doc, true) : doc->toPlainText();
}

// What toPlainText() turns some stored characters into.
void plainCharacters(QString& text) {
    for (QChar& c : text) {
        if (c == QChar::LineSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1)) {
            c = u'\n';
        } else if (c == QChar::Nbsp) {
            c = u' ';
        }
    }
}

// The settings of an entry's document that a replacement document takes over.
struct DocumentLook {
    QFont font;
    QTextOption option;
    qreal margin = 4;
};

struct BuiltDocument {
    QTextDocument* doc = nullptr;
    int cursor = 0;
    std::optional<QString> plain; // the document's plain text (see kPlainText)
};

// Builds a document for text on the calling thread. Long lines go in as pieces, and short lines
// share blocks (parted by line separators) so that the document has few blocks: the editor walks
// all blocks whenever it takes a document or changes width. The document is left without a
// thread, for the GUI thread to take.
BuiltDocument buildDocument(const QString& text, const DocumentLook& look, qsizetype cursorAt,
                            bool withPlain) {
    // Separators of our own are told apart from typed ones only when the text has none.
    const bool group = !text.contains(QChar::LineSeparator);
    QString shown;
    shown.reserve(text.size() + text.size() / kMaxShownLine + 16);
    std::vector<int> pieces; // block numbers of continuing pieces
    int block = 0;
    qsizetype run = 0;        // characters of the current line in its current piece
    qsizetype blockChars = 0; // characters in the current block
    int blockLines = 1;
    qsizetype cursor = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i == cursorAt) {
            cursor = shown.size();
        }
        const QChar c = text[i];
        if (isBreak(c)) {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i; // one break, as the editor takes it
            }
            if (group && blockLines < kGroupLines && blockChars < kGroupChars) {
                shown += QChar::LineSeparator;
                ++blockLines;
            } else {
                shown += u'\n';
                ++block;
                blockLines = 1;
                blockChars = 0;
            }
            run = 0;
            continue;
        }
        // Never between the halves of a surrogate pair.
        if (run >= kMaxShownLine && !c.isLowSurrogate()) {
            shown += u'\n';
            ++block;
            pieces.push_back(block);
            run = 0;
            blockChars = 0;
            blockLines = 1;
        }
        shown += c;
        ++run;
        ++blockChars;
    }
    if (cursor < 0) {
        cursor = shown.size();
    }

    auto* doc = new QTextDocument;
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(look.font);
    doc->setDefaultTextOption(look.option);
    doc->setDocumentMargin(look.margin);
    doc->setPlainText(shown);
    shown = QString();
    doc->setProperty(kBuilt, true);
    doc->setProperty(kGrouped, group);
    QTextBlock b = doc->begin();
    int number = 0;
    for (int piece : pieces) {
        while (number < piece && b.isValid()) {
            b = b.next();
            ++number;
        }
        if (b.isValid()) {
            b.setUserState(kContinues);
        }
    }
    doc->setUndoRedoEnabled(true);
    // The editor resets every block's layout whenever it takes a document or changes width;
    // making the (still empty) layout objects here spares it a million allocations. There are
    // always several blocks here, so setting the layout lays out none of them (no font work).
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        b.layout();
    }
    std::optional<QString> plain;
    if (withPlain) {
        plain = plainTextOf(doc);
    }
    doc->moveToThread(nullptr);
    return {doc, static_cast<int>(cursor), std::move(plain)};
}

// Per-entry state of setEntryText(): the newest request and the read-only state to restore.
class PendingText : public QObject {
public:
    explicit PendingText(QObject* parent) : QObject(parent) { setObjectName(kName); }
    static constexpr char kName[] = "ambertrovePendingText";
    quint64 generation = 0;
    bool pending = false;
    bool wasReadOnly = false;
};

PendingText* pendingOf(const QPlainTextEdit* entry, bool create) {
    auto* state = entry->findChild<PendingText*>(PendingText::kName, Qt::FindDirectChildrenOnly);
    if (state == nullptr && create) {
        state = new PendingText(const_cast<QPlainTextEdit*>(entry));
    }
    return state;
}

// A user edit that inserts line breaks into a piece makes real lines: the blocks that begin
// inside the inserted text are no continuations.
void watchPieces(QTextDocument* doc) {
    QObject::connect(doc, &QTextDocument::contentsChange, doc, [doc](int from, int, int added) {
        if (added <= 0 || !hasPieces(doc)) {
            return;
        }
        for (QTextBlock b = doc->findBlock(from).next();
             b.isValid() && b.position() <= from + added; b = b.next()) {
            if (b.userState() == kContinues) {
                b.setUserState(-1);
            }
        }
    });
}

void swapIn(QPlainTextEdit* entry, QTextDocument* doc, int cursorPosition,
            std::optional<QString> plain) {
    doc->moveToThread(QThread::currentThread());
    if (hasPieces(doc)) {
        watchPieces(doc);
    }
    if (plain) {
        doc->setProperty(kPlainText, std::move(*plain));
        const auto dropPlain = [doc] { doc->setProperty(kPlainText, QVariant()); };
        QObject::connect(doc, &QTextDocument::contentsChange, doc, dropPlain,
                         Qt::SingleShotConnection);
        QTimer::singleShot(0, doc, dropPlain);
    }
    QTextDocument* old = entry->document();
    old->setParent(nullptr);
    bool signalled = false;
    const auto probe = QObject::connect(entry, &QPlainTextEdit::textChanged, entry,
                                        [&signalled] { signalled = true; });
    entry->setDocument(doc);
    doc->setParent(entry);
    QTextCursor cursor(doc);
    cursor.setPosition(std::clamp(cursorPosition, 0, doc->characterCount() - 1));
    entry->setTextCursor(cursor);
    QObject::disconnect(probe);
    if (!signalled) {
        Q_EMIT entry->textChanged();
    }
    // Freeing a document of a million blocks takes a while too.
    old->moveToThread(nullptr);
    startBackground([old] {
        old->moveToThread(QThread::currentThread());
        delete old;
    });
}

// Lays out before + text + after on the pool: joining a large text is a large allocation too.
void setLaidOut(QPlainTextEdit* entry, const QString& before, const QString& text,
                const QString& after, qsizetype cursorAt, std::function<void()> done) {
    PendingText* state = pendingOf(entry, true);
    const quint64 generation = ++state->generation;
    if (!state->pending) {
        state->wasReadOnly = entry->isReadOnly();
        state->pending = true;
    }
    entry->setReadOnly(true);
    const DocumentLook look{entry->document()->defaultFont(),
                            entry->document()->defaultTextOption(),
                            entry->document()->documentMargin()};
    const bool withPlain = entry->property(kReadsText).toBool();
    runInBackground(
        entry,
        [before, text, after, look, cursorAt, withPlain] {
            return buildDocument(before.isEmpty() && after.isEmpty() ? text : before + text + after,
                                 look, cursorAt, withPlain);
        },
        [entry, generation, done = std::move(done)](BuiltDocument built) {
            PendingText* state = pendingOf(entry, false);
            if (state == nullptr || state->generation != generation) {
                // A newer text was set meanwhile.
                startBackground([doc = built.doc] {
                    doc->moveToThread(QThread::currentThread());
                    delete doc;
                });
                return;
            }
            state->pending = false;
            entry->setReadOnly(state->wasReadOnly);
            swapIn(entry, built.doc, built.cursor, std::move(built.plain));
            if (done) {
                done();
            }
        });
}

} // namespace

TextEntry::TextEntry(QWidget* parent) : QPlainTextEdit(parent) {}

void TextEntry::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || source == nullptr || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString pasted = source->text();
    // A line separator pasted among ours would read as a line break: such a paste rebuilds.
    const bool ambiguous =
        document()->property(kGrouped).toBool() && pasted.contains(QChar::LineSeparator);
    if (pasted.size() < kLargeText && !ambiguous && !hasLongLine(pasted)) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // The whole text is laid out anew on the pool (no undo step for it).
    const QTextCursor cursor = textCursor();
    const QTextDocument* doc = document();
    const QString before = rangeText(doc, 0, cursor.selectionStart());
    const QString after = rangeText(doc, cursor.selectionEnd(), doc->characterCount() - 1);
    setLaidOut(this, before, pasted, after, before.size() + pasted.size(), {});
}

QMimeData* TextEntry::createMimeDataFromSelection() const {
    if (!hasPieces(document())) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    const QTextCursor cursor = textCursor();
    QString text = rangeText(document(), cursor.selectionStart(), cursor.selectionEnd());
    plainCharacters(text);
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

QString entryText(const QPlainTextEdit* entry) {
    const QTextDocument* doc = entry->document();
    const QVariant made = doc->property(kPlainText);
    if (made.isValid()) {
        return made.toString();
    }
    return plainTextOf(doc);
}

QString entryRawText(const QPlainTextEdit* entry) {
    const QTextDocument* doc = entry->document();
    if (!hasPieces(doc)) {
        QString text = doc->toRawText();
        for (QChar& c : text) {
            if (c == QChar::ParagraphSeparator) { // between blocks, i.e. a line break
                c = u'\n';
            }
        }
        return text;
    }
    return wholeText(doc, false);
}

void setEntryText(QPlainTextEdit* entry, const QString& text, std::function<void()> done) {
    if (text.size() < kLargeText && !hasLongLine(text)) {
        PendingText* state = pendingOf(entry, false);
        if (state != nullptr && state->pending) {
            // Drops the text still being laid out.
            ++state->generation;
            state->pending = false;
            entry->setReadOnly(state->wasReadOnly);
        }
        if (hasPieces(entry->document())) {
            // A fresh document, so no piece marks stay behind.
            entry->document()->setProperty(kBuilt, false);
            entry->document()->setProperty(kGrouped, false);
        }
        entry->setPlainText(text);
        if (done) {
            done();
        }
        return;
    }
    setLaidOut(entry, {}, text, {}, 0, std::move(done));
}

void readsTextOnChange(QPlainTextEdit* entry) { entry->setProperty(kReadsText, true); }

bool entryTextPending(const QPlainTextEdit* entry) {
    const PendingText* state = pendingOf(entry, false);
    return state != nullptr && state->pending;
}

} // namespace ambertrove
