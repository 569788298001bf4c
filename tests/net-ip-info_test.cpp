#include "net-ip-info.hpp"

#include "net-ip-info-query.hpp"
#include "support/http-peer.hpp"
#include "support/test-support.hpp"

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(IpInfoPage, ValidatorShowsButDoesNotStopTheLookup) {
    HttpPeer peer;
    ASSERT_TRUE(peer.running());
    Prefs prefs(configDir() / "prefs.json");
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
    ASSERT_EQ(entry->actions().size(), 1);
    EXPECT_TRUE(entry->actions().front()->isVisible());

    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_FALSE(lookup->isEnabled());
    lookup->click(); // ignored while the lookup runs
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 15s));
    const auto urls = ipInfoUrls(
        "not-an-ip", {peer.base() + "/json", peer.base() + "/json", peer.base() + "/json"});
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

} // namespace
