/*
 * Drives the DNS server page as a user would, through its entries and toggle button, and judges it
 * by the log, the button's text and real queries. Page builds the screen on a preferences file and
 * looks the widgets up once; the button found as Serve is the same object when it later reads
 * Stop. A start that gets at least one side running locks the inputs until the next click, while a
 * refused start leaves them open. Log lines are awaited through logHas rather than read once right
 * after a click.
 */
#include "net-dns-server.hpp"

#include "prefs.hpp"
#include "support/dns-peers.hpp"
#include "support/dns-raw.hpp"
#include "support/dns-wire.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the widgets in root go before the app and prefs they
// were built with. Keep these three in this order.
struct Page {
    explicit Page(const std::string& blockListPref = {}) {
        prefs = std::make_unique<Prefs>(configDir() / "ambertrove-test" / "preferences.json");
        // Pages share one preferences path, so the key is written even when empty. It must be set
        // before the screen is built, because the block list entry takes its first text from it.
        prefs->setString("dnsBlockList", blockListPref);
        app.prefs = prefs.get();
        root.reset(dnssScreen(app, nullptr));
        blockList = findByText<QLineEdit>(root.get(), "Block list file path");
        listen = findByText<QLineEdit>(root.get(), "Listen address");
        upstream = findByText<QLineEdit>(root.get(), "Upstream server");
        browse = findByText<QPushButton>(root.get(), "Browse");
        toggle = findByText<QPushButton>(root.get(), "Serve");
        log = root->findChild<LogView*>();
    }
    std::string logText() const { return log->toPlainText().toStdString(); }
    // Gives false if the text has not appeared when waitUntil gives up. It searches the whole log,
    // so a needle left by an earlier step would match at once.
    bool logHas(const std::string& needle) const {
        return waitUntil([&] { return logText().find(needle) != std::string::npos; });
    }
    // The four inputs must agree, so a mix of enabled and disabled gives false for either
    // argument, and inputsEnabled(false) is not the negation of inputsEnabled(true).
    bool inputsEnabled(bool enabled) const {
        return blockList->isEnabled() == enabled && browse->isEnabled() == enabled &&
               listen->isEnabled() == enabled && upstream->isEnabled() == enabled;
    }

    std::unique_ptr<Prefs> prefs;
    App app;
    std::unique_ptr<QWidget> root;
    QLineEdit* blockList = nullptr;
    QLineEdit* listen = nullptr;
    QLineEdit* upstream = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* toggle = nullptr;
    LogView* log = nullptr;
};

// Enter in any entry of the stopped page starts the servers as "Serve" would.
TEST(DnsServerPage, EnterInEachEntryStarts) {
    Page page;
    for (QLineEdit* entry : {page.blockList, page.listen, page.upstream}) {
        page.listen->setText(QString::fromStdString("127.0.0.1:" + std::to_string(freeDnsPort())));
        // No query is sent here, so nothing has to answer at this address; it just has to be a
        // valid host and port.
        page.upstream->setText("127.0.0.1:9");
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(page.toggle->text(), "Stop") << entry->placeholderText().toStdString();
        EXPECT_TRUE(page.inputsEnabled(false));
        page.toggle->click();
        // A start empties the log, so on the second and third pass this line cannot be left over
        // from the pass before.
        EXPECT_TRUE(page.logHas("Server stopped\n"));
        EXPECT_TRUE(page.inputsEnabled(true));
    }
}

} // namespace

TEST(DnsServerPage, LayoutTextsAndThePreference) {
    Page page("/tmp/some/blocked.txt");
    ASSERT_TRUE(page.blockList && page.listen && page.upstream && page.browse && page.toggle &&
                page.log);
    EXPECT_EQ(page.blockList->text(), "/tmp/some/blocked.txt");
    EXPECT_EQ(page.listen->text(), "0.0.0.0:5300");
    EXPECT_EQ(page.upstream->text(), "8.8.8.8:53");
    EXPECT_EQ(page.log->placeholderText(), "Log will appear here\n\nUsing dig to test:\n"
                                           "dig @127.0.0.1 -p5300 example.com. a\n"
                                           "dig @127.0.0.1 -p5300 +tcp example.com. aaaa\n");
    EXPECT_GE(page.log->minimumHeight(), 15 * page.log->fontMetrics().lineSpacing());
    EXPECT_TRUE(page.inputsEnabled(true));
    EXPECT_EQ(Page().blockList->text(), "");
}

