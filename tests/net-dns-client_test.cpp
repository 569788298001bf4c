/*
 * Tests the DNS lookup page and the two functions that prepare the typed domain. A helper
 * structure builds the page, finds its widgets by their visible texts and runs a lookup by
 * pressing the button and waiting until it is enabled again. The tests then read the log as plain
 * text and compare it with patterns, because message IDs, local ports and times change from run to
 * run. The servers are local peers that answer, stay silent, truncate or hang up.
 */
#include "net-dns-client.hpp"

#include "net-dns-message.hpp"
#include "support/dns-peers.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include <sys/socket.h>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(DnsLookupDomain, TidyingAndTheFinalDot) {
    const std::pair<const char*, const char*> tidy[] = {
        {"https://example.com/", "example.com"},
        {"http://example.com/", "example.com"},
        {"http://", "http:/"},          // 7 characters: only the final "/" goes
        {"https://", "https:/"},        // 8 characters likewise
        {"http://https://a.b/", "a.b"}, // both prefixes, in this order
        {"https://http://a.b", "http://a.b"},
        {"example.com//", "example.com/"}, // one "/" only
        {"", ""},
    };
    for (const auto& [in, out] : tidy) {
        EXPECT_EQ(tidyDomain(in), out) << in;
    }
    // What counts is the number of backslashes before the final dot. An odd number, one or three
    // here, escapes the dot, so the real final dot is still to be added; with two they escape each
    // other and the name is already complete.
    const std::pair<const char*, const char*> names[] = {
        {"example.com", "example.com."},
        {"example.com.", "example.com."},
        {"a\\.", "a\\.."},    // an escaped final dot is part of the label
        {"a\\\\.", "a\\\\."}, // an escaped backslash before a real final dot
        {"a\\\\\\.", "a\\\\\\.."},
        {"", ""}, // nothing typed: no query (the root only when "." is typed)
        {".", "."},
        {"bücher.example", "xn--bcher-kva.example."},
    };
    for (const auto& [in, out] : names) {
        // The text is decoded as UTF-8 so that the umlaut arrives as one character and is turned
        // into the ASCII form of the name.
        EXPECT_EQ(dnsQueryName(QString::fromUtf8(in)), out) << in;
    }
}

// Holds the page and pointers to its widgets. The pointers are owned by root and stay null when a
// widget is not found, so tests assert complete() before using them.
struct Page {
    Page() {
        root.reset(dnscScreen(app, nullptr));
        domain = findByText<QLineEdit>(root.get(), "Enter domain");
        server = findByText<QLineEdit>(root.get(), "Enter server");
        send = findByText<QPushButton>(root.get(), "Send");
        log = findByText<QPlainTextEdit>(root.get(), "Log will appear here");
        // The two lists have no text to be found by, so they are told apart by their order among
        // the children: protocol first, then type. With another number of lists both stay null and
        // complete() fails.
        const auto selects = root->findChildren<QComboBox*>();
        if (selects.size() == 2) {
            protocol = selects[0];
            type = selects[1];
        }
    }
    bool complete() const { return domain && server && send && log && protocol && type; }
    // Presses "Send" and waits until the lookup has ended.
    std::string lookup(std::chrono::milliseconds limit = 5s) {
        send->click();
        EXPECT_FALSE(send->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return send->isEnabled(); }, limit));
        EXPECT_EQ(send->text(), "Send");
        return log->toPlainText().toStdString();
    }
    // Declared before root, so the page is destroyed while the App it was built with still exists.
    App app;
    std::unique_ptr<QWidget> root;
    QLineEdit* domain = nullptr;
    QLineEdit* server = nullptr;
    QPushButton* send = nullptr;
    QPlainTextEdit* log = nullptr;
    QComboBox* protocol = nullptr;
    QComboBox* type = nullptr;
};

// Returns the type names from the block headings in the order they appear in the log; a log of a
// single type has no headings and gives an empty list.
std::vector<std::string> blockTypes(const std::string& log) {
    std::vector<std::string> types;
    // Needs a name of its own, because the iterator keeps a pointer to the expression while it
    // runs.
    const std::regex head("----- Type: (\\S+) -----\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), head); it != std::sregex_iterator();
         ++it) {
        types.push_back((*it)[1]);
    }
    return types;
}

