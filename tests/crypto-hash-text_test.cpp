/*
 * Checks the text hashing functions against known digests, then drives the page built by
 * hashScreen() through its widgets. The page tests read the result boxes through fieldTexts() and
 * compare them with expectedFor(), which calls the same hash functions directly, so the known
 * digests in the first test are what tie the expected values to the real algorithms. Small inputs
 * are compared right after the change, while the large paste is polled until the boxes settle.
 * Labels, boxes and expected values share one row order, so a new or moved row must change in all
 * three.
 */
#include "crypto-hash-text.hpp"

#include "large-text.hpp"

#include "support/test-support.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using testing_support::findByText;

namespace {

const char* kRowLabels[] = {"Size", "MD5", "SHA1", "SHA2-256", "SHA2-512", "SHA3-256", "SHA3-512"};

// The result boxes in row order (each label stands beside its box).
std::vector<QPlainTextEdit*> resultFields(QWidget* page) {
    std::vector<QPlainTextEdit*> fields;
    // The object name keeps the input box, also a QPlainTextEdit, out of the list. The order is
    // the one in which findChildren() meets the boxes in the object tree.
    for (QPlainTextEdit* e : page->findChildren<QPlainTextEdit*>("hashResult")) {
        fields.push_back(e);
    }
    return fields;
}

QStringList fieldTexts(QWidget* page) {
    QStringList texts;
    for (QPlainTextEdit* e : resultFields(page)) {
        texts << e->toPlainText();
    }
    return texts;
}

// Takes UTF-8 bytes, so size() is the byte count the page must show: "é" gives 2.
QStringList expectedFor(const std::string& text) {
    return {QString::number(text.size()),
            QString::fromStdString(hashMD5(text)),
            QString::fromStdString(hashSHA1(text)),
            QString::fromStdString(hashSHA256(text)),
            QString::fromStdString(hashSHA512(text)),
            QString::fromStdString(hashSHA3_256(text)),
            QString::fromStdString(hashSHA3_512(text))};
}

} // namespace

