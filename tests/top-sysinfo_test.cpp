/*
 * Tests the page that shows the system report above live memory and disk usage. formatBytes and
 * showUsage are checked directly with fixed numbers; the page itself is then built alone and
 * inside the main window, where updates arrive through the event loop and the tests wait for them.
 * The helpers find the two labels and two bars by their order in the page and recognise a filled
 * reading by its text and bar values.
 */
#include "top-sysinfo.hpp"

#include "main-app.hpp"
#include "main-main.hpp"
#include "support/test-support.hpp"
#include "top-sysinfo-report.hpp"

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Borrowed pointers into a page, valid only while that page lives. All null means the page did not
// have the expected widgets.
struct UsageLines {
    QLabel* memoryLabel = nullptr;
    QProgressBar* memoryBar = nullptr;
    QLabel* diskLabel = nullptr;
    QProgressBar* diskBar = nullptr;
};

UsageLines usageLines(QWidget* page) {
    const auto labels = page->findChildren<QLabel*>();
    const auto bars = page->findChildren<QProgressBar*>();
    // The pairing rests on order alone: memory comes before disk among the children. With any
    // other number of labels or bars the pairs would be guesswork, so nothing is returned.
    if (labels.size() != 2 || bars.size() != 2) {
        return {};
    }
    return {labels[0], bars[0], labels[1], bars[1]};
}

// Dereferences all four pointers, so callers first assert that memoryLabel is set. The decimal is
// optional in the patterns because plain bytes print without one, and a bar at 0 counts as not
// filled yet.
bool filled(const UsageLines& u) {
    static const QRegularExpression memory(
        R"(^Memory Usage: \d+\.\d\d% \(\d+(\.\d)? [KMGTPE]?B / \d+(\.\d)? [KMGTPE]?B\)$)");
    static const QRegularExpression disk(
        R"(^Disk Space Usage: \d+\.\d\d% \(\d+(\.\d)? [KMGTPE]?B / \d+(\.\d)? [KMGTPE]?B\)$)");
    return memory.match(u.memoryLabel->text()).hasMatch() &&
           disk.match(u.diskLabel->text()).hasMatch() && u.memoryBar->value() > 0 &&
           u.diskBar->value() > 0;
}

// The report without the figures that change from one second to the next.
std::string steady(const std::string& report) {
    std::string kept;
    for (const std::string& line : splitLines(report)) {
        if (!line.starts_with("Uptime:") && !line.starts_with("Processes:")) {
            kept += line + "\n";
        }
    }
    return kept;
}

} // namespace

TEST(FormatBytes, PowersOf1024WithOneDecimal) {
    // The unit is chosen before rounding, so 1048575 stays in KB and rounds up to "1024.0 KB"
    // instead of becoming 1.0 MB. The largest 64-bit value rounds to 16.0 EB, the last unit
    // needed.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {5ull << 30, "5.0 GB"},
        {(1ull << 40) + (1ull << 39), "1.5 TB"},
        {1ull << 50, "1.0 PB"},
        {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
    };
    for (const auto& [n, expected] : cases) {
        EXPECT_EQ(formatBytes(n), expected) << n;
    }
}

TEST(UsageLines, ReadingShownInLabelsAndBars) {
    auto memoryLabel = std::make_unique<QLabel>();
    auto memoryBar = std::make_unique<QProgressBar>();
    auto diskLabel = std::make_unique<QLabel>();
    auto diskBar = std::make_unique<QProgressBar>();
    // 3686 MiB used is 3.5996 GiB, shown as 3.6 GB.
    const MemoryStat memory{8ull << 30, (8ull << 30) - (3686ull << 20), 3686ull << 20, 45.0};
    const DiskUsage disk{100ull << 30, 25ull << 30, 75ull << 30, 75.0};
    showUsage({memoryLabel.get(), memoryBar.get(), diskLabel.get(), diskBar.get()}, memory, disk);
    EXPECT_EQ(memoryLabel->text(), "Memory Usage: 45.00% (3.6 GB / 8.0 GB)");
    EXPECT_EQ(memoryBar->value(), 45);
    EXPECT_EQ(memoryBar->text(), "45%");
    EXPECT_EQ(diskLabel->text(), "Disk Space Usage: 75.00% (75.0 GB / 100.0 GB)");
    EXPECT_EQ(diskBar->value(), 75);

    // Widgets that are gone are passed over.
    memoryLabel.reset();
    diskBar.reset();
    showUsage({nullptr, memoryBar.get(), diskLabel.get(), nullptr}, MemoryStat{1, 0, 1, 99.99},
              disk);
    // 99.99 is cut to 99. Used equals total in this reading, so the bar follows the percentage
    // handed in and does not work one out.
    EXPECT_EQ(memoryBar->value(), 99);
}

