/*
 * Tests the shared layout helpers, the small widget factories and the server toggle by showing
 * real widgets and reading their state back. Layout tests share one pattern: build the page, give
 * it a size, show it, wait until it is exposed and only then compare geometry. The final test runs
 * whole tool screens to check how the Tab key behaves in their text entries.
 */
#include "widgets.hpp"

#include "crypto-cert.hpp"
#include "crypto-hash-text.hpp"
#include "num-percentile.hpp"
#include "support/test-support.hpp"
#include "text-base64.hpp"
#include "text-json.hpp"
#include "text-sort.hpp"
#include "text-url.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;

TEST(BorderLayout, EdgesTakeTheirSizeAndCentreTheRest) {
    auto* top = new QLabel("top");
    auto* bottom = new QLabel("bottom");
    auto* left = new QLabel("left");
    auto* right = new QLabel("right");
    auto* center = new QLabel("center");
    std::unique_ptr<QWidget> page(border(top, bottom, left, right, center));
    page->resize(600, 400);
    page->show();
    // Geometry is read only after this wait, since a layout need not have placed its widgets
    // before the window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    EXPECT_LT(top->geometry().bottom(), center->geometry().top());
    EXPECT_GT(bottom->geometry().top(), center->geometry().bottom());
    EXPECT_LT(left->geometry().right(), center->geometry().left());
    EXPECT_GT(right->geometry().left(), center->geometry().right());
    EXPECT_EQ(top->width(), bottom->width());
    // Of 400 by 600 pixels in height and width, the edges and gaps may take less than 100 and 150;
    // the centre must get everything else.
    EXPECT_GT(center->height(), 300);
    EXPECT_GT(center->width(), 450);
}

TEST(BorderLayout, EmptyRegionsLeaveNoGap) {
    auto* center = new QLabel("center");
    std::unique_ptr<QWidget> page(border(nullptr, nullptr, nullptr, nullptr, center));
    page->resize(300, 200);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Equality with the full page area rules out both outer margins and spacing kept for the
    // missing regions.
    EXPECT_EQ(center->geometry(), page->rect());
}

TEST(BorderLayout, TopAndBottomLineUpWithTheCentre) {
    // Without side regions the centre is exactly as wide as the top, not indented under it.
    auto* top = new QLabel("top");
    auto* bottom = new QLabel("bottom");
    auto* center = new QLabel("center");
    std::unique_ptr<QWidget> page(border(top, bottom, nullptr, nullptr, center));
    page->resize(300, 200);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    EXPECT_EQ(center->geometry().left(), top->geometry().left());
    EXPECT_EQ(center->geometry().right(), top->geometry().right());
    EXPECT_EQ(bottom->geometry().left(), 0);
    EXPECT_EQ(bottom->width(), page->width());
}

TEST(Widgets, ButtonRunsItsHandlerOnClick) {
    int clicks = 0;
    std::unique_ptr<QPushButton> b(button("Go", [&] { ++clicks; }));
    // A simulated mouse click and a call to click() must each run the handler once, giving 2.
    QTest::mouseClick(b.get(), Qt::LeftButton);
    b->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(b->text(), "Go");
}

TEST(Widgets, EntriesCarryTheirPlaceholdersAndAreFoundByThem) {
    using testing_support::findByText;
    std::unique_ptr<QWidget> page(vbox({button("Send", [] {}), lineEntry("example.com"),
                                        multiLineEntry("Output"), label("Domain")}));
    EXPECT_NE(findByText<QPushButton>(page.get(), "Send"), nullptr);
    EXPECT_NE(findByText<QLineEdit>(page.get(), "example.com"), nullptr);
    EXPECT_NE(findByText<QPlainTextEdit>(page.get(), "Output"), nullptr);
    EXPECT_NE(findByText<QLabel>(page.get(), "Domain"), nullptr);
    // The text exists, but on a button: the search must respect the widget type as well as the
    // text.
    EXPECT_EQ(findByText<QLabel>(page.get(), "Send"), nullptr);
}

TEST(EqualColumns, ColumnsShareTheWidthWhateverTheirContent) {
    auto* narrow = new QLabel("a");
    auto* wide = new QPushButton("a much wider caption than the others");
    auto* third = new QLabel("c");
    std::unique_ptr<QWidget> row(equalColumns({narrow, wide, third}));
    row->resize(900, 40);
    row->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
    // Two pixels of slack, because a width that does not divide evenly leaves some columns a pixel
    // wider.
    EXPECT_NEAR(narrow->width(), third->width(), 2);
    EXPECT_NEAR(narrow->width(), wide->width(), 2);
    EXPECT_LT(narrow->geometry().right(), wide->geometry().left());

    // An empty cell keeps its column; the second row lines up with the first.
    auto* one = new QLabel("1");
    auto* two = new QLabel("2");
    auto* four = new QLabel("4");
    // With three columns, the fourth entry starts the second row. The null entry takes up the
    // third cell; if it were skipped, four would land in the first row.
    std::unique_ptr<QWidget> grid(equalGrid(3, {one, two, nullptr, four}));
    grid->resize(900, 80);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    // 900 / 3 is 300; the tolerance leaves room for the spacing between columns.
    EXPECT_NEAR(one->width(), 300, 10);
    EXPECT_EQ(four->geometry().left(), one->geometry().left());
    EXPECT_GT(four->geometry().top(), one->geometry().bottom());
}

