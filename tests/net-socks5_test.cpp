/*
 * Works the SOCKS5 proxy screen as a user would: fills its entries, clicks its button or presses
 * Return, then reads the button text, the log and the enabled state of the inputs. Page builds the
 * screen over its own preferences and finds the widgets by text, and most of the tests go through
 * its pointers. One test fetches a page with curl through the started proxy from a local HTTP
 * peer, so curl must be installed. Log lines are polled for, while button and input states are
 * checked directly.
 */
#include "net-socks5.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the widget tree goes before the app and the
// preferences it was built from. Keep prefs and app declared above root.
struct Page {
    Page() {
        prefs = std::make_unique<Prefs>(configDir() / "ambertrove-test" / "preferences.json");
        // Has to come before socksScreen, which fills the block list entry from this preference
        // while it builds the screen.
        prefs->setString("socksBlockList", "");
        app.prefs = prefs.get();
        root.reset(socksScreen(app, nullptr));
        // These lookups depend on the screen's wording: a changed text there means a widget is not
        // found here. The first test therefore asserts all six pointers before it uses them.
        blockList = findByText<QLineEdit>(root.get(), "Block list file path");
        host = findByText<QLineEdit>(root.get(), "0.0.0.0");
        port = findByText<QLineEdit>(root.get(), "1080");
        browse = findByText<QPushButton>(root.get(), "Browse");
        toggle = findByText<QPushButton>(root.get(), "Start");
        log = findByText<LogView>(root.get(), "Log will appear here");
    }
    std::string logText() const { return log->toPlainText().toStdString(); }
    bool logHas(const std::string& needle) const {
        return waitUntil([&] { return logText().find(needle) != std::string::npos; });
    }
    // All four inputs must be in the wanted state, so false is not the opposite of true here: with
    // one entry disabled and three enabled, both calls return false.
    bool inputsEnabled(bool enabled) const {
        return blockList->isEnabled() == enabled && browse->isEnabled() == enabled &&
               host->isEnabled() == enabled && port->isEnabled() == enabled;
    }

    std::unique_ptr<Prefs> prefs;
    App app;
    std::unique_ptr<QWidget> root;
    QLineEdit* blockList = nullptr;
    QLineEdit* host = nullptr;
    QLineEdit* port = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* toggle = nullptr;
    LogView* log = nullptr;
};

TEST(SocksPage, StartProxiesAndStopReturnsToStart) {
    Page page;
    ASSERT_TRUE(page.blockList && page.host && page.port && page.browse && page.toggle && page.log);
    // Measured in the widget's own font: with a line spacing of 17 pixels the log must be at least
    // 255 high.
    EXPECT_TRUE(page.log->minimumHeight() >= 15 * page.log->fontMetrics().lineSpacing());
    const std::string port = std::to_string(freePort());
    page.host->setText("127.0.0.1");
    page.port->setText(QString::fromStdString(port));
    // Planted so that the starts_with check below can tell a cleared log from one that was merely
    // added to.
    page.log->setPlainText("old text");

    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Stop");
    EXPECT_TRUE(page.inputsEnabled(false));
    // Fatal on failure, because curl below needs a proxy that is already listening.
    ASSERT_TRUE(page.logHas("Listening on 127.0.0.1:" + port));
    EXPECT_TRUE(page.logText().starts_with("Listening on")); // the old log was cleared

    TcpPeer web("127.0.0.1", [](int fd) { serveHttp(fd, "through the page"); });
    const auto url = QString("http://127.0.0.1:%1/").arg(web.port());
    const auto result = runCommand("curl", {"-sS", "--max-time", "5", "--socks5",
                                            QString::fromStdString("127.0.0.1:" + port), url});
    EXPECT_EQ(result.out, "through the page") << result.err;
    EXPECT_TRUE(page.logHas(" -> 127.0.0.1:" + std::to_string(web.port()) + "\n"));

    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Start");
    EXPECT_TRUE(page.inputsEnabled(true));
    // Stopping closes the listening socket under the waiting accept, so this error line is the
    // expected end of a run.
    EXPECT_TRUE(page.logHas("accept error: accept tcp 127.0.0.1:" + port +
                            ": use of closed network connection\n"));
}

TEST(SocksPage, RefusedStartsLeaveThePageStopped) {
    // Holds its port until the test ends, so the first case below finds the address taken.
    TcpPeer busy("127.0.0.1", [](int) {});
    const std::string busyPort = std::to_string(busy.port());
    struct Case {
        std::string blockList, host, port, line;
    };
    const Case cases[] = {
        {"", "127.0.0.1", busyPort, "Failed to listen on 127.0.0.1:" + busyPort},
        {"", "127.0.0.1", "port", "Failed to listen on 127.0.0.1:port"},
        {"/nonexistent/list.txt", "127.0.0.1", std::to_string(freePort()),
         "Failed to load block list: open /nonexistent/list.txt: no such file or directory"},
    };
    // One page serves all the cases, so a refusal must also leave it fit for the next start. The
    // three expected lines differ, so a line left by an earlier case cannot satisfy a later one.
    Page page;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        page.blockList->setText(QString::fromStdString(c.blockList));
        page.host->setText(QString::fromStdString(c.host));
        page.port->setText(QString::fromStdString(c.port));
        page.toggle->click();
        EXPECT_TRUE(page.logHas(c.line));
        EXPECT_EQ(page.toggle->text(), "Start");
        EXPECT_TRUE(page.inputsEnabled(true));
    }
}

TEST(SocksPage, BlockListEntryStartsFromThePreference) {
    Prefs prefs(configDir() / "ambertrove-test" / "preferences.json");
    prefs.setString("socksBlockList", "/tmp/blocked.txt");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> root(socksScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(root.get(), "Block list file path");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), "/tmp/blocked.txt");
}

// Enter in any entry of the stopped page starts the proxy as "Start" would.
TEST(SocksPage, EnterInEachEntryStarts) {
    Page page;
    for (QLineEdit* entry : {page.blockList, page.host, page.port}) {
        const std::string port = std::to_string(freePort());
        page.host->setText("127.0.0.1");
        page.port->setText(QString::fromStdString(port));
        // The key event is handled before keyClick returns, so the button text can be checked at
        // once.
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(page.toggle->text(), "Stop") << entry->text().toStdString();
        EXPECT_TRUE(page.logHas("Listening on 127.0.0.1:" + port));
        page.toggle->click();
        EXPECT_TRUE(page.inputsEnabled(true));
    }
}

} // namespace
