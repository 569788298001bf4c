/*
 * Checks the filler text at three levels: the generator that repeats a fixed paragraph to an exact
 * length, the parser that turns typed text into a length, and the page that joins the two. Most
 * expected values rest on the paragraph being 445 characters long.
 */
#include "text-lorem.hpp"

#include "support/test-support.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::findByText;

TEST(Lorem, RepeatsTheParagraphToTheExactLength) {
    const std::string p(loremParagraph);
    ASSERT_EQ(p.size(), 445u);
    // The text is cut wherever the count ends, even inside a word, and counts of zero or less give
    // nothing. For 1000 that means two whole paragraphs, 890 characters, and the first 110 of a
    // third.
    const std::vector<std::pair<long long, std::string>> cases{
        {-5, ""},
        {0, ""},
        {1, "L"},
        {445, p},
        {446, p + "L"},
        {890, p + p},
        {1000, p + p + p.substr(0, 110)},
    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(generateLoremChars(count), text) << count;
    }
    const std::string big = generateLoremChars(100000);
    EXPECT_EQ(big.size(), 100000u);
    // 224 copies fill 99680 characters. Starting 8 before that seam shows the end of one copy and
    // the start of the next with nothing between them.
    EXPECT_EQ(big.substr(445 * 224 - 8, 13), "laborum.Lorem");
}

TEST(Lorem, LengthIsAPositiveDecimalIntegerCappedAtTheLimit) {
    // Blanks around the number and a leading plus are accepted, blanks within it are not. Too
    // large a value is capped rather than refused, even with 26 digits, which no long long can
    // hold.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases{
        {"1000", 1000},          {"  42\t", 42},        {"+7", 7},
        {"100000", 100000},      {"250000", 100000},    {"99999999999999999999999999", 100000},
        {"0", std::nullopt},     {"-5", std::nullopt},  {"12abc", std::nullopt},
        {"", std::nullopt},      {"   ", std::nullopt}, {"1e3", std::nullopt},
        {"1 000", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& [text, length] : cases) {
        EXPECT_EQ(loremLength(text), length) << '"' << text << '"';
    }
}

TEST(LoremPage, GeneratesOnButtonAndEnter) {
    App app;
    std::unique_ptr<QWidget> page(loremScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* length = findByText<QLineEdit>(page.get(), "Length (chars)");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Generated text will appear here");
    auto* generate = findByText<QPushButton>(page.get(), "Generate");
    ASSERT_TRUE(length && output && generate);
    EXPECT_TRUE(testing_support::labelTexts(page.get()).contains("Length:"));
    EXPECT_EQ(length->text(), "1000");
    EXPECT_EQ(length->width(), 160);
    EXPECT_EQ(output->toPlainText(), ""); // nothing until the first press

    generate->click();
    EXPECT_EQ(output->toPlainText().size(), 1000);
    EXPECT_TRUE(output->toPlainText().startsWith("Lorem ipsum dolor sit amet"));

    // Bad input replaces the earlier output with the message, in the same field.
    for (const char* bad : {"0", "-5", "12abc", ""}) {
        length->setText(bad);
        generate->click();
        EXPECT_EQ(output->toPlainText(), "Please enter a positive integer length.") << bad;
    }

    length->setText(" 250000 ");
    // Enter does the button's work, with the same trimming and cap as loremLength.
    QTest::keyClick(length, Qt::Key_Return);
    EXPECT_EQ(output->toPlainText().size(), 100000);
}