TEST(DnsLookupPage, StartsWithItsChoices) {
    Page page;
    ASSERT_TRUE(page.complete());
    EXPECT_EQ(page.server->text(), "8.8.8.8:53");
    EXPECT_EQ(page.protocol->currentText(), "TCP");
    EXPECT_EQ(page.type->currentText(), "(ALL)");
    QStringList protocols;
    QStringList types;
    // Items are read by index, so the comparison below covers their order as well as their texts.
    for (int i = 0; i < page.protocol->count(); ++i) {
        protocols << page.protocol->itemText(i);
    }
    for (int i = 0; i < page.type->count(); ++i) {
        types << page.type->itemText(i);
    }
    EXPECT_EQ(protocols, QStringList({"UDP", "TCP", "TCP-TLS"}));
    EXPECT_EQ(types,
              QStringList({"A", "AAAA", "CNAME", "MX", "NS", "PTR", "TXT", "SOA", "ANY", "(ALL)"}));
}

TEST(DnsLookupPage, OneTypeOverEveryTransport) {
    DnsOverTlsPeers peers;
    auto& [dns, ca, tls, trust] = peers;
    ASSERT_TRUE(dns.ready()) << dns.output();
    ASSERT_TRUE(ca.ready());
    ASSERT_TRUE(tls.ready());

    Page page;
    ASSERT_TRUE(page.complete());
    page.type->setCurrentText("A");
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"UDP", dns.address(), "UDP"},
        {"TCP", dns.address(), "TCP"},
        {"TCP-TLS", tls.address(), "TCP-TLS"}};
    for (const auto& [protocol, server, shown] : cases) {
        SCOPED_TRACE(protocol);
        page.protocol->setCurrentText(protocol);
        page.server->setText(QString::fromStdString(server));
        // Set again in each round, because the lookup writes the tidied name back into the entry,
        // as checked below.
        page.domain->setText("https://www.example.test/");
        const auto log = page.lookup();
        EXPECT_EQ(page.domain->text(), "www.example.test");
        // The pattern must match the whole log, so extra lines fail too. Only the message ID and
        // the query time are left open.
        const std::regex expected(
            ";; opcode: QUERY, status: NOERROR, id: \\d+\n"
            ";; flags: qr aa rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0\n"
            "\n;; QUESTION SECTION:\n"
            ";www.example.test.\tIN\t A\n"
            "\n;; ANSWER SECTION:\n"
            "www.example.test.\t0\tIN\tA\t192.0.2.10\n"
            "\n;; Query time: \\d+ msec\n"
            ";; SERVER: " +
            server + " \\(" + shown + "\\)\n");
        EXPECT_TRUE(std::regex_match(log, expected)) << log;
    }
    // A reply with another status is shown with it; an error replaces the message text.
    page.protocol->setCurrentText("UDP");
    page.server->setText(QString::fromStdString(dns.address()));
    page.domain->setText("missing.example.test.");
    EXPECT_NE(page.lookup().find("status: NXDOMAIN"), std::string::npos);
    page.domain->setText("www.example.test");
    page.server->setText("127.0.0.1:x");
    // The error is the entire log: no query time or server line follows when nothing could be
    // sent.
    EXPECT_EQ(page.lookup(), "dial udp: address 127.0.0.1:x: invalid port");
    // An empty domain asks for nothing; "." asks for the root.
    page.server->setText(QString::fromStdString(dns.address()));
    page.domain->clear();
    EXPECT_EQ(page.lookup(), "enter a domain");
    page.domain->setText(".");
    EXPECT_NE(page.lookup().find(";.\tIN\t A\n"), std::string::npos)
        << page.log->toPlainText().toStdString();
}

