/*
 * Drives the hex page through its widgets: a converter between text and hex, and a dump view that
 * shows either the converter's bytes or a file. A file comes in by path or by drop, takes over the
 * view and brings its tab to the front; new bytes typed in the converter take the view back. Going
 * to an offset or finding bytes sets the view's selection, which the copy buttons then read. The
 * tests poll for results that may come late.
 */
#include "text-hex-page.hpp"

#include "text-hex-view.hpp"
#include "text-hex.hpp"

#include "support/test-support.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::labelTexts;
using testing_support::waitUntil;

namespace {

// The page is declared after the app, so it is destroyed first. The raw pointers refer to widgets
// inside the page and are valid as long as it lives. A failed assertion in SetUp keeps the test
// body from running, so the tests use them without another check.
class HexPage : public testing::Test {
protected:
    void SetUp() override {
        m_page.reset(hexScreen(m_app, nullptr));
        m_page->resize(900, 600);
        m_page->show();
        input = findByText<QPlainTextEdit>(
            m_page.get(), "Enter text, or hex bytes (a dump of xxd or hexdump -C too)");
        output = findByText<QPlainTextEdit>(m_page.get(), "Output will appear here");
        view = m_page->findChild<HexView*>();
        tabs = m_page->findChild<QTabWidget*>();
        ASSERT_TRUE(input && output && view && tabs);
    }
    bool saw(const QString& text) {
        return waitUntil([&] { return labelTexts(m_page.get()).contains(text); });
    }
    // The select that offers the option.
    QComboBox* combo(const QString& option) {
        for (auto* c : m_page->findChildren<QComboBox*>()) {
            if (c->findText(option) >= 0) {
                return c;
            }
        }
        return nullptr;
    }
    QString path(const char* name) { return m_dir.filePath(name); }

    App m_app;
    std::unique_ptr<QWidget> m_page;
    QTemporaryDir m_dir;
    QPlainTextEdit* input = nullptr;
    QPlainTextEdit* output = nullptr;
    HexView* view = nullptr;
    QTabWidget* tabs = nullptr;
};

} // namespace

TEST_F(HexPage, ConvertsBothWaysAndNamesThePlaceOfBadHex) {
    input->setFocus();
    QTest::keyClicks(input, "hello");
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "68 65 6c 6c 6f"; }));
    findByText<QCheckBox>(m_page.get(), "Uppercase")->click();
    auto* group = combo("2 bytes");
    group->setCurrentIndex(group->findText("2 bytes"));
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "6865 6C6C 6F"; }));
    // The dump view shows the same bytes.
    QString row = QString::fromStdString(hexdumpCanonical("hello"));
    // The dump ends with a line for the closing offset; the cut at the first newline leaves the
    // data row. That row is in lower case and single bytes, so Uppercase and the grouping change
    // the output text but not the view.
    row.truncate(row.indexOf('\n'));
    EXPECT_EQ(view->shownRows(), QStringList{row});

    findByText<QRadioButton>(m_page.get(), "Hex to Text")->click();
    input->clear();
    QTest::keyClicks(input, "0x68 0x69");
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "hi"; }));
    QTest::keyClicks(input, " 7");
    // The count is for one run of digits, not the whole input. 0x68 0x69 fills columns 1 to 9 and
    // the space is column 10, which puts the lone 7 at column 11.
    EXPECT_TRUE(saw("Error: odd number of hex digits (1) in \"7\" at line 1, column 11"));

    // A pasted dump turns back into its bytes.
    input->clear();
    QTest::keyClicks(input, "00000000: 6869 0a                                hi.");
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "hi\n"; }));
}

