/*
 * Runs the main window through start-up, navigation, logging and shutdown. The Navigation tests
 * build the window in this process, click rows of the tree and read the outcome from the intro
 * label, the page stack, the stored module id and captured log lines. They share one module
 * registry, which outlives each test, so whatever a test changes there has to be put back. Tests
 * that need a process to themselves, to exit it or to start it on another screen, launch a child
 * and judge it by its exit status and output.
 */
#include "main-main.hpp"

#include "gui-thread.hpp"
#include "main-app.hpp"
#include "main-modules.hpp"
#include "support/test-support.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace ambertrove;
using namespace testing_support;

namespace {

// Fixture for tests that navigate by clicking. The window is not built in SetUp(): a test calls
// start() itself, after it has stored a module id, swapped a builder or changed a module, because
// start-up reads all of these.
class Navigation : public testing::Test {
protected:
    void SetUp() override {
        m_prefs = std::make_unique<Prefs>(Prefs::defaultPath(kAppId));
        // The App holds a plain pointer to the preferences, so m_prefs has to outlive the window
        // that is set up with it.
        m_app = App{qApp, m_prefs.get()};
    }
    void TearDown() override {
        // The window goes first, while the swapped builders are still in place; then the saved
        // builders return to the shared registry so that later tests get the real pages.
        m_window.reset();
        for (auto& [id, view] : m_savedViews) {
            modules().module(id)->View = view;
        }
    }

    // Builds and shows a fresh window, then finds its parts by object name. It may be called again
    // in the same test once m_window has been reset, and it then replaces the pointers to the old
    // window's parts.
    void start() {
        m_window = std::make_unique<QMainWindow>();
        ambertrove::Setup(m_app, m_window.get());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_tree = m_window->findChild<QTreeWidget*>("navigation");
        m_intro = m_window->findChild<QLabel*>("intro");
        m_stack = m_window->findChild<QStackedWidget*>("pageStack");
        ASSERT_TRUE(m_tree && m_intro && m_stack);
    }

    // Finds a row at any depth by its exact title. Null means no match or several, so an ambiguous
    // title is treated like a missing one.
    QTreeWidgetItem* node(const QString& title) {
        const auto found = m_tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return found.size() == 1 ? found.front() : nullptr;
    }
    void click(const QString& title) {
        QTreeWidgetItem* item = node(title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        // visualItemRect() is in viewport coordinates, and a row scrolled out of sight would be
        // clicked outside the viewport, so the row is brought into view first.
        m_tree->scrollToItem(item);
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {},
                          m_tree->visualItemRect(item).center());
    }
    // The stack is expected to hold just the current page. With none or several in it the result
    // is null, so a page left behind by a switch shows up as a failure.
    QWidget* page() const { return m_stack->count() == 1 ? m_stack->widget(0) : nullptr; }
    // The placeholder for a page that is not a label keeps it apart from a label whose text is
    // empty, which some tests expect.
    QString pageText() const {
        auto* l = qobject_cast<QLabel*>(page());
        return l ? l->text() : QStringLiteral("<not a label>");
    }
    // Reads through a new Prefs object instead of m_prefs, so the test sees what was saved and not
    // merely what the running program holds in memory.
    std::string stored() const {
        return Prefs(Prefs::defaultPath(kAppId)).string("lastModule", "<unset>");
    }

    // Swaps a module's builder for the rest of the test.
    void replaceView(const std::string& id, ViewBuilder view) {
        // The old builder is kept for TearDown(), so it must be saved before the next line
        // overwrites it.
        m_savedViews.emplace_back(id, modules().module(id)->View);
        modules().module(id)->View = std::move(view);
    }

