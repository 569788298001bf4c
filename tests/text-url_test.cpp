/*
 * Pins down URL escaping in its two forms, query and path, first through the conversion functions
 * and then through the Qt page that offers them as buttons. Tables fix the exact text per form, a
 * seeded random run checks that unescaping undoes escaping, and the page test sends similar inputs
 * through the widgets. Unescaping yields either a text or an error message, and the page shows
 * whichever it gets in the same output box.
 */
#include "text-url.hpp"

#include "support/test-support.hpp"

#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::findByText;

TEST(UrlEscape, ReservedAndOtherCharactersInBothForms) {
    struct Case {
        std::string text;
        std::string query;
        std::string path;
    };
    // The forms part ways on $ & + : = @, which the path form keeps, and on the space, written +
    // in a query and %20 in a path. The row with a NUL passes its length of 4, since the literal
    // would otherwise end at its first byte.
    const std::vector<Case> cases{
        {"$", "%24", "$"},
        {"&", "%26", "&"},
        {"+", "%2B", "+"},
        {",", "%2C", "%2C"},
        {"/", "%2F", "%2F"},
        {":", "%3A", ":"},
        {";", "%3B", "%3B"},
        {"=", "%3D", "="},
        {"?", "%3F", "%3F"},
        {"@", "%40", "@"},
        {" ", "+", "%20"},
        {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
        {"!#%'()*[]", "%21%23%25%27%28%29%2A%5B%5D", "%21%23%25%27%28%29%2A%5B%5D"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {std::string("\0\t\n\x7f", 4), "%00%09%0A%7F", "%00%09%0A%7F"},
        {"é", "%C3%A9", "%C3%A9"},
        {"a b&c=d", "a+b%26c%3Dd", "a%20b&c=d"},
        {"x/y;z", "x%2Fy%3Bz", "x%2Fy%3Bz"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queryEscape(c.text), c.query) << c.text;
        EXPECT_EQ(pathEscape(c.text), c.path) << c.text;
    }
}

TEST(UrlUnescape, DecodesEscapesAndPlusByForm) {
    struct Case {
        std::string text;
        std::string query;
        std::string path;
    };
    // In "%20+%2B" the query form turns both %20 and + into spaces, while the path form leaves +
    // alone. The + that comes from %2B must not be turned into a space afterwards.
    const std::vector<Case> cases{
        {"a+b", "a b", "a+b"},
        {"%41%62%2b", "Ab+", "Ab+"},
        {"%c3%A9", "é", "é"},
        {"%20+%2B", "  +", " ++"},
        {"%ff%00", std::string("\xff\0", 2), std::string("\xff\0", 2)},
        {"a/b?c=d&e", "a/b?c=d&e", "a/b?c=d&e"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // An error becomes the word failed, which no row expects, so it shows up as a mismatch.
        EXPECT_EQ(queryUnescape(c.text).value_or("failed"), c.query) << c.text;
        EXPECT_EQ(pathUnescape(c.text).value_or("failed"), c.path) << c.text;
    }
}

TEST(UrlUnescape, FailsAtTheFirstBadEscapeWithItQuoted) {
    // The message quotes the % and at most two bytes after it, not two characters: é fits with its
    // two bytes, while € has three and is cut, so its broken remainder is shown in hex.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"100%", R"(invalid URL escape "%")"},          {"%zz1", R"(invalid URL escape "%zz")"},
        {"%4", R"(invalid URL escape "%4")"},           {"%4g%zz", R"(invalid URL escape "%4g")"},
        {"ok%41%", R"(invalid URL escape "%")"},        {"%\n1", R"(invalid URL escape "%\n1")"},
        {"%\t\x01", R"(invalid URL escape "%\t\x01")"}, {"%\"\\", R"(invalid URL escape "%\"\\")"},
        {"%é", R"(invalid URL escape "%é")"},           {"%€", R"(invalid URL escape "%\xe2\x82")"},
    };
    for (const auto& [text, error] : cases) {
        const auto query = queryUnescape(text);
        ASSERT_FALSE(query.has_value()) << text;
        EXPECT_EQ(query.error(), error);
        const auto path = pathUnescape(text);
        ASSERT_FALSE(path.has_value()) << text;
        EXPECT_EQ(path.error(), error);
    }
}

TEST(UrlEscape, EveryByteComesBackInBothForms) {
    std::mt19937 random(3986);
    for (int n = 0; n < 300; ++n) {
        // Lengths run from 0 to 23 and the cast keeps one byte of each random number, so empty
        // text, NUL bytes and broken UTF-8 can occur.
        std::string bytes(random() % 24, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        EXPECT_EQ(queryUnescape(queryEscape(bytes)).value_or("failed"), bytes);
        EXPECT_EQ(pathUnescape(pathEscape(bytes)).value_or("failed"), bytes);
    }
}

TEST(UrlPage, EachButtonConvertsTheInputIntoTheOutput) {
    App app;
    std::unique_ptr<QWidget> page(urlScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to encode/decode");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    ASSERT_TRUE(input && output);
    QStringList captions;
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        captions << b->text();
    }
    EXPECT_EQ(captions,
              QStringList({"Query Escape", "Query Unescape", "Path Escape", "Path Unescape"}));

    const std::vector<std::tuple<QString, const char*, QString>> steps{
        {"a b&c=d", "Query Escape", "a+b%26c%3Dd"},
        {"a b&c=d", "Path Escape", "a%20b&c=d"},
        {"a+b%C3%A9", "Query Unescape", "a bé"},
        {"a+b%C3%A9", "Path Unescape", "a+bé"},
        {"%zz1", "Query Unescape", R"(invalid URL escape "%zz")"},
        {"100%", "Path Unescape", R"(invalid URL escape "%")"},
        {"", "Query Escape", ""},
        {"", "Path Unescape", ""},
    };
    for (const auto& [text, caption, expected] : steps) {
        input->setPlainText(text);
        // Without this filler the two empty inputs would pass even if the click did nothing.
        output->setPlainText("previous");
        findByText<QPushButton>(page.get(), caption)->click();
        EXPECT_EQ(output->toPlainText(), expected) << caption;
        EXPECT_EQ(input->toPlainText(), text);
    }
}