TEST(DnsServerPage, ServeBlocksAndForwardsThenStopReturnsToServe) {
    DnsmasqPeer dnsmasq({"--host-record=fwd.test,10.1.2.3"});
    ASSERT_TRUE(dnsmasq.ready());
    QTemporaryDir dir;
    const std::string blockList = dir.filePath("blocked.txt").toStdString();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server loads it. Neither the capitals nor the CR before the newline may keep the entry from
    // matching blocked.test.
    std::ofstream(blockList, std::ios::binary) << "Blocked.Test\r\n";

    Page page;
    const std::uint16_t port = freeDnsPort();
    page.blockList->setText(QString::fromStdString(blockList));
    page.listen->setText(QString::fromStdString("127.0.0.1:" + std::to_string(port)));
    page.upstream->setText(QString::fromStdString(dnsmasq.address()));
    // The exact comparison below has no room for this text, which proves that a start clears the
    // log.
    page.log->setPlainText("old text");
    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Stop");
    EXPECT_TRUE(page.inputsEnabled(false));

    EXPECT_EQ(rcodeOf(udpExchange(port, dnsQuery("blocked.test")).value_or("")), 3);
    EXPECT_EQ(rcodeOf(tcpExchange(port, dnsQuery("fwd.test")).value_or("")), 0);
    // Waiting for the last expected line first means the next check sees the finished log. Code 3
    // above is NXDOMAIN; the blocked query logs a second line, the forwarded one does not.
    ASSERT_TRUE(page.logHas("tcp A fwd.test.\n"));
    EXPECT_EQ(page.logText(), "Loading block list: " + blockList +
                                  "\nLoaded 1 blocked domains\nudp A blocked.test.\n"
                                  "Blocked blocked.test.\ntcp A fwd.test.\n");

    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Serve");
    EXPECT_TRUE(page.inputsEnabled(true));
    EXPECT_TRUE(page.logHas("tcp A fwd.test.\nServer stopped\n"));
    // The block list path typed by hand is used but not kept.
    EXPECT_EQ(page.prefs->string("dnsBlockList"), "");
}

TEST(DnsServerPage, RefusedStartsLeaveServeAndInputsEnabled) {
    const std::string free = "127.0.0.1:" + std::to_string(freeDnsPort());
    struct Case {
        std::string listen, upstream, line;
    };
    // An upstream equal to the listen address would make the server forward queries to itself. The
    // expected lines all differ, so one left in the shared page's log cannot satisfy a later case.
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:9",
         "srvTCP.ListenAndServe: listen tcp: address 127.0.0.1: missing port in address\n"},
        {free, free,
         "Upstream " + free + " is this server's own address " + free + ": not started\n"},
        // An upstream that could never be asked is refused at the start, not at every query.
        {free, "",
         "Not started: enter an upstream server: give host:port, or an IP address for "
         "port 53\n"},
        {free, "nonsense",
         "Not started: upstream server nonsense: give host:port, or an IP "
         "address for port 53\n"},
        {free, "127.0.0.1:99999", "Not started: upstream server 127.0.0.1:99999: invalid port\n"},
        {free, "127.0.0.1:",
         "Not started: upstream server 127.0.0.1:: give host:port, or an IP "
         "address for port 53\n"},
    };
    Page page;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        page.listen->setText(QString::fromStdString(c.listen));
        page.upstream->setText(QString::fromStdString(c.upstream));
        // Each click must be a start, which holds as long as the case before was refused and left
        // the button at Serve.
        page.toggle->click();
        EXPECT_TRUE(page.logHas(c.line));
        EXPECT_EQ(page.toggle->text(), "Serve");
        EXPECT_TRUE(page.inputsEnabled(true));
    }
}

TEST(DnsServerPage, HalfStartRunsAndStopSaysWhichSideNeverRan) {
    // The TCP side of the port is taken; the UDP side serves.
    TcpPeer other("127.0.0.1", [](int) {});
    Page page;
    const std::string at = "127.0.0.1:" + std::to_string(other.port());
    page.listen->setText(QString::fromStdString(at));
    page.upstream->setText("127.0.0.1:9");
    page.toggle->click();
    // One running side is enough for the page to count as started.
    EXPECT_EQ(page.toggle->text(), "Stop");
    EXPECT_TRUE(page.inputsEnabled(false));
    EXPECT_TRUE(page.logHas("srvTCP.ListenAndServe: listen tcp " + at +
                            ": bind: address already in use\n"));
    page.toggle->click();
    EXPECT_EQ(page.toggle->text(), "Serve");
    EXPECT_TRUE(page.inputsEnabled(true));
    // Stop addresses both sides, so the TCP side that never ran reports its error before the
    // closing line.
    EXPECT_TRUE(page.logHas("srvTCP.Shutdown: dns: server not started\nServer stopped\n"));
}