    std::unique_ptr<Prefs> m_prefs;
    App m_app;
    std::unique_ptr<QMainWindow> m_window;
    // These three belong to the window. They dangle after m_window.reset() until start() sets them
    // again.
    QTreeWidget* m_tree = nullptr;
    QLabel* m_intro = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::vector<std::pair<std::string, ViewBuilder>> m_savedViews;
};

TEST_F(Navigation, FirstRunShowsWelcomePageAndRemembersIt) {
    start();
    EXPECT_EQ(m_intro->text(), "Developer Tools in One Place");
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(labelTexts(page()).contains(
        "Ambertrove is a collection of useful developer tools and utilities."));
    EXPECT_EQ(stored(), "welcome");
    EXPECT_TRUE(m_tree->selectedItems().isEmpty()) << "the restore does not mark a node";
    // 1000 x 800 wherever that fits; a smaller screen (the offscreen one is) gets a window that
    // lies within its available area, as large as that allows less room for a frame.
    const QRect area = m_window->screen()->availableGeometry();
    // The frame allowance is 16 across and 48 down, hence the limits 1016 and 848. An available
    // area of 800 x 800 gives a window of 784 x 752.
    const QSize size = m_window->size();
    EXPECT_EQ(size.width(), area.width() >= 1016 ? 1000 : area.width() - 16);
    EXPECT_EQ(size.height(), area.height() >= 848 ? 800 : area.height() - 48);
    EXPECT_TRUE(area.contains(m_window->geometry()));
}

TEST_F(Navigation, TreeShowsVisibleModulesWithBranchesOpenAndLogsNothing) {
    // Capturing begins before start(), since the point is that opening the branches from code logs
    // no branch message.
    LogCapture log;
    start();
    QStringList top;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        top << m_tree->topLevelItem(i)->text(0);
        EXPECT_TRUE(m_tree->topLevelItem(i)->childCount() == 0 ||
                    m_tree->topLevelItem(i)->isExpanded());
    }
    EXPECT_EQ(top, (QStringList{"Ambertrove", "System Info", "Numbers", "Text Tools", "Network",
                                "Cryptography", "Miscellaneous Tools"}));
    EXPECT_EQ(node("Text Tools")->childCount(), 8);
    EXPECT_EQ(node("Network")->childCount(), 9);
    EXPECT_EQ(node("TCP Proxy"), nullptr);
    EXPECT_TRUE(log.linesWith("OnBranch").empty());
}

TEST_F(Navigation, SelectionLogsUnselectedThenSelectedAndIgnoresReselection) {
    start();
    // Capturing begins after start(), which leaves the restore of the first page out of the
    // expected lines.
    LogCapture log;
    click("Numbers");
    EXPECT_EQ(m_intro->text(), "Number Tools");
    auto* list = qobject_cast<QListWidget*>(page());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 5);
    // Row 3 is the fourth visible number tool, after Unix Time, Unit Converter and Base Converter.
    // Its widget shows the title first and the introduction second.
    EXPECT_EQ(labelTexts(list->itemWidget(list->item(3))),
              (QStringList{"Calculator", "Minimalistic evaluator for mathematical expressions"}));

    // This second click on the same row adds no line: the log below has one selection of number,
    // then its unselection ahead of the selection of time.
    click("Numbers");
    click("Unix Time");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OnSelected number", "OnUnselected number",
                                                     "OnSelected time"}));
    EXPECT_EQ(m_intro->text(), "Unix Time Converter");
    EXPECT_EQ(stored(), "time");

    click("Ambertrove");
    EXPECT_EQ(m_intro->text(), "Developer Tools in One Place");
    // Three page switches have happened by now, and the stack still holds a single widget.
    EXPECT_EQ(m_stack->count(), 1);
}

TEST_F(Navigation, OnlyTheUsersOwnExpandingAndCollapsingIsLogged) {
    start();
    LogCapture log;
    click("Network");
    // The click has made Network the current row, so Left closes its open branch and Right opens
    // it again. Neither key moves the selection, which is why no further selection line is logged.
    QTest::keyClick(m_tree, Qt::Key_Left);
    EXPECT_FALSE(node("Network")->isExpanded());
    QTest::keyClick(m_tree, Qt::Key_Right);
    EXPECT_TRUE(node("Network")->isExpanded());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OnSelected network", "OnBranchClosed network",
                                                     "OnBranchOpened network"}));
}

TEST_F(Navigation, RestoresStoredModuleAndRefusesHiddenOrUnknownOnes) {
    m_prefs->setString("lastModule", "text");
    start();
    EXPECT_EQ(m_intro->text(), "Text Tools");
    EXPECT_EQ(qobject_cast<QListWidget*>(page())->count(), 8);
    m_window.reset();

    // The list includes a hidden tool, a known id in the wrong case and an id that does not exist.
    // They are refused alike, with one log line that names the id.
    for (const char* id : {"drip-rate", "", "Welcome", "no-such-tool"}) {
        SCOPED_TRACE(id);
        m_prefs->setString("lastModule", id);
        LogCapture log;
        start();
        EXPECT_EQ(log.linesWith("Unknown module: "),
                  std::vector<std::string>{std::string("Unknown module: ") + id});
        // The window keeps its initial texts, as no module was opened to replace them.
        EXPECT_EQ(m_intro->text(), "[INTRO]");
        EXPECT_EQ(pageText(), "[CONTENT]");
        // A refused id stays in the preferences; start-up does not overwrite it with a default.
        EXPECT_EQ(stored(), id);
        // The old window must be gone before the next round stores another id and starts again.
        m_window.reset();
    }
}

