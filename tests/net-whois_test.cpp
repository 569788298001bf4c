/*
 * Checks the whois page from the typed text to the shown answer. The first test covers how an
 * entry is tidied before it is sent; the page test then runs lookups against loopback peers, which
 * the page reaches through the IANA address stored in the preferences. A lookup runs in the
 * background, so the test takes the button's return to the enabled state as the sign that it has
 * ended.
 */
#include "net-whois.hpp"

#include "net-whois-query.hpp"
#include "support/test-support.hpp"
#include "support/whois-peer.hpp"

#include <QFontDatabase>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;
using Mode = WhoisPeer::Mode;

namespace {

TEST(WhoisEntry, SchemesAndOneTrailingSlashGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://example.com/", "example.com"},
        {"http://example.com/", "example.com"},
        {"http://https://example.com", "example.com"},
        {"example.com//", "example.com/"},
        {"http://", "http:/"},   // not longer than 7: kept, then the slash goes
        {"https://", "https:/"}, // not longer than 8
        {"http://x", "x"},
        {"", ""},
    };
    for (const auto& [typed, tidy] : cases) {
        EXPECT_EQ(tidyWhoisEntry(typed), tidy) << typed;
    }
}

class WhoisPage : public testing::Test {
protected:
    void SetUp() override {
        // Written before the page is built, so that its lookups start at the loopback peer.
        prefs.setString(kWhoisIanaPref, iana.address());
        iana.setReply("com", {Mode::Answer, "refer: " + registry.address() + "\n"});
        page.reset(whoisScreen(app, nullptr));
        ASSERT_NE(page, nullptr);
        entry = findByText<QLineEdit>(page.get(), "Enter domain name to lookup");
        result = findByText<QPlainTextEdit>(page.get(), "Results will appear here");
        lookup = findByText<QPushButton>(page.get(), "Lookup");
        ASSERT_TRUE(entry && result && lookup);
    }

    WhoisPeer iana;
    WhoisPeer registry;
    // The order matters: app holds a pointer to prefs and page is built with app, so destruction
    // in reverse order takes the page down first.
    Prefs prefs{configDir() / "prefs.json"};
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page;
    QLineEdit* entry = nullptr;
    QPlainTextEdit* result = nullptr;
    QPushButton* lookup = nullptr;
};

TEST_F(WhoisPage, LooksUpInTheBackgroundWithTheTidiedEntry) {
    // The delay keeps the first lookup running while the checks and the second requests below are
    // made.
    registry.setReply("example.com",
                      {Mode::Answer, "Domain Name: EXAMPLE.COM\n", std::chrono::milliseconds(400)});
    // The answer is protocol text in the fixed font, and Tab leaves it.
    EXPECT_EQ(result->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_TRUE(result->tabChangesFocus());
    result->setPlainText("old");
    entry->setText("https://example.com/");
    lookup->click();
    EXPECT_EQ(entry->text(), "example.com");
    EXPECT_EQ(result->toPlainText(), "");
    EXPECT_FALSE(lookup->isEnabled());
    // A second request while the first runs starts nothing.
    QTest::keyClick(entry, Qt::Key_Return);
    // A disabled button ignores click(), but the entry still accepts Enter, so the page itself has
    // to refuse that request.
    lookup->click();
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 10s));
    // Three line feeds: one ends the answer, two begin the footer.
    EXPECT_TRUE(result->toPlainText().startsWith("Domain Name: EXAMPLE.COM\n\n\n% Query time: "))
        << result->toPlainText().toStdString();
    EXPECT_EQ(registry.queries().size(), 1U);

    // Enter runs the lookup too; a failure shows as an error and the button comes back.
    entry->setText(" . ");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 10s));
    EXPECT_EQ(result->toPlainText(), "Error: whois: domain is empty");

    entry->setText("example.org");
    lookup->click();
    ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, 10s));
    EXPECT_EQ(result->toPlainText(), "Error: whois: no whois server found for domain: example.org");
}

} // namespace