TEST_F(HexPage, OpensALargeFileAtOnceAndGoesFindsAndCopies) {
    // A sparse file past 4 GiB: only the rows shown are ever read.
    const QString big = path("big.bin");
    {
        // resize_file needs a file that exists, so an empty one is written first.
        testing_support::writeFile(big.toStdString(), "");
        std::filesystem::resize_file(big.toStdString(), (4ull << 30) + 32);
        QFile f(big);
        // ReadWrite keeps the content and size, where WriteOnly alone would truncate the file. The
        // end of the block destroys f, which closes it and writes out the buffered bytes before
        // the page opens the file.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek((4ull << 30) + 16);
        f.write("needle in a heap");
    }
    auto* file = findByText<QLineEdit>(m_page.get(), "File to view");
    ASSERT_NE(file, nullptr);
    file->setText(big);
    QTest::keyClick(file, Qt::Key_Return);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(view->size(), (4ull << 30) + 32);
    ASSERT_FALSE(view->shownRows().isEmpty());
    // The offset has nine digits even in the first row: the width follows the size of the file, so
    // the columns stay in line down to row 100000010.
    EXPECT_EQ(view->shownRows().front(),
              "000000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|");

    auto* offset = findByText<QLineEdit>(m_page.get(), "Offset (hex)");
    offset->setText("0x100000010");
    QTest::keyClick(offset, Qt::Key_Return);
    EXPECT_EQ(view->selectionStart(), 0x100000010u);
    EXPECT_TRUE(view->shownRows().contains(
        "100000010  6e 65 65 64 6c 65 20 69  6e 20 61 20 68 65 61 70  |needle in a heap|"));
    offset->setText("0x200000000");
    QTest::keyClick(offset, Qt::Key_Return);
    EXPECT_TRUE(saw("Offset 0x200000000 is past the end (0x100000020 bytes)"));

    // Search from the start, in a small file of our own.
    const QString small = path("small.bin");
    testing_support::writeFile(small.toStdString(), std::string("ab\x01\x02zz\x01\x02", 8));
    file->setText(small);
    QTest::keyClick(file, Qt::Key_Return);
    auto* find = findByText<QLineEdit>(m_page.get(), "Bytes to find");
    find->setText("01 02");
    QTest::keyClick(find, Qt::Key_Return);
    ASSERT_TRUE(saw("Found at 0x2"));
    EXPECT_EQ(view->selectionLength(), 2u);
    // A second Return goes on past the current match instead of finding it again: 01 02 stands at
    // offsets 2 and 6.
    QTest::keyClick(find, Qt::Key_Return);
    ASSERT_TRUE(saw("Found at 0x6"));
    findByText<QPushButton>(m_page.get(), "Copy as C Array")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), bytesAsCArray("\x01\x02"));
    view->select(0, 2);
    findByText<QPushButton>(m_page.get(), "Copy as Hex")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "61 62");
    findByText<QPushButton>(m_page.get(), "Copy as Text")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab");
    find->setText("zzz");
    auto* as = combo("Text");
    // The search has read its input as hex so far, and zzz is no hex. As text it is a valid search
    // that fails, since the file holds just two z in a row.
    as->setCurrentIndex(as->findText("Text"));
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_TRUE(saw("Not found"));

    file->setText(path("missing.bin"));
    QTest::keyClick(file, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] {
        for (const QString& t : labelTexts(m_page.get())) {
            if (t.startsWith("Cannot open " + path("missing.bin"))) {
                return true;
            }
        }
        return false;
    }));
}

// A file dropped anywhere on the page opens in the dump view; a folder is refused.
TEST_F(HexPage, DroppedFileOpensInTheDumpView) {
    const QString file = path("dropped.bin");
    testing_support::writeFile(file.toStdString(), std::string(40, '\x01'));
    // Sends the enter and the drop straight to the widget. sendEvent returns after the event is
    // handled, so the mime data on the stack outlives both. The result tells whether the drop was
    // accepted.
    const auto drop = [&](QWidget* target, const QString& local) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(local)});
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    ASSERT_TRUE(drop(input->viewport(), file));
    ASSERT_TRUE(waitUntil([&] { return view->size() == 40u; }));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(findByText<QLineEdit>(m_page.get(), "File to view")->text(), file);
    // 40 bytes make rows of 16, 16 and 8; the closing offset is not among the shown rows.
    EXPECT_EQ(view->shownRows().size(), 3);
    EXPECT_EQ(input->toPlainText(), "") << "the converter keeps its text";
    // A new grouping or case leaves the file in view; new bytes in the converter replace it.
    findByText<QCheckBox>(m_page.get(), "Uppercase")->click();
    EXPECT_EQ(view->size(), 40u);
    input->setFocus();
    QTest::keyClicks(input, "ab");
    ASSERT_TRUE(waitUntil([&] { return view->size() == 2u; }));
    ASSERT_TRUE(drop(input->viewport(), file));
    ASSERT_TRUE(waitUntil([&] { return view->size() == 40u; }));

    // The drop of a folder is accepted too, but answered with a message, and the file in view
    // stays.
    ASSERT_TRUE(drop(m_page.get(), m_dir.path()));
    EXPECT_TRUE(saw("Drop one file here to view its bytes"));
    EXPECT_EQ(view->size(), 40u);
}