TEST_F(Navigation, PagesAreBuiltOnceAndKeepTheirState) {
    int builds = 0;
    replaceView("base", [&](App&, QMainWindow*) -> QWidget* {
        ++builds;
        return new QLineEdit;
    });
    start();
    click("Base Converter");
    auto* edit = qobject_cast<QLineEdit*>(page());
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "0xff");
    click("Calculator");
    EXPECT_NE(page(), edit);
    click("Base Converter");
    // The same pointer with the same text means the page was kept while Calculator was shown, not
    // rebuilt on return.
    EXPECT_EQ(page(), edit);
    EXPECT_EQ(edit->text(), "0xff");
    EXPECT_EQ(builds, 1);
}

TEST_F(Navigation, BuilderWithoutPageShowsEmptyLabelAndIsAskedAgain) {
    int asks = 0;
    replaceView("unit", [&](App&, QMainWindow*) -> QWidget* {
        ++asks;
        return nullptr;
    });
    start();
    click("Unit Converter");
    EXPECT_EQ(m_intro->text(), "KB / KiB / MB / MiB / GB / GiB Converter");
    EXPECT_EQ(pageText(), "");
    click("Percentile");
    click("Unit Converter");
    // Two visits, two calls: a null result is not remembered as the module's page, unlike a real
    // widget, which is built once.
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(pageText(), "");
}

TEST_F(Navigation, BuilderThatThrowsIsLoggedAndTreatedAsNoPage) {
    replaceView("percentile",
                [](App&, QMainWindow*) -> QWidget* { throw std::runtime_error("out of widgets"); });
    start();
    LogCapture log;
    click("Percentile");
    EXPECT_EQ(m_intro->text(), "Percentile Calculator");
    EXPECT_EQ(pageText(), "");
    // The exception's text is logged once, and the intro has already changed to the module that
    // failed.
    EXPECT_EQ(log.linesWith("out of widgets").size(), 1u);
    // Navigation has to go on working after the failure.
    click("Calculator");
    EXPECT_EQ(m_intro->text(), "Minimalistic evaluator for mathematical expressions");
}

TEST_F(Navigation, ClickingACategoryRowChangesNothing) {
    start();
    click("Cryptography");
    auto* list = qobject_cast<QListWidget*>(page());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 6);
    LogCapture log;
    // The click lands on the second row of the category page, not in the tree. Page, intro,
    // selection and log must all stay as they were.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(page(), list);
    EXPECT_EQ(m_intro->text(), "Cryptography");
    EXPECT_EQ(m_tree->selectedItems(), QList<QTreeWidgetItem*>{node("Cryptography")});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Navigation, PlaceholderAppearsOnceItsModuleIsNotHidden) {
    // Has to be set before start(), which fills the tree with the modules visible at that moment.
    modules().module("tcp-proxy")->Hidden = false;
    start();
    click("TCP Proxy");
    // TearDown() restores builders but not this flag. It is reset ahead of the checks, and a
    // failed assertion inside click() returns from click() alone, so this line is still reached.
    modules().module("tcp-proxy")->Hidden = true;
    EXPECT_EQ(m_intro->text(), "TCP Proxy Server");
    EXPECT_EQ(pageText(), "TCP Proxy - Coming Soon!");
}

TEST(WindowedMode, LogsLifecycleInWindowedLineFormat) {
    QTemporaryDir config;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // An empty configuration directory keeps the child away from the user's own preferences.
    env.insert("XDG_CONFIG_HOME", config.path());
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(ambertrovePath()), {});
    QByteArray err;
    const bool started = waitForStandardError(process, err, "Lifecycle: Started");
    // The program would run on until its window is closed, so it is killed whether or not the line
    // appeared. The wait reaps it before the assertions can return.
    process.kill();
    process.waitForFinished();
    ASSERT_TRUE(started) << err.toStdString();
    // The multiline option lets ^ and $ match at line ends, as other output may surround the line.
    // The fraction has six digits: 5 milliseconds reads .005000.
    const QRegularExpression line(
        R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} main-main\.cpp:\d+: Lifecycle: Started$)",
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(line.match(QString::fromUtf8(err)).hasMatch()) << err.toStdString();
}

} // namespace