TEST(ServerToggle, CaptionInputsAndStopFollowTheServer) {
    auto* input = new QLabel("input");
    int starts = 0;
    int stops = 0;
    bool startFails = false;
    // The start callback hands back the function that stops the server. An empty one means the
    // start failed, and the toggle must then stay as it was. The counters and the flag are
    // captured by reference, so they have to outlive the toggle.
    auto* toggle = new ServerToggle("Serve", {input}, [&]() -> StopFunction {
        ++starts;
        if (startFails) {
            return {};
        }
        return [&stops] { ++stops; };
    });
    std::unique_ptr<QWidget> page(vbox({input, toggle}));

    startFails = true;
    toggle->click();
    EXPECT_EQ(toggle->text(), "Serve");
    EXPECT_FALSE(toggle->running());
    // Inputs are locked only while a server runs, so after a failed start the user can correct
    // them and try again.
    EXPECT_TRUE(input->isEnabled());

    startFails = false;
    toggle->click();
    EXPECT_EQ(toggle->text(), "Stop");
    EXPECT_TRUE(toggle->running());
    EXPECT_FALSE(input->isEnabled());
    toggle->click();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(toggle->text(), "Serve");
    EXPECT_TRUE(input->isEnabled());

    // A server that ends on its own: stopped, its stop function called once to release it.
    toggle->click();
    toggle->serverEnded();
    // One stop came from the click and one from serverEnded. The second serverEnded below must not
    // call the stop function again.
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(toggle->text(), "Serve");
    EXPECT_TRUE(input->isEnabled());
    toggle->serverEnded(); // nothing left to end
    EXPECT_EQ(stops, 2);
    // The failed attempt counts too: one failure and two successful starts.
    EXPECT_EQ(starts, 3);
}

namespace {

// Tab moves on from entries where a tab means nothing; entries where it is data keep it and
// say how to leave them.
TEST(TabKey, MovesOnUnlessATabIsDataThereAndTheTooltipSaysHowToLeave) {
    struct Case {
        const char* page;
        QWidget* (*build)(App&, QMainWindow*);
        QString placeholder;
        // Decides all the expectations at once: the resulting text, where the focus ends up and
        // whether a tooltip is shown.
        bool tabIsData;
    };
    const Case cases[] = {
        {"percentile", percentileScreen,
         "Enter numbers here\nseparated by new lines\n1.0\n2.0\n3.0\n...\n", false},
        {"cert", certScreen,
         "Paste your PEM-encoded X.509 certificate here.\nCertificate should start with "
         "\"-----BEGIN CERTIFICATE-----\" and end with \"-----END CERTIFICATE-----\"",
         false},
        {"hash", hashScreen, "Enter text to hash", false},
        {"url", urlScreen, "Enter text to encode/decode", false},
        {"json", jsonScreen, "{}", true},
        {"base64", base64Screen, "Enter text to encode/decode", true},
        {"sort", sortScreen, "Enter text to sort", true},
    };
    for (const Case& c : cases) {
        // Adds the page name to failure messages, which would otherwise look alike for all cases.
        SCOPED_TRACE(c.page);
        App app;
        std::unique_ptr<QWidget> page(c.build(app, nullptr));
        auto* entry = testing_support::findByText<QPlainTextEdit>(page.get(), c.placeholder);
        ASSERT_NE(entry, nullptr);
        page->show();
        page->activateWindow();
        // A widget gets keyboard focus only in an active window, so setFocus has to come after
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        entry->setFocus();
        ASSERT_TRUE(testing_support::waitUntil([&] { return entry->hasFocus(); }));
        QTest::keyClicks(entry, "a");
        QTest::keyClick(entry, Qt::Key_Tab);
        // The typed "a" proves that the keys reach the entry. Without it, an entry that ignored
        // all input would pass as one that Tab moves on from.
        EXPECT_EQ(entry->toPlainText(), c.tabIsData ? "a\t" : "a");
        EXPECT_EQ(entry->hasFocus(), c.tabIsData);
        EXPECT_EQ(entry->toolTip(), c.tabIsData ? "Ctrl+Tab: next field" : "");
        if (c.tabIsData) {
            // Through the window, as the key arrives from the system.
            QTest::keyClick(page->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
            EXPECT_FALSE(entry->hasFocus());
        }
    }
}

} // namespace
