#include "main-main.hpp"

#include "main-app.hpp"
#include "main-modules.hpp"
#include "support/test-support.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace ambertrove;
using namespace testing_support;

namespace {

class Navigation : public testing::Test {
protected:
    void SetUp() override {
        m_prefs = std::make_unique<Prefs>(Prefs::defaultPath(kAppId));
        m_app = App{qApp, m_prefs.get()};
    }
    void TearDown() override {
        m_window.reset();
        for (auto& [id, view] : m_savedViews) {
            modules().module(id)->View = view;
        }
    }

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

    QTreeWidgetItem* node(const QString& title) {
        const auto found = m_tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
        return found.size() == 1 ? found.front() : nullptr;
    }
    void click(const QString& title) {
        QTreeWidgetItem* item = node(title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        m_tree->scrollToItem(item);
        QTest::mouseClick(m_tree->viewport(), Qt::LeftButton, {},
                          m_tree->visualItemRect(item).center());
    }
    QWidget* page() const { return m_stack->count() == 1 ? m_stack->widget(0) : nullptr; }
    QString pageText() const {
        auto* l = qobject_cast<QLabel*>(page());
        return l ? l->text() : QStringLiteral("<not a label>");
    }
    std::string stored() const {
        return Prefs(Prefs::defaultPath(kAppId)).string("lastModule", "<unset>");
    }

    // Swaps a module's builder for the rest of the test.
    void replaceView(const std::string& id, ViewBuilder view) {
        m_savedViews.emplace_back(id, modules().module(id)->View);
        modules().module(id)->View = std::move(view);
    }

    std::unique_ptr<Prefs> m_prefs;
    App m_app;
    std::unique_ptr<QMainWindow> m_window;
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
    EXPECT_EQ(m_window->size(), QSize(1000, 800));
}

TEST_F(Navigation, TreeShowsVisibleModulesWithBranchesOpenAndLogsNothing) {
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
    EXPECT_EQ(node("Text Tools")->childCount(), 5);
    EXPECT_EQ(node("Network")->childCount(), 8);
    EXPECT_EQ(node("TCP Proxy"), nullptr);
    EXPECT_TRUE(log.linesWith("OnBranch").empty());
}

TEST_F(Navigation, SelectionLogsUnselectedThenSelectedAndIgnoresReselection) {
    start();
    LogCapture log;
    click("Numbers");
    EXPECT_EQ(m_intro->text(), "Number Tools");
    auto* list = qobject_cast<QListWidget*>(page());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(labelTexts(list->itemWidget(list->item(3))),
              (QStringList{"Calculator", "Minimalistic evaluator for mathematical expressions"}));

    click("Numbers");
    click("Unix Time");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"OnSelected number", "OnUnselected number",
                                                     "OnSelected time"}));
    EXPECT_EQ(m_intro->text(), "Unix Time Converter");
    EXPECT_EQ(stored(), "time");

    click("Ambertrove");
    EXPECT_EQ(m_intro->text(), "Developer Tools in One Place");
    EXPECT_EQ(m_stack->count(), 1);
}

TEST_F(Navigation, OnlyTheUsersOwnExpandingAndCollapsingIsLogged) {
    start();
    LogCapture log;
    click("Network");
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
    EXPECT_EQ(qobject_cast<QListWidget*>(page())->count(), 5);
    m_window.reset();

    for (const char* id : {"drip-rate", "", "Welcome", "no-such-tool"}) {
        SCOPED_TRACE(id);
        m_prefs->setString("lastModule", id);
        LogCapture log;
        start();
        EXPECT_EQ(log.linesWith("Unknown module: "),
                  std::vector<std::string>{std::string("Unknown module: ") + id});
        EXPECT_EQ(m_intro->text(), "[INTRO]");
        EXPECT_EQ(pageText(), "[CONTENT]");
        EXPECT_EQ(stored(), id);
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
    EXPECT_EQ(log.linesWith("out of widgets").size(), 1u);
    click("Calculator");
    EXPECT_EQ(m_intro->text(), "Minimalistic evaluator for mathematical expressions");
}

TEST_F(Navigation, ClickingACategoryRowChangesNothing) {
    start();
    click("Cryptography");
    auto* list = qobject_cast<QListWidget*>(page());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 5);
    LogCapture log;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(page(), list);
    EXPECT_EQ(m_intro->text(), "Cryptography");
    EXPECT_EQ(m_tree->selectedItems(), QList<QTreeWidgetItem*>{node("Cryptography")});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(Navigation, PlaceholderAppearsOnceItsModuleIsNotHidden) {
    modules().module("tcp-proxy")->Hidden = false;
    start();
    click("TCP Proxy");
    modules().module("tcp-proxy")->Hidden = true;
    EXPECT_EQ(m_intro->text(), "TCP Proxy Server");
    EXPECT_EQ(pageText(), "TCP Proxy - Coming Soon!");
}

TEST(WindowedMode, LogsLifecycleInWindowedLineFormat) {
    QTemporaryDir config;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(ambertrovePath()), {});
    QByteArray err;
    const bool started = waitUntil(
        [&] {
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
            return err.contains("Lifecycle: Started");
        },
        std::chrono::seconds(20));
    process.kill();
    process.waitForFinished();
    ASSERT_TRUE(started) << err.toStdString();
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
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_EQ(log.linesWith("Lifecycle:"),
              (std::vector<std::string>{"Lifecycle: Started", "Lifecycle: Stopped"}));
}

} // namespace