namespace {

TEST(Lifecycle, LogsStartAndStopOfTheEventLoop) {
    LogCapture log;
    LogLifecycle(*qApp);
    // quit() has no effect before the loop runs, so it is queued and fires in the first turn of
    // exec().
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_EQ(log.linesWith("Lifecycle:"),
              (std::vector<std::string>{"Lifecycle: Started", "Lifecycle: Stopped"}));
}

} // namespace

namespace {

// Preferences that open the checksum page at start.
void startOnChecksumPage(const std::filesystem::path& configHome) {
    // The path has to match the one Prefs::defaultPath() gives under the same configuration
    // directory, or the program starts on another page. It must be written before the program
    // reads its preferences.
    Prefs(configHome / std::string(kAppId) / "preferences.json")
        .setString("lastModule", "checksum");
}

// Closing the main window ends the program's event loop; quitting changes the whole process, so
// this runs in a child process of its own.
[[noreturn]] void closeWindowDuringAChecksum() {
    // Stored before the Prefs object below is opened, so that Setup() finds the checksum page as
    // the last module.
    startOnChecksumPage(configDir());
    Prefs prefs(Prefs::defaultPath(kAppId));
    App app{qApp, &prefs};
    QMainWindow window;
    Setup(app, &window);
    window.show();
    auto* path = findByText<QLineEdit>(&window, "Enter file or directory path to checksum");
    auto* start = findByText<QPushButton>(&window, "Start");
    auto* cancel = findByText<QPushButton>(&window, "Cancel");
    if (path == nullptr || start == nullptr || cancel == nullptr) {
        std::fputs("no checksum page\n", stderr);
        // Status 2 keeps a missing page apart from status 1, a failed check; the test accepts 0
        // alone.
        std::_Exit(2);
    }
    // Reading this device has no end, so the run can stop only by being cancelled.
    path->setText("/dev/zero");
    start->click();
    // Cancel is enabled and the background work is still going after 200 ms, so the window is
    // closed during a run and not after one.
    const bool running = cancel->isEnabled() && !ambertrove::waitForBackground(200);
    std::chrono::steady_clock::time_point closed;
    // Closing is queued so that it happens inside the event loop, and the clock starts just before
    // it.
    QTimer::singleShot(0, &window, [&] {
        closed = std::chrono::steady_clock::now();
        window.close();
    });
    QApplication::exec(); // ends with the last window; its end drains the pool
    // With a wait of 0 this only asks whether the work has already finished when exec() returns.
    const bool ended = ambertrove::waitForBackground(0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    // The test matches the first two values of this line; the time is there to explain a failure.
    std::fprintf(stderr, "running=%d ended=%d took=%lldms\n", int(running), int(ended),
                 static_cast<long long>(took.count()));
    // _Exit() skips destructors and static clean-up, so the status is the verdict of these checks
    // and nothing later can change it.
    std::_Exit(running && ended && took < std::chrono::seconds(1) ? 0 : 1);
}

TEST(Quit, ClosingTheWindowDuringAChecksumEndsTheRunWithinASecond) {
    // In this style the child starts the test program afresh and runs up to this statement,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(closeWindowDuringAChecksum(), testing::ExitedWithCode(0), "running=1 ended=1");
}

// The real executable, a checksum of an endless device running (started through the window by
// a preloaded driver), is asked to terminate as a session logout would: it closes its window,
// stops the run and exits with status 0.
TEST(Quit, ExecutableTerminatedDuringAChecksumExitsZero) {
    QTemporaryDir config;
    // The same directory is passed as XDG_CONFIG_HOME below, which is how the program comes up on
    // the checksum page.
    startOnChecksumPage(config.path().toStdString());
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("LD_PRELOAD", AMBERTROVE_UI_DRIVER);
    env.insert("AMBERTROVE_DRIVE_CHECKSUM", "/dev/zero");
    // Under the sanitizers the preloaded driver comes before their runtime, which is harmless.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(ambertrovePath()), {});
    QByteArray err;
    const bool running = waitForStandardError(process, err, "driver: checksum running");
    // FAIL() returns at once, so the child is killed and reaped before it.
    if (!running) {
        process.kill();
        process.waitForFinished();
        FAIL() << err.toStdString();
    }
    const auto asked = std::chrono::steady_clock::now();
    process.terminate(); // SIGTERM
    // Waits well past the one-second limit checked below, so a slow exit is reported as slow and
    // not as a hang.
    const bool finished = process.waitForFinished(5000);
    const auto took = std::chrono::steady_clock::now() - asked;
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    // Adds what was written after the driver's line; the messages about closing and stopping are
    // in this part.
    err += process.readAllStandardError();
    ASSERT_TRUE(finished) << err.toStdString();
    // A process ended by the signal itself would be reported as a crash. A normal exit shows that
    // the signal was handled.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_LT(took, std::chrono::seconds(1)) << err.toStdString();
    EXPECT_TRUE(err.contains("Terminate signal: closing the window")) << err.toStdString();
    EXPECT_TRUE(err.contains("Lifecycle: Stopped")) << err.toStdString();
    EXPECT_FALSE(err.contains("still running")) << err.toStdString();
}

} // namespace

namespace {

// The screen of a 1366 x 768 laptop run at -scale 1.5 (a 911 x 512 logical screen), as the
// offscreen platform's configuration file describes it.
const char* const kSmallScreenConfig =
    R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,)"
    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

// Run in a child process with the small screen: opening every page in turn keeps the window
// within the screen, and a page taller than the room left for it scrolls.
TEST(SmallScreen, PagesScrollInsteadOfGrowingTheWindow) {
    // The test plays two parts. Without the variable it is the parent, which starts this same
    // program with the small screen; with it, it is the child and goes on to the checks below.
    // Platform and scale are read when the application starts, so they cannot be changed in place.
    if (qEnvironmentVariableIsEmpty("AMBERTROVE_TEST_PLATFORM")) {
        QTemporaryDir dir;
        const QString config = dir.filePath("screen.json");
        writeFile(config.toStdString(), kSmallScreenConfig);
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("AMBERTROVE_TEST_PLATFORM", "offscreen:configfile=" + config);
        env.insert("QT_SCALE_FACTOR", "1.5");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SmallScreen.PagesScrollInsteadOfGrowingTheWindow"});
        ASSERT_TRUE(child.waitForStarted());
        const bool finished = child.waitForFinished(120000);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        const std::string output = child.readAll().toStdString();
        ASSERT_TRUE(finished) << output;
        EXPECT_EQ(child.exitCode(), 0) << output;
        // Status 0 alone would not do, since a run whose filter matches no test can also return
        // it. The output must say that one test passed.
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    Prefs prefs(Prefs::defaultPath(kAppId));
    App app{qApp, &prefs};
    QMainWindow window;
    ambertrove::Setup(app, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    // 768 / 1.5 is 512, so the small screen is under 600 in logical pixels.
    ASSERT_LT(area.height(), 600) << "the child did not get the small screen";
    // The size before any page is opened from the tree is the yardstick for every page that
    // follows.
    const QSize first = window.size();
    ASSERT_TRUE(area.contains(window.geometry()));
    auto* tree = window.findChild<QTreeWidget*>("navigation");
    auto* scroll = window.findChild<QScrollArea*>("pageScroll");
    ASSERT_TRUE(tree && scroll);
    bool someScrolled = false;
    // The iterator goes through branches and their children, so category pages are opened too.
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
        tree->setCurrentItem(*it);
        QCoreApplication::processEvents();
        const std::string title = (*it)->text(0).toStdString();
        EXPECT_EQ(window.size(), first) << title;
        EXPECT_TRUE(area.contains(window.geometry())) << title;
        // A maximum above 0 means the page is taller than the space it is shown in.
        someScrolled = someScrolled || scroll->verticalScrollBar()->maximum() > 0;
        if ((*it)->text(0) == "Certificate") {
            // One page is named as having to scroll. It is given time, because the scroll range
            // may settle only after further events.
            EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }))
                << "the page scrolls";
            EXPECT_EQ(window.size(), first);
        }
    }
    EXPECT_TRUE(someScrolled);
}

} // namespace