TEST(HashText, FunctionsUseTheirAlgorithms) {
    EXPECT_EQ(hashMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hashSHA1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hashSHA256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The first 16 hex digits, 64 bits of the digest, are enough to tell the algorithms apart.
    EXPECT_EQ(hashSHA512("abc").substr(0, 16), "ddaf35a193617aba");
    EXPECT_EQ(hashSHA3_256(""), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
    EXPECT_EQ(hashSHA3_512("abc").substr(0, 16), "b751850b1a57168a");
}

TEST(HashText, PageShowsLabelsAndDigestsOfEmptyInputWhenBuilt) {
    App app;
    std::unique_ptr<QWidget> page(hashScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    for (const char* text : kRowLabels) {
        EXPECT_NE(findByText<QLabel>(page.get(), text), nullptr) << text;
    }
    ASSERT_NE(findByText<QPlainTextEdit>(page.get(), "Enter text to hash"), nullptr);
    // Fatal on a mismatch, because the loop below indexes fields 0 to 6.
    ASSERT_EQ(resultFields(page.get()).size(), 7u);
    EXPECT_EQ(fieldTexts(page.get()), expectedFor(""));

    // Each label stands beside its own entry.
    page->resize(700, 500);
    // Showing the page makes its layout place the children; the positions compared below depend on
    // that.
    page->show();
    const auto fields = resultFields(page.get());
    for (int i = 0; i < 7; ++i) {
        QLabel* l = findByText<QLabel>(page.get(), kRowLabels[i]);
        // Label and box may have different parents, so both are mapped to page coordinates. A box
        // at y 100 with height 30 accepts label centres from 100 to 129.
        const int labelMid = l->mapTo(page.get(), l->rect().center()).y();
        const QRect field(fields[i]->mapTo(page.get(), QPoint(0, 0)), fields[i]->size());
        EXPECT_TRUE(labelMid >= field.top() && labelMid <= field.bottom()) << kRowLabels[i];
    }
}

TEST(HashText, PageFollowsEveryChangeAndCountsBytes) {
    App app;
    std::unique_ptr<QWidget> page(hashScreen(app, nullptr));
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to hash");
    const QStringList fresh = fieldTexts(page.get());

    QTest::keyClicks(input, "ab");
    QTest::keyClicks(input, "c");
    EXPECT_EQ(fieldTexts(page.get()), expectedFor("abc"));

    // Bytes, not characters: é is two bytes in UTF-8, a character beyond the BMP four.
    input->setPlainText(QString::fromUtf8("é"));
    EXPECT_EQ(fieldTexts(page.get()).front(), "2");
    EXPECT_EQ(fieldTexts(page.get()), expectedFor("é"));
    input->setPlainText(QString::fromUtf8("😀"));
    EXPECT_EQ(fieldTexts(page.get()).front(), "4");

    // Text typed into a result is overwritten at the next change; clearing restores a fresh page.
    resultFields(page.get())[1]->setPlainText("junk");
    // The emptied input must recompute all rows, which also replaces the junk put into the MD5
    // box.
    input->clear();
    EXPECT_EQ(fieldTexts(page.get()), fresh);
}

// A pasted file is hashed on the pool; the digests end as the synchronous ones of the text.
TEST(HashText, LargeTextsEndWithTheDigestsOfTheFinalText) {
    App app;
    std::unique_ptr<QWidget> page(hashScreen(app, nullptr));
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to hash");
    std::string text;
    // Each line is 52 bytes, so the loop stops after 57,693 lines with 3,000,036 bytes.
    while (text.size() < 3'000'000) {
        text += "2026-12-15 host app[1]: served in 12 ms, status 200\n";
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    // The cursor may go to the end only once nothing is pending, so that "xy" lands behind the
    // whole paste.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !entryTextPending(input); },
                                           std::chrono::seconds(60)));
    input->moveCursor(QTextCursor::End);
    QTest::keyClicks(input, "xy");
    // Digests of the text without "xy" may still be showing, so the wait is for the final values.
    // Each poll hashes the whole text again in expectedFor().
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return fieldTexts(page.get()) == expectedFor(text + "xy"); },
        std::chrono::seconds(60)));
}

namespace {

// At a narrow size the long digests wrap instead of being cut off, every line in view, and a
// copy gives the whole digest on one line; the results take no typing.
TEST(HashText, LongDigestsShowWholeAndCopyWhole) {
    App app;
    std::unique_ptr<QWidget> page(hashScreen(app, nullptr));
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to hash");
    ASSERT_NE(input, nullptr);
    page->resize(600, 600);
    page->show();
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QTest::keyClicks(input, "abc");
    const auto fields = resultFields(page.get());
    ASSERT_EQ(fields.size(), 7u);
    QCoreApplication::processEvents();
    for (QPlainTextEdit* field : fields) {
        const QString text = field->toPlainText();
        // Every laid-out line fits in the box.
        const int lines = int(field->document()->documentLayout()->documentSize().height());
        // A plain text edit's document layout reports its height in lines, not pixels, hence the
        // multiplication: 3 lines at 15 pixels need a viewport of at least 45.
        EXPECT_LE(lines * field->fontMetrics().lineSpacing(), field->viewport()->height())
            << text.toStdString();
        // Text 900 pixels wide laid out in 2 lines needs a viewport of at least 450; a narrower
        // one would mean that part of a line is cut off.
        EXPECT_GE(field->viewport()->width(), field->fontMetrics().horizontalAdvance(text) / lines)
            << text.toStdString();
    }
    QPlainTextEdit* sha512 = fields[4];
    // Without a real wrap here, the copy check below would prove nothing about joined lines.
    EXPECT_GT(int(sha512->document()->documentLayout()->documentSize().height()), 1)
        << "wraps at this width";
    sha512->setFocus();
    QTest::keyClicks(sha512, "typed");
    EXPECT_EQ(sha512->toPlainText().toStdString(), hashSHA512("abc"));
    // Wrapping is only visual, so selecting all and copying must put no line break into the
    // clipboard.
    QTest::keyClick(sha512, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(sha512, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), hashSHA512("abc"));
}

} // namespace