TEST(DnsLookupPage, AllTypesWriteBlocksInTableOrder) {
    DnsmasqPeer dns;
    ASSERT_TRUE(dns.ready());
    Page page;
    ASSERT_TRUE(page.complete());
    page.protocol->setCurrentText("TCP");
    page.server->setText(QString::fromStdString(dns.address()));
    page.domain->setText("www.example.test");
    // Many queries run one after another or side by side here, so the limit is longer than the
    // default five seconds.
    const auto log = page.lookup(15s);
    // Only types with answers leave a block; NODATA and refused transfers leave none.
    const auto types = blockTypes(log);
    // The first two entries are read by index below, so the test has to stop here if they are not
    // there.
    ASSERT_GE(types.size(), 2u) << log;
    EXPECT_EQ(types[0], "A");
    EXPECT_EQ(types[1], "AAAA");
    for (const auto& type : types) {
        EXPECT_TRUE(type == "A" || type == "AAAA" || type == "ANY") << type;
    }
    EXPECT_NE(log.find("----- Type: A -----\n;; opcode: QUERY, status: NOERROR"),
              std::string::npos);
    // Blocks are separated by an empty line, and the pattern also requires another block after the
    // AAAA one.
    EXPECT_NE(log.find("www.example.test.\t0\tIN\tAAAA\t2001:db8::10\n\n----- Type: "),
              std::string::npos)
        << log;
    // The time and server lines stand once at the very end, after the last block, and not in each
    // block.
    EXPECT_TRUE(std::regex_search(log, std::regex("\n\n;; Query time: \\d+ msec\n;; SERVER: " +
                                                  dns.address() + " \\(TCP\\)\n$")))
        << log;
}

TEST(DnsLookupPage, AllTypesAgainstASilentServerEndInAboutElevenSeconds) {
    SilentDnsPeer silent;
    Page page;
    ASSERT_TRUE(page.complete());
    page.protocol->setCurrentText("UDP");
    page.server->setText(QString::fromStdString(silent.address()));
    page.domain->setText("www.example.test");
    // Old text that the click must clear at once, before any reply arrives.
    page.log->setPlainText("an earlier lookup");

    const auto start = std::chrono::steady_clock::now();
    page.send->click();
    EXPECT_TRUE(page.log->toPlainText().isEmpty());
    // Progress shows on the button while the queries run.
    EXPECT_TRUE(waitUntil([&] { return page.send->text().endsWith("/88"); }, 3s))
        << page.send->text().toStdString();
    EXPECT_FALSE(page.send->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return page.send->isEnabled(); }, 20s));
    const auto took = std::chrono::steady_clock::now() - start;
    // In rounds of eight, 88 queries make eleven rounds, and each round lasts the one-second
    // limit: about 11 s. One query at a time would take 88 s and fail the upper bound.
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 16s);
    EXPECT_EQ(page.send->text(), "Send");

    const auto log = page.log->toPlainText().toStdString();
    std::vector<std::string> expected;
    // A timeout is an error, and errors keep their block, unlike empty answers. So all types of
    // the table must appear, in its order.
    for (const auto& entry : dnsTypeTable()) {
        expected.emplace_back(entry.Name);
    }
    EXPECT_EQ(blockTypes(log), expected);
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^----- Type: None -----\nread udp 127\\.0\\.0\\.1:\\d+->" +
                        silent.address() + ": i/o timeout\n\n----- Type: A -----\n")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(": i/o timeout\n\n;; Query time: \\d+ msec\n"
                                                  ";; SERVER: " +
                                                  silent.address() + " \\(UDP\\)\n$")))
        << log;
}

TEST(DnsLookupPage, KeyboardFontAndRoomForTheDomain) {
    DnsmasqPeer dns;
    ASSERT_TRUE(dns.ready()) << dns.output();
    Page page;
    ASSERT_TRUE(page.complete());
    // Protocol text in the fixed font the page asks for, whatever fontconfig resolves it to.
    EXPECT_EQ(page.log->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_EQ(page.log->lineWrapMode(), QPlainTextEdit::NoWrap);

    // Even at the page's smallest, a service name fits into the domain entry.
    page.root->resize(page.root->minimumSizeHint());
    // Widths are settled by the layout once the window is shown, so the page must be exposed
    // before the entry is measured.
    page.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.root.get()));
    const QString name = "_sip._tcp.amber.example.test";
    EXPECT_GT(page.domain->width(), page.domain->fontMetrics().horizontalAdvance(name));

    // Enter in the server entry sends, as in the domain entry.
    page.type->setCurrentText("A");
    page.protocol->setCurrentText("UDP");
    page.domain->setText("www.example.test");
    // The entry starts with a default server, and the typed address would otherwise be added to
    // it.
    page.server->clear();
    QTest::keyClicks(page.server, QString::fromStdString(dns.address()));
    QTest::keyClick(page.server, Qt::Key_Return);
    // The disabled button shows that the key press itself started a lookup.
    EXPECT_FALSE(page.send->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return page.send->isEnabled(); }, 5s));
    EXPECT_TRUE(page.log->toPlainText().contains("\tA\t192.0.2.10\n"));

    // Tab leaves the log (and types nothing into it); Shift+Tab comes back.
    QApplication::setActiveWindow(page.root.get());
    page.log->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page.log->hasFocus(); }, 2s));
    const QString shown = page.log->toPlainText();
    // Keys go to whichever widget has the focus, as they would for a user, so the way back also
    // starts from where Tab really led.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(page.log->hasFocus());
    // An unchanged text shows that Tab moved the focus and did not insert a tab character.
    EXPECT_EQ(page.log->toPlainText(), shown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(page.log->hasFocus());
}

