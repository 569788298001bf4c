#include "large-text.hpp"

#include "support/test-support.hpp"
#include "widgets.hpp"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace ambertrove;
using testing_support::waitUntil;

// What the plain editor itself gives back for a text: the reference for entryText().
QString plainReference(const QString& text) {
    QTextDocument doc;
    doc.setPlainText(text);
    return doc.toPlainText();
}

// The same for the raw reading (no-break spaces and line separators kept).
QString rawReference(const QString& text) {
    QTextDocument doc;
    doc.setPlainText(text);
    QString raw = doc.toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

QString repeated(const QString& unit, qsizetype size) {
    QString text;
    while (text.size() < size) {
        text += unit;
    }
    return text;
}

std::unique_ptr<QPlainTextEdit> entry() {
    return std::unique_ptr<QPlainTextEdit>(multiLineEntry("entry"));
}

void setAndWait(QPlainTextEdit* e, const QString& text) {
    setEntryText(e, text);
    ASSERT_TRUE(waitUntil([&] { return !entryTextPending(e); }, std::chrono::seconds(60)));
}

// Texts laid out on the pool read back exactly as the editor would give them: pieces of long
// lines joined, grouped lines parted again, every kind of line break and special space kept.
TEST(LargeText, TextsReadBackAsThePlainEditorGivesThem) {
    const QString longLine = repeated("{\"key\":\"value\",\"n\":12}", 5 * kMaxShownLine + 7);
    const QString surrogates = repeated(QString::fromUtf8("a😀"), 3 * kMaxShownLine);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"one long line", longLine},
        {"long line between short ones", "first\n" + longLine + "\nlast"},
        {"pairs are never split", surrogates},
        {"many short lines", repeated("line of text\n", kLargeText + 10)},
        {"crlf and cr breaks", repeated("a\r\nb\rc\n", kLargeText)},
        {"no-break space and separators",
         repeated(QString::fromUtf8("a\u00a0b\u2028c\n"), kLargeText)},
        {"trailing break", longLine + "\n"},
        {"empty lines", repeated("\n\n\nx", kLargeText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = entry();
        // Live pages read the text as the change arrives, when it comes ready-made from the pool.
        readsTextOnChange(e.get());
        QString readOnChange;
        QObject::connect(e.get(), &QPlainTextEdit::textChanged, e.get(),
                         [&] { readOnChange = entryText(e.get()); });
        setAndWait(e.get(), c.text);
        EXPECT_EQ(readOnChange, plainReference(c.text));
        EXPECT_EQ(entryText(e.get()), plainReference(c.text));
        EXPECT_EQ(entryRawText(e.get()), rawReference(c.text));
        // No block is longer than a shown line plus one (a pair kept whole).
        for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
            if (!b.text().contains(QChar::LineSeparator)) {
                ASSERT_LE(b.length() - 1, kMaxShownLine + 1);
            }
        }
    }
}

TEST(LargeText, SmallTextsAreSetAtOnceAndSignalOnce) {
    auto e = entry();
    QSignalSpy changed(e.get(), &QPlainTextEdit::textChanged);
    setEntryText(e.get(), "short\ntext");
    EXPECT_FALSE(entryTextPending(e.get()));
    EXPECT_EQ(e->toPlainText(), "short\ntext");
    EXPECT_EQ(changed.count(), 1);
}

TEST(LargeText, LargeTextSignalsWhenInPlaceAndTheEntryIsReadOnlyMeanwhile) {
    auto e = entry();
    QSignalSpy changed(e.get(), &QPlainTextEdit::textChanged);
    const QString text = repeated("0123456789\n", kLargeText + 1);
    bool done = false;
    setEntryText(e.get(), text, [&] { done = true; });
    EXPECT_TRUE(e->isReadOnly());
    EXPECT_TRUE(entryTextPending(e.get()));
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_FALSE(e->isReadOnly());
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(entryText(e.get()), plainReference(text));
}

// The text made with the document never outlives an edit, not even one in the same turn.
TEST(LargeText, AnEditRightAfterTheLayoutIsRead) {
    auto e = entry();
    readsTextOnChange(e.get());
    const QString text = repeated("0123456789\n", kLargeText + 1);
    QStringList seen;
    setEntryText(e.get(), text, [&] {
        seen << entryText(e.get());
        QTextCursor(e->document()).insertText("edited ");
        seen << entryText(e.get());
    });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(seen[0], plainReference(text));
    EXPECT_EQ(seen[1], plainReference("edited " + text));
    QTest::qWait(10);
    EXPECT_EQ(entryText(e.get()), plainReference("edited " + text));
}

// A newer text wins over one still being laid out, also when the newer one is small.
TEST(LargeText, TheNewestTextWins) {
    auto e = entry();
    setEntryText(e.get(), repeated("old\n", kLargeText));
    const QString newer = repeated("new\n", kLargeText);
    setEntryText(e.get(), newer);
    ASSERT_TRUE(waitUntil([&] { return !entryTextPending(e.get()); }, std::chrono::seconds(60)));
    QTest::qWait(50); // the first layout's result, if it were shown, would arrive by now
    EXPECT_EQ(entryText(e.get()), plainReference(newer));

    setEntryText(e.get(), repeated("big\n", kLargeText));
    setEntryText(e.get(), "small");
    QTest::qWait(50);
    ASSERT_TRUE(waitUntil([&] { return !entryTextPending(e.get()); }, std::chrono::seconds(60)));
    EXPECT_EQ(entryText(e.get()), "small");
    EXPECT_FALSE(e->isReadOnly());
}

// Pasting a long line into the middle of a text, editing in a piece, and copying a selection
// across pieces all see the real text.
TEST(LargeText, PasteEditAndCopyAcrossPieces) {
    auto e = entry();
    e->setPlainText("head\ntail");
    QTextCursor at = e->textCursor();
    at.setPosition(5); // the start of "tail"
    e->setTextCursor(at);
    const QString pasted = repeated("abcdefghij", 3 * kMaxShownLine);
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(e.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !entryTextPending(e.get()); }, std::chrono::seconds(60)));
    EXPECT_EQ(entryText(e.get()), "head\n" + pasted + "tail");

    // Typing lands where the cursor stands: after the pasted text.
    QTest::keyClicks(e.get(), "X");
    EXPECT_EQ(entryText(e.get()), "head\n" + pasted + "Xtail");

    // A line break typed inside a piece is a real one.
    QTextCursor inside = e->textCursor();
    inside.setPosition(5 + static_cast<int>(kMaxShownLine) + 10);
    e->setTextCursor(inside);
    QTest::keyClick(e.get(), Qt::Key_Return);
    const QString text = entryText(e.get());
    EXPECT_EQ(text.count(u'\n'), 2);
    EXPECT_EQ(QString(text).remove(u'\n'), "head" + pasted + "Xtail");

    e->selectAll();
    e->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), text);
}

} // namespace
