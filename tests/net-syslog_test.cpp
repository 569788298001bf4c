/*
 * Drives the syslog page through its address entry, toggle button and log view, with real
 * datagrams and real bind failures on loopback. A Page builds the screen and finds its three
 * widgets by their visible text; the tests then click or press Enter and read the caption, the
 * entry's enabled flag and the log. A click's effect on the widgets is checked at once, while
 * received messages and the closing line arrive later and are polled for.
 */
#include "net-syslog.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"
#include "support/udp-holder.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using namespace testing_support;

namespace {

// app is declared before root, so the widget tree is destroyed first and the App it was built with
// outlives it. The plain pointers belong to that tree.
struct Page {
    Page() {
        root.reset(syslogScreen(app, nullptr));
        address = findByText<QLineEdit>(root.get(), "Listen address");
        toggle = findByText<QPushButton>(root.get(), "Serve");
        log = findByText<LogView>(root.get(), "Log will appear here");
    }
    std::string logText() const { return log->toPlainText().toStdString(); }
    bool logEndsWith(const std::string& tail) const {
        return waitUntil([&] { return logText().ends_with(tail); });
    }
    App app;
    std::unique_ptr<QWidget> root;
    QLineEdit* address = nullptr;
    QPushButton* toggle = nullptr;
    LogView* log = nullptr;
};

TEST(SyslogPage, ServeReceivesAndStopAddsTheClosingLine) {
    Page page;
    ASSERT_TRUE(page.address && page.toggle && page.log);
    EXPECT_EQ(page.address->text(), "0.0.0.0:514");
    const QString address = QString("127.0.0.1:%1").arg(freePort("127.0.0.1", true));
    page.address->setText(address);
    // Text left in the log proves that a start empties it, which is checked right after the click.
    page.log->setPlainText("old text");

    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Stop");
    EXPECT_FALSE(page.address->isEnabled());
    EXPECT_EQ(page.logText(), "");

    const auto port = address.section(':', 1);
    const auto sent = runCommand("logger", {"--udp", "--server", "127.0.0.1", "--port", port,
                                            "--rfc3164", "from the page test"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(page.logEndsWith("from the page test\n"));
    EXPECT_NE(page.logText().find(" m=+"), std::string::npos);

    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Serve");
    EXPECT_TRUE(page.address->isEnabled());
    // The leading line feed requires the closing line to stand on a line of its own, after the
    // message.
    EXPECT_TRUE(page.logEndsWith("\nread udp " + address.toStdString() +
                                 ": use of closed network connection\n"));
}

TEST(SyslogPage, FailedStartShowsTheErrorAndStaysStopped) {
    // Another program that shares its port through SO_REUSEPORT keeps it to itself.
    SharedUdpHolder holder;
    ASSERT_NE(holder.port(), 0);
    const std::string held = "127.0.0.1:" + std::to_string(holder.port());
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1", "listen udp: address 127.0.0.1: missing port in address"},
        {held, "listen udp " + held + ": bind: address already in use"},
    };
    Page page;
    // Both cases use one page, so the second also shows that a failed start leaves the page usable
    // and that its error replaces the earlier text.
    for (const auto& [address, error] : cases) {
        SCOPED_TRACE(address);
        page.address->setText(QString::fromStdString(address));
        page.address->returnPressed(); // Enter runs "Serve"
        EXPECT_EQ(page.logText(), error);
        EXPECT_EQ(page.toggle->text(), "Serve");
        EXPECT_TRUE(page.address->isEnabled());
    }
}

// Enter in the address entry starts the receiver as "Serve" would.
TEST(SyslogPage, EnterInTheAddressStarts) {
    Page page;
    page.address->setText(QString("127.0.0.1:%1").arg(freePort("127.0.0.1", true)));
    // This sends a key event to the entry, where the test above emits the signal by hand.
    QTest::keyClick(page.address, Qt::Key_Return);
    EXPECT_EQ(page.toggle->text(), "Stop");
    EXPECT_FALSE(page.address->isEnabled());
    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Serve");
}

} // namespace
