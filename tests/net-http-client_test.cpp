/*
 * Drives the HTTP client page through its widgets while a local peer answers the requests. Each
 * test builds the page, finds the widgets by their visible text, fills the entry and starts
 * requests by click or key. The Send button doubles as the progress signal: it is disabled while a
 * request runs, so the tests wait until it is enabled again before they read the result.
 */
#include "net-http-client.hpp"

#include "net-lookup-page.hpp"
#include "support/http-peer.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QFontDatabase>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(HttpClientPage, SendsInTheBackgroundAndShowsReportOrError) {
    HttpPeer peer;
    ASSERT_TRUE(peer.running());
    App app;
    // The unique_ptr owns the page and, being declared last of the three, destroys it before app
    // and peer.
    std::unique_ptr<QWidget> page(httpClientScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* entry = findByText<QLineEdit>(page.get(), "Enter URL");
    auto* log = findByText<QPlainTextEdit>(page.get(), "Log will appear here");
    auto* send = findByText<QPushButton>(page.get(), "Send");
    ASSERT_TRUE(entry && log && send);
    EXPECT_EQ(log->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_TRUE(log->tabChangesFocus());

    // A bare host and port gets "http://", written back into the entry.
    entry->setText(QString::fromStdString(peer.base().substr(7) + "/ok"));
    // Leftover text, so that the empty log checked below can only come from the click.
    log->setPlainText("old");
    send->click();
    EXPECT_EQ(entry->text().toStdString(), peer.base() + "/ok");
    EXPECT_EQ(log->toPlainText(), "");
    EXPECT_FALSE(send->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10s));
    EXPECT_TRUE(log->toPlainText().startsWith("Status: 200 OK\n"));
    EXPECT_TRUE(log->toPlainText().endsWith("\nBody:\nhello\n"));

    // Enter sends too; a failure replaces the log with the error and the button comes back.
    const std::string refused = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
    entry->setText(QString::fromStdString(refused));
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_FALSE(send->isEnabled());
    // A second request while one runs starts nothing (the entry keeps what it holds).
    entry->setText("x");
    // Qt ignores click() on a disabled button. Had a request started, the bare "x" would have been
    // given a scheme.
    send->click();
    EXPECT_EQ(entry->text(), "x");
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10s));
    // The message names the refused address, not "x", so it belongs to the first request.
    EXPECT_TRUE(log->toPlainText().startsWith(QString::fromStdString("Get \"" + refused + "\": ")))
        << log->toPlainText().toStdString();
}

TEST(HttpClientPage, HugeBodiesAreShownInPart) {
    HttpPeer peer;
    ASSERT_TRUE(peer.running());
    App app;
    std::unique_ptr<QWidget> page(httpClientScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "Enter URL");
    auto* log = findByText<QPlainTextEdit>(page.get(), "Log will appear here");
    auto* send = findByText<QPushButton>(page.get(), "Send");

    // 64 MiB on one line: the page shows the start, says how much there was, and stays quick.
    entry->setText(QString::fromStdString(peer.base() + "/big"));
    send->click();
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 30s));
    const std::string shown = log->toPlainText().toStdString();
    EXPECT_TRUE(shown.starts_with("Status: 200 OK\n")) << shown.substr(0, 200);
    // 67108864 is 64 * 1024 * 1024, the number of bytes in 64 MiB.
    EXPECT_NE(shown.find("\nBody.length: 67108864\nBody cut at 64 MiB"), std::string::npos);
    // The spare 100 bytes leave room for the closing note, which comes on top of the shown part.
    EXPECT_LT(shown.size(), kShownResultLimit + 100);
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(\n\[shown here: the first 1048576 of )"
                                                    R"(\d+ bytes\]$)")))
        << shown.substr(shown.size() - 200);
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);

    // An ordinary report wraps again.
    entry->setText(QString::fromStdString(peer.base() + "/ok"));
    // The same log widget is used again, so the wrap mode set for the huge body has to be undone.
    send->click();
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10s));
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

} // namespace

namespace {

TEST(HttpClientPage, FocusComesBackToSendWhenTheRequestEnds) {
    HttpPeer peer;
    ASSERT_TRUE(peer.running());
    App app;
    std::unique_ptr<QWidget> page(httpClientScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "Enter URL");
    auto* send = findByText<QPushButton>(page.get(), "Send");
    ASSERT_TRUE(entry && send);
    page->show();
    page->activateWindow();
    // hasFocus() is true only in the active window, so the focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    entry->setText(QString::fromStdString(peer.base() + "/ok"));
    send->setFocus();
    ASSERT_TRUE(waitUntil([&] { return send->hasFocus(); }));
    QTest::keyClick(send, Qt::Key_Space);
    EXPECT_FALSE(send->isEnabled());
    // Qt takes the focus from a widget that gets disabled, so the page itself has to give it back.
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10s));
    EXPECT_TRUE(send->hasFocus());
    // Enter in the entry keeps the focus there.
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return send->isEnabled(); }, 10s));
    EXPECT_TRUE(entry->hasFocus());
}

} // namespace
