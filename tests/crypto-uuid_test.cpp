/*
 * Checks that newUuid returns random version 4 texts and that the page shows, copies and keeps
 * them. One test draws 2000 and gathers the bits that occur; the page tests click the buttons and
 * read the entry and the clipboard, with FailingRandom breaking the random source for part of one
 * test.
 */
#include "crypto-uuid.hpp"

#include "support/failing-random.hpp"
#include "support/test-support.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

using namespace ambertrove;
using testing_support::findByText;

namespace {

const std::regex kVersion4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

} // namespace

TEST(Uuid, EveryDrawIsAVersion4TextAndAllDiffer) {
    std::set<std::string> seen;
    std::set<char> variants;
    // Each of the 122 random bits should take both values somewhere in the run: OR and AND of
    // every nibble over all draws.
    const std::string hex = "0123456789abcdef";
    // ored starts at all zeros and gathers bits that were 1 in some draw; anded starts at all ones
    // and loses bits that were 0 in some draw. A digit's index in hex is its value, so '9' | '4'
    // is 13, written back as 'd'.
    std::string ored = "00000000-0000-0000-0000-000000000000";
    std::string anded = "ffffffff-ffff-ffff-ffff-ffffffffffff";
    for (int i = 0; i < 2000; ++i) {
        const auto uuid = newUuid();
        ASSERT_TRUE(uuid.has_value()) << uuid.error();
        ASSERT_TRUE(std::regex_match(*uuid, kVersion4)) << *uuid;
        seen.insert(*uuid);
        // Index 19 is the first digit of the fourth group, after 16 digits and three hyphens.
        variants.insert((*uuid)[19]);
        for (std::size_t k = 0; k < 36; ++k) {
            if ((*uuid)[k] != '-') {
                const auto nibble = hex.find((*uuid)[k]);
                ored[k] = hex[hex.find(ored[k]) | nibble];
                anded[k] = hex[hex.find(anded[k]) & nibble];
            }
        }
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
    // Only the version nibble and the two variant bits are fixed.
    EXPECT_EQ(ored, "ffffffff-ffff-4fff-bfff-ffffffffffff");
    // In that group b is 1011 and 8 is 1000, so the top two bits stay 10 while the lower two vary.
    EXPECT_EQ(anded, "00000000-0000-4000-8000-000000000000");
}

TEST(UuidPage, GeneratesAndCopiesWhatTheEntryHolds) {
    App app;
    std::unique_ptr<QWidget> page(uuidScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "UUID");
    auto* generate = findByText<QPushButton>(page.get(), "Generate");
    auto* copy = findByText<QPushButton>(page.get(), "Copy");
    ASSERT_TRUE(entry && generate && copy);
    EXPECT_FALSE(copy->icon().isNull());

    const QString first = entry->text();
    EXPECT_TRUE(std::regex_match(first.toStdString(), kVersion4)) << first.toStdString();
    generate->click();
    const QString second = entry->text();
    EXPECT_TRUE(std::regex_match(second.toStdString(), kVersion4));
    EXPECT_NE(first, second);

    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), second);
    // Typing replaces the selection, so Copy has to read the entry rather than a remembered UUID.
    entry->selectAll();
    QTest::keyClicks(entry, "my own text");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "my own text");
}

TEST(UuidPage, RandomSourceFailureKeepsTheTextAndLogsIt) {
    App app;
    std::unique_ptr<QWidget> page(uuidScreen(app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "UUID");
    auto* generate = findByText<QPushButton>(page.get(), "Generate");
    ASSERT_TRUE(entry && generate);
    const QString before = entry->text();

    testing_support::LogCapture log;
    {
        testing_support::FailingRandom failing;
        // Shows that the source really fails. One log line is expected in all, so newUuid itself
        // must not add one to the page's.
        EXPECT_FALSE(newUuid().has_value());
        generate->click();
    }
    EXPECT_EQ(entry->text(), before);
    EXPECT_EQ(log.linesWith("failed to generate UUID").size(), 1u);

    // The failure ended with the block above, so the page has to work again.
    generate->click();
    EXPECT_NE(entry->text(), before);
}
