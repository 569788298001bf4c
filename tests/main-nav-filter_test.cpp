/*
 * Tests the filter box above the tool tree at two levels. The ranking function is checked on its
 * own with a table of queries; the other tests type into the box of a real window and look at the
 * rows shown, the page opened, the focus and the colours drawn. Together they cover the path of a
 * search: typed text is ranked against the tools, the tree narrows to the matches, one match is
 * highlighted, and Enter opens it while Escape brings the full tree back.
 */
#include "main-nav-filter.hpp"

#include "support/shell-window.hpp"
#include "support/test-support.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambertrove;
using namespace testing_support;

namespace {

// A lower rank is a better match, and no value means no match. A query that fits in several ways
// gets the best of its ranks.
TEST(NavMatchRank, RanksTitleBeforeIntroductionBeforeGroup) {
    struct Case {
        const char* query;
        const char* title;
        const char* intro;
        std::optional<int> rank;
    };
    // The ranks step down from the whole title (0) to its beginning (1), the start of a later word
    // (2), the middle of a word (3), the introduction (4) and the group (5). Case and surrounding
    // spaces do not count, as the second row shows.
    const Case cases[] = {
        {"hash", "Hash", "Plain Text Hash Generator", 0},
        {"  HaSh ", "Hash", "Plain Text Hash Generator", 0},
        {"dns", "DNS Lookup", "DNS Lookup", 1},
        {"look", "DNS Lookup", "DNS Lookup", 2},
        {"ookup", "DNS Lookup", "DNS Lookup", 3},
        {"calculator", "Percentile", "Percentile Calculator", 4},
        {"network", "WHOIS", "WHOIS Lookup", 5},
        {"xyz", "WHOIS", "WHOIS Lookup", std::nullopt},
        {"", "WHOIS", "WHOIS Lookup", 0},
    };
    for (const Case& c : cases) {
        // Each case has a group whose title and introduction are both Network, so "network" finds
        // WHOIS through its group alone and gets 5.
        EXPECT_EQ(navMatchRank(c.query, c.title, c.intro, "Network", "Network"), c.rank)
            << c.query << " / " << c.title;
    }
}

// Google Test creates the fixture anew for each test, so each begins with a new window and an
// empty filter.
class NavFilterWindow : public testing::Test {
protected:
    ShellWindow shell;
};

TEST_F(NavFilterWindow, TypingNarrowsTreeBestMatchesFirstAndEscapeRestoresIt) {
    ASSERT_NE(shell.filter(), nullptr);
    const QStringList all = shell.shownTitles();
    shell.filter()->setFocus();
    QTest::keyClicks(shell.filter(), "calc");
    // Categories stay as parents of their matches, and the indented rows are their tools.
    // Percentile has no "calc" in its title and is found through its introduction, Percentile
    // Calculator.
    EXPECT_EQ(shell.shownTitles(),
              (QStringList{"Numbers", "  Calculator", "  Percentile", "Network",
                           "  IP Subnet Calculator", "Cryptography", "  Checksum"}));
    // Hidden tools stay hidden whatever matches them.
    shell.filter()->clear();
    QTest::keyClicks(shell.filter(), "drip");
    EXPECT_TRUE(shell.shownTitles().isEmpty());
    shell.filter()->clear();
    QTest::keyClicks(shell.filter(), "PROXY");
    // TCP Proxy matches too but is hidden, so SOCKS5 Proxy stands alone. The capitals make no
    // difference.
    EXPECT_EQ(shell.shownTitles(), (QStringList{"Network", "  SOCKS5 Proxy"}));

    // One press clears the text, restores the tree and gives up the focus.
    QTest::keyClick(shell.filter(), Qt::Key_Escape);
    EXPECT_EQ(shell.filter()->text(), "");
    EXPECT_EQ(shell.shownTitles(), all);
    EXPECT_FALSE(shell.filter()->hasFocus());
}

TEST_F(NavFilterWindow, DownUpAndEnterOpenTheHighlightedMatchAndFocusItsPage) {
    shell.filter()->setFocus();
    QTest::keyClicks(shell.filter(), "dns");
    EXPECT_EQ(shell.shownTitles(), (QStringList{"Network", "  DNS Server", "  DNS Lookup"}));
    // The highlight starts on DNS Server. The four keys take it to DNS Lookup, leave it there,
    // move it back to DNS Server and end on DNS Lookup. If Down wrapped round at the end, another
    // page would open.
    QTest::keyClick(shell.filter(), Qt::Key_Down);
    QTest::keyClick(shell.filter(), Qt::Key_Down); // stays on the last match
    QTest::keyClick(shell.filter(), Qt::Key_Up);
    QTest::keyClick(shell.filter(), Qt::Key_Down);
    QTest::keyClick(shell.filter(), Qt::Key_Return);
    EXPECT_EQ(shell.intro()->text(), "DNS Lookup");
    ASSERT_NE(shell.page(), nullptr);
    EXPECT_TRUE(shell.page()->isAncestorOf(QApplication::focusWidget()));
    ASSERT_EQ(shell.tree()->selectedItems().size(), 1);
    EXPECT_EQ(shell.tree()->selectedItems().front()->text(0), "DNS Lookup");

    // Enter without moving opens the best match.
    shell.filter()->setFocus();
    shell.filter()->clear();
    QTest::keyClicks(shell.filter(), "json");
    QTest::keyClick(shell.filter(), Qt::Key_Enter);
    EXPECT_EQ(shell.intro()->text(), "JSON Formatter / Validator");
}

TEST_F(NavFilterWindow, CtrlKAndCtrlFFocusTheBoxFromAnyPage) {
    ASSERT_TRUE(shell.click("Base64"));
    for (const Qt::Key key : {Qt::Key_K, Qt::Key_F}) {
        auto* entry = shell.page()->findChild<QPlainTextEdit*>();
        ASSERT_NE(entry, nullptr);
        entry->setFocus();
        // The editor must really have the focus, because QPlainTextEdit has a use of its own for
        // Ctrl+K, and the window's shortcut has to win over it without changing the text.
        ASSERT_TRUE(waitUntil([&] { return entry->hasFocus(); }));
        const QString before = entry->toPlainText();
        QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
        EXPECT_TRUE(shell.filter()->hasFocus()) << key;
        EXPECT_EQ(entry->toPlainText(), before);
    }
}

TEST_F(NavFilterWindow, OnlyTheTargetIsHighlightedCategoriesOpenThemselvesAndNoMatchIsSaid) {
    ASSERT_TRUE(shell.click("DNS Lookup"));
    // The colour drawn at the right end of a row, clear of its text.
    const auto rowColour = [&](const QString& title) {
        // The grabbed image is in device pixels and the row in logical ones, so the point is
        // scaled. With a right edge of 199, a centre at y 30 and a ratio of 2, the pixel read is
        // (392, 60).
        const QImage image = shell.tree()->viewport()->grab().toImage();
        const QRect row = shell.tree()->visualItemRect(shell.node(title));
        const qreal ratio = image.devicePixelRatio();
        return image.pixelColor(
            QPoint(int((row.right() - 3) * ratio), int(row.center().y() * ratio)));
    };
    // Network is neither the current page nor the match to open, so its row gives the unmarked
    // colour for the comparisons below.
    const QColor plain = rowColour("Network");
    EXPECT_NE(rowColour("DNS Lookup"), plain) << "the current page's row, before filtering";
    shell.filter()->setFocus();
    QTest::keyClicks(shell.filter(), "dns");
    ASSERT_EQ(shell.shownTitles(), (QStringList{"Network", "  DNS Server", "  DNS Lookup"}));
    EXPECT_NE(rowColour("DNS Server"), plain) << "the match Enter opens";
    // The current page loses its mark while a filter is active; otherwise two rows would look like
    // the one Enter opens.
    EXPECT_EQ(rowColour("DNS Lookup"), plain) << "the current page's row, while filtering";
    QTest::keyClick(shell.filter(), Qt::Key_Escape);
    EXPECT_NE(rowColour("DNS Lookup"), plain) << "the current page's row, after filtering";

    // A category's title opens the category page, not its first tool.
    for (const auto& [typed, intro] :
         {std::pair{"Network", "Network Utilities"}, std::pair{"numbers", "Number Tools"}}) {
        // The typed title matches the category itself as a whole, rank 0, whereas a tool found
        // only through its group has rank 5, so the category is the best match.
        shell.filter()->setFocus();
        shell.filter()->clear();
        QTest::keyClicks(shell.filter(), typed);
        QTest::keyClick(shell.filter(), Qt::Key_Return);
        EXPECT_EQ(shell.intro()->text(), intro) << typed;
    }

    // No match leaves a word, not an empty tree.
    auto* noMatch = shell.tree()->findChild<QLabel*>("noToolMatches");
    ASSERT_NE(noMatch, nullptr);
    shell.filter()->setFocus();
    shell.filter()->clear();
    QTest::keyClicks(shell.filter(), "zzzz");
    EXPECT_TRUE(shell.shownTitles().isEmpty());
    EXPECT_TRUE(noMatch->isVisible());
    EXPECT_EQ(noMatch->text(), "No tool matches");
    // Removing one letter leaves "zzz" in the box; Escape then clears it, and the label has to go
    // with the filter.
    QTest::keyClick(shell.filter(), Qt::Key_Backspace);
    QTest::keyClick(shell.filter(), Qt::Key_Escape);
    EXPECT_FALSE(noMatch->isVisible());
}

} // namespace
