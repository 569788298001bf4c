/*
 * Runs the IP information page against local peers and checks what the user sees during and after
 * a lookup. The peers are put in place through the host preferences, and Enter or the "Lookup"
 * button starts the work. A disabled button marks a lookup in progress, so the tests wait for it
 * to be enabled before they read the final text. One test covers invalid input and a failing host,
 * the other holds back one service to catch the report half finished.
 */
#include "net-ip-info.hpp"

#include "net-ip-info-query.hpp"
#include "support/http-peer.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QAction>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include <sys/socket.h>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(IpInfoPage, ValidatorShowsButDoesNotStopTheLookup) {
    HttpPeer peer;
    ASSERT_TRUE(peer.running());
    Prefs prefs(configDir() / "prefs.json");
    // All three services point at the one peer, so no request leaves the machine.
    for (const auto key : kIpInfoHostPrefs) {
        prefs.setString(key, peer.base() + "/json");
    }
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(ipInfoScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* entry = findByText<QLineEdit>(page.get(), "IP Address");
    auto* lookup = findByText<QPushButton>(page.get(), "Lookup");
    auto* result = page->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(entry && lookup && result);
    EXPECT_EQ(result->placeholderText(), "");

    QTest::keyClicks(entry, "not-an-ip");
    EXPECT_EQ(entry->toolTip(), "invalid IP address");
    // The error mark is an action inside the entry. It stays there when the text becomes valid and
    // is merely hidden, which is checked further down.
    ASSERT_EQ(entry->actions().size(), 1);
    EXPECT_TRUE(entry->actions().front()->isVisible());

    // The invalid text is looked up all the same: the validator warns but does not block.
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_FALSE(lookup->isEnabled());
    lookup->click(); // ignored while the lookup runs
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 15s));
    const auto urls = ipInfoUrls(
        "not-an-ip", {peer.base() + "/json", peer.base() + "/json", peer.base() + "/json"});
    // The peer echoes the path it was asked for. The three paths differ because each service puts
    // the address in its own place, after the "/json" of the base.
    EXPECT_EQ(result->toPlainText().toStdString(),
              urls[0] + "\n{\"path\": \"/json/not-an-ip/json\"}\n\n" + urls[1] +
                  "\n{\"path\": \"/json/json/not-an-ip\"}\n\n" + urls[2] +
                  "\n{\"path\": \"/json/not-an-ip/json/\"}\n\n");

    entry->setText("192.0.2.1");
    EXPECT_EQ(entry->toolTip(), "");
    EXPECT_FALSE(entry->actions().front()->isVisible());

    // A failed lookup leaves the button usable.
    prefs.setString(kIpInfoHostPrefs[0], "http://no..such");
    lookup->click();
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 15s));
    EXPECT_TRUE(result->toPlainText().contains("no such host"));
}

TEST(IpInfoPage, ShowsEachSectionAsItsServiceEnds) {
    HttpPeer answering;
    ASSERT_TRUE(answering.running());
    // The second service takes the request and holds it until the test lets go.
    std::promise<void> letGo;
    // A shared_future can be copied, so the peer's handler can hold its own copy.
    std::shared_future<void> released = letGo.get_future().share();
    TcpPeer holding("127.0.0.1", [released](int fd) {
        // The wait is bounded, so the handler ends even if nobody releases it. It is well above
        // the 10 seconds within which the partial text must appear.
        released.wait_for(30s);
        ::shutdown(fd, SHUT_RDWR);
    });
    // Lets the held connection go exactly once, either by a call in the test or on leaving the
    // scope after a failed assertion.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            // A second set_value on the same promise would throw, so the flag turns the
            // destructor's call into nothing after an explicit release.
            if (!std::exchange(done, true)) {
                promise.set_value();
            }
        }
        ~Release() { (*this)(); } // before the peer goes, whatever the outcome
    } release{letGo};

    Prefs prefs(configDir() / "prefs.json");
    const IpInfoServices services = {answering.base() + "/json",
                                     "http://127.0.0.1:" + std::to_string(holding.port()),
                                     answering.base() + "/json"};
    for (std::size_t i = 0; i < services.size(); ++i) {
        prefs.setString(kIpInfoHostPrefs[i], services[i]);
    }
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(ipInfoScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "IP Address");
    auto* lookup = findByText<QPushButton>(page.get(), "Lookup");
    auto* result = page->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(entry && lookup && result);
    EXPECT_EQ(result->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_TRUE(result->tabChangesFocus());

    entry->setText("192.0.2.1");
    QTest::keyClick(entry, Qt::Key_Return);
    const auto urls = ipInfoUrls("192.0.2.1", services);
    const std::string first = urls[0] + "\n{\"path\": \"/json/192.0.2.1/json\"}\n\n";
    // The expected text stops at the second service. Comparing the whole text, not a part of it,
    // proves that the first answer is shown early and that nothing of the third is there yet.
    const QString waiting =
        QString::fromStdString(first + urls[1] + "\n(waiting for the answer of service 2 of 3)\n");
    EXPECT_TRUE(waitUntil([&] { return result->toPlainText() == waiting; }, 10s))
        << result->toPlainText().toStdString();
    EXPECT_FALSE(lookup->isEnabled());

    // The handler now shuts the connection without a reply. That must end only the second section,
    // and the third service is still asked.
    release();
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 15s));
    EXPECT_EQ(result->toPlainText().toStdString(),
              first + urls[1] + "\nGet \"" + urls[1] +
                  "\": the server closed the connection before replying (EOF)\n" + urls[2] +
                  "\n{\"path\": \"/json/192.0.2.1/json/\"}\n\n");
}

} // namespace