TEST(SysinfoPage, ReportThenEmptyLineAndUsageFilledWithinTwoSeconds) {
    // Created before the page, so that the message logged when monitoring starts is caught.
    LogCapture log;
    App app;
    std::unique_ptr<QWidget> page(sysinfoScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* report = page->findChild<QPlainTextEdit*>();
    ASSERT_NE(report, nullptr);
    const std::string text = report->toPlainText().toStdString();
    EXPECT_TRUE(text.starts_with("User: "));
    EXPECT_TRUE(text.ends_with("\n\n")) << text;
    EXPECT_EQ(steady(text), steady(GetSysInfo() + "\n"));
    EXPECT_FALSE(report->isReadOnly());
    EXPECT_EQ(report->wordWrapMode(), QTextOption::WordWrap);

    const UsageLines usage = usageLines(page.get());
    // usageLines returns nulls if the page's layout changes; stopping here keeps the lines below
    // from following them.
    ASSERT_NE(usage.memoryLabel, nullptr);
    EXPECT_EQ(usage.memoryBar->minimum(), 0);
    EXPECT_EQ(usage.memoryBar->maximum(), 100);
    EXPECT_TRUE(usage.memoryLabel->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(waitUntil([&] { return filled(usage); }, 2s))
        << usage.memoryLabel->text().toStdString() << " | "
        << usage.diskLabel->text().toStdString();
    EXPECT_EQ(log.linesWith("Starting system resource monitoring...").size(), 1u);

    // A late update for a destroyed page finds nothing to touch.
    page.reset();
    // Runs the event loop for 1.2 s, giving an update that was already under way the chance to
    // arrive after the page is gone.
    QTest::qWait(1200);
}

TEST(SysinfoPage, KeepsMovingAfterSwitchingAwayAndBack) {
    // Declared before the window, and therefore destroyed after it.
    Prefs prefs(Prefs::defaultPath(kAppId));
    App app{qApp, &prefs};
    auto window = std::make_unique<QMainWindow>();
    ambertrove::Setup(app, window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* tree = window->findChild<QTreeWidget*>("navigation");
    auto* stack = window->findChild<QStackedWidget*>("pageStack");
    ASSERT_TRUE(tree && stack);
    const auto select = [&](const QString& title) {
        const auto found = tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        // ASSERT_EQ leaves only this lambda, not the test around it. It also needs a lambda that
        // returns nothing.
        ASSERT_EQ(found.size(), 1) << title.toStdString();
        tree->setCurrentItem(found.front());
    };

    select("System Info");
    QWidget* page = stack->currentWidget();
    const UsageLines usage = usageLines(page);
    ASSERT_NE(usage.memoryLabel, nullptr);
    ASSERT_TRUE(waitUntil([&] { return filled(usage); }, 2s));

    select("SQLite");
    ASSERT_NE(stack->currentWidget(), page);
    select("System Info");
    // The same widget must come back, not a rebuilt page; the pointers in usage depend on it.
    ASSERT_EQ(stack->currentWidget(), page);

    // Cleared by hand: only a fresh update fills them again.
    usage.memoryLabel->clear();
    usage.diskLabel->clear();
    EXPECT_TRUE(waitUntil([&] { return filled(usage); }, 2s));
    window.reset();
    QTest::qWait(1200);
}
