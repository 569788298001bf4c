#include "log-view.hpp"

#include "support/test-support.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ambertrove::LogView;

std::string numberedLines(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

// The row a point in the middle of the given row's height falls in (the view's top margin is
// less than half a row).
int rowY(const LogView& log, int row) {
    const int height = log.fontMetrics().lineSpacing();
    return 4 + row * height + height / 2;
}

// The newest 100,000 lines stay under one first row that counts the others, whether they come in
// one batch or many; a line may arrive in pieces; clearing starts the count afresh.
TEST(LogView, KeepsTheNewestLinesUnderACountOfTheDroppedOnes) {
    LogView log;
    log.appendText(numberedLines(0, 100'003));
    ASSERT_EQ(log.rowCount(), 1 + 100'000 + 1); // the note, the kept lines, the empty last line
    EXPECT_EQ(log.rowText(0), "[3 older lines dropped]");
    EXPECT_EQ(log.rowText(1), "line 3");
    EXPECT_EQ(log.rowText(100'000), "line 100002");
    EXPECT_EQ(log.rowText(100'001), "");

    log.appendText("in ");
    log.appendText("pieces\nline b\n");
    EXPECT_EQ(log.rowCount(), 1 + 100'000 + 1);
    EXPECT_EQ(log.rowText(0), "[5 older lines dropped]");
    EXPECT_EQ(log.rowText(1), "line 5");
    EXPECT_EQ(log.rowText(99'999), "in pieces");
    const QString text = log.toPlainText();
    EXPECT_TRUE(text.startsWith("[5 older lines dropped]\nline 5\nline 6\n"));
    EXPECT_TRUE(text.endsWith("line 100002\nin pieces\nline b\n"));

    log.clear();
    EXPECT_EQ(log.toPlainText(), "");
    log.appendText("after clear\n");
    EXPECT_EQ(log.toPlainText(), "after clear\n");
    EXPECT_EQ(log.droppedLines(), 0);

    log.setPlainText("replaced");
    EXPECT_EQ(log.toPlainText(), "replaced");
    EXPECT_EQ(log.rowCount(), 1);
}

// Text that is not UTF-8 shows with replacement characters instead of breaking the log.
TEST(LogView, BadUtf8ShowsAsReplacementCharacters) {
    LogView log;
    log.appendText(std::string("caf\xc3\xa9 \xff\xfe end\n"));
    EXPECT_EQ(log.rowText(0), QString::fromUtf8("café \uFFFD\uFFFD end"));
}

struct Shown {
    Shown() {
        window = std::make_unique<QWidget>();
        before = new QLineEdit;
        log = new LogView("Log will appear here");
        after = new QLineEdit;
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(before);
        layout->addWidget(log);
        layout->addWidget(after);
        window->resize(600, 400);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::unique_ptr<QWidget> window;
    QLineEdit* before = nullptr;
    LogView* log = nullptr;
    QLineEdit* after = nullptr;
};

// Ctrl+A and Ctrl+C copy the whole log; a mouse drag selects from where it starts to where it
// ends, across lines; a double click takes a word; Tab moves on from the read-only view.
TEST(LogView, SelectionCopiesTheTextAndTabMovesOn) {
    Shown shown;
    LogView* log = shown.log;
    EXPECT_EQ(log->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    log->appendText("alpha beta\ngamma delta\nepsilon\n");
    log->setFocus();
    ASSERT_TRUE(testing_support::waitUntil([&] { return log->hasFocus(); }));

    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha beta\ngamma delta\nepsilon\n");

    // From the start of "beta" to past the end of "gamma delta".
    QWidget* view = log->viewport();
    const int betaX = 4 + log->fontMetrics().horizontalAdvance("alpha ");
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(betaX, rowY(*log, 0)));
    QTest::mouseMove(view, QPoint(view->width() / 2, rowY(*log, 1)));
    QTest::mouseMove(view, QPoint(view->width() - 2, rowY(*log, 1)));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 2, rowY(*log, 1)));
    EXPECT_EQ(log->selectedText(), "beta\ngamma delta");
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "beta\ngamma delta");

    const int deltaX = 4 + log->fontMetrics().horizontalAdvance("gamma de");
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(deltaX, rowY(*log, 1)));
    EXPECT_EQ(log->selectedText(), "delta");

    QTest::keyClick(log, Qt::Key_Tab);
    EXPECT_TRUE(shown.after->hasFocus());
    EXPECT_EQ(log->toPlainText(), "alpha beta\ngamma delta\nepsilon\n"); // read-only
}

// While the end shows, new lines scroll into view; a user who scrolled up keeps seeing the same
// lines, even as older ones give way.
TEST(LogView, FollowsTheEndOnlyWhileTheEndShows) {
    Shown shown;
    LogView* log = shown.log;
    QScrollBar* bar = log->verticalScrollBar();
    log->appendText(numberedLines(0, 1000));
    EXPECT_EQ(bar->value(), bar->maximum());
    log->appendText(numberedLines(1000, 6000));
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(5000);
    log->appendText(numberedLines(6000, 101'000)); // 1,000 lines drop off the top
    EXPECT_LT(bar->value(), bar->maximum());
    EXPECT_EQ(log->rowText(bar->value()), "line 5000");
    EXPECT_EQ(log->rowText(0), "[1000 older lines dropped]");

    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
