/*
 * Checks the simple pages built without user input: placeholder pages reached through the module
 * registry, and category pages that list their child modules. Both are compared with fixed texts
 * or row counts, so adding, hiding or renaming a module means changing the tables here.
 */
#include "main-todo.hpp"

#include "main-collection.hpp"
#include "main-modules.hpp"
#include "support/test-support.hpp"

#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;

TEST(PlaceholderPages, EachIsOneLabelWithItsText) {
    const std::pair<const char*, const char*> cases[] = {
        {"pomodoro", "Pomodoro Timer"},
        {"restic", "Restic Backup"},
        {"random", "Random String Generator"},
        {"regex", "Regex Tester"},
        {"sql", "SQL Formatter"},
        {"serialization", "YAML <=> JSON <=> CSV Converter"},
        {"tcp-proxy", "TCP Proxy - Coming Soon!"},
        {"mac", "MAC Lookup"},
        {"ping", "Ping"},
        {"encryption", "Encryption"},
        {"kdf", "KDF"},
    };
    App app;
    for (const auto& [id, text] : cases) {
        // The page is built without a parent, so the unique_ptr is its sole owner and deletes it
        // after each row.
        std::unique_ptr<QWidget> page(modules().module(id)->View(app, nullptr));
        auto* label = qobject_cast<QLabel*>(page.get());
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->text(), text);
        EXPECT_TRUE(label->children().isEmpty()) << id;
    }
}

TEST(CategoryPage, ListsVisibleChildrenOnly) {
    // An id without children and an unknown id both give an empty list, not a null pointer, which
    // the count() call below would not survive.
    const std::pair<const char*, int> cases[] = {
        {"text", 8}, {"network", 9}, {"misc", 1}, {"sqlite", 0}, {"no-such-id", 0}};
    for (const auto& [id, rows] : cases) {
        std::unique_ptr<QListWidget> list(collectionScreen(id));
        EXPECT_EQ(list->count(), rows) << id;
    }
    std::unique_ptr<QListWidget> misc(collectionScreen("misc"));
    EXPECT_EQ(testing_support::labelTexts(misc->itemWidget(misc->item(0))),
              (QStringList{"SQLite", "SQLite DB Metadata Viewer"}));
}