TEST(DnsLookupPage, TruncatedUdpRepliesSaySo) {
    // Three strings of 200 bytes: more than a 512-byte UDP reply holds.
    const QString part(200, 'x');
    // arg() replaces all three %1 with the same part, giving one TXT record of 600 bytes of text.
    DnsmasqPeer dns({QString("--txt-record=long.example.test,%1,%1,%1").arg(part)});
    ASSERT_TRUE(dns.ready()) << dns.output();
    Page page;
    ASSERT_TRUE(page.complete());
    page.server->setText(QString::fromStdString(dns.address()));
    page.domain->setText("long.example.test");
    const std::string note =
        ";; Truncated: the answer did not fit in 512 bytes over UDP; choose TCP "
        "to get all of it\n";

    page.protocol->setCurrentText("UDP");
    page.type->setCurrentText("TXT");
    std::string log = page.lookup();
    // "tc" is the flag by which the server says that the reply was cut.
    EXPECT_NE(log.find(";; flags: qr aa tc rd"), std::string::npos) << log;
    // The note stands between the message and the query time line, with an empty line on either
    // side.
    EXPECT_NE(log.find("\n" + note + "\n;; Query time: "), std::string::npos) << log;

    // In "(ALL)" the truncated type keeps its block, with the same note.
    page.type->setCurrentText("(ALL)");
    log = page.lookup(15s);
    const auto types = blockTypes(log);
    EXPECT_NE(std::ranges::find(types, "TXT"), types.end()) << log;
    const auto txt = log.find("----- Type: TXT -----\n");
    ASSERT_NE(txt, std::string::npos);
    // Searching from one character further on skips the TXT heading itself. If no block follows,
    // next is npos and substr simply runs to the end of the log.
    const auto next = log.find("----- Type: ", txt + 1);
    EXPECT_NE(log.substr(txt, next - txt).find(note), std::string::npos) << log;

    // Over TCP the whole answer comes, with no note.
    page.protocol->setCurrentText("TCP");
    page.type->setCurrentText("TXT");
    log = page.lookup();
    EXPECT_NE(log.find("ANSWER: 1,"), std::string::npos) << log;
    EXPECT_EQ(log.find("Truncated"), std::string::npos) << log;
}

TEST(DnsLookupPage, AServerThatHangsUpIsNamedAsSuch) {
    // Takes the query's length and closes the connection without a reply.
    TcpPeer peer("127.0.0.1", [](int fd) {
        // Two bytes are the length in front of a TCP query. Reading them first means that the
        // client has begun to send, so it fails while waiting for the reply and not while
        // connecting.
        char length[2];
        ::recv(fd, length, sizeof length, MSG_WAITALL);
        ::shutdown(fd, SHUT_RDWR);
    });
    Page page;
    ASSERT_TRUE(page.complete());
    page.protocol->setCurrentText("TCP");
    page.type->setCurrentText("A");
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    page.server->setText(QString::fromStdString(address));
    page.domain->setText("www.example.test");
    const auto log = page.lookup();
    // The match covers the whole log: both addresses, a plain explanation and the "EOF" in
    // brackets.
    EXPECT_TRUE(std::regex_match(log, std::regex("read tcp 127\\.0\\.0\\.1:\\d+->" + address +
                                                 ": the server closed the connection before "
                                                 "replying \\(EOF\\)")))
        << log;
}

} // namespace
