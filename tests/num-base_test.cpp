/*
 * Covers the number base page from its helpers up: spelling signed values in words, reading digits
 * strictly in one base, and writing them back. On the page these work as a chain: a key typed in a
 * base field is parsed in that base, and a valid value rewrites the base fields and the words,
 * while text that does not parse leaves the other fields as they were. Values are unsigned 64-bit
 * numbers, but the words read the same bits as signed.
 */
#include "num-base.hpp"

#include "support/num-page-support.hpp"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace ambertrove;

TEST(NumberWords, SpellsSignedValues) {
    // A group name keeps its comma even when nothing follows, as in "one thousand,". The smallest
    // value needs care: its magnitude, 9223372036854775808, is one more than the largest positive
    // value, so it cannot simply be negated in 64 bits.
    const struct {
        std::int64_t n;
        const char* words;
    } cases[] = {
        {0, "zero"},
        {7, "seven"},
        {19, "nineteen"},
        {20, "twenty"},
        {105, "one hundred five"},
        {110, "one hundred ten"},
        {120, "one hundred twenty"},
        {1000, "one thousand,"},
        {1000000, "one million,"},
        {1234, "one thousand, two hundred thirty four"},
        {1000001, "one million, one"},
        {-42, "minus forty two"},
        {-1, "minus one"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine quintillion, two hundred twenty three quadrillion, three hundred seventy two "
         "trillion, thirty six billion, eight hundred fifty four million, seven hundred seventy "
         "five thousand, eight hundred seven"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine quintillion, two hundred twenty three quadrillion, three hundred seventy two "
         "trillion, thirty six billion, eight hundred fifty four million, seven hundred seventy "
         "five thousand, eight hundred eight"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(num2words(c.n), c.words) << c.n;
    }
}

TEST(NumberBases, ReadOnlyTheDigitsOfTheBase) {
    EXPECT_EQ(parseInBase("FF", 16), 255u);
    EXPECT_EQ(parseInBase("0012", 10), 12u);
    EXPECT_EQ(parseInBase("18446744073709551615", 10), std::numeric_limits<std::uint64_t>::max());
    // Signs, prefixes, spaces and separators are refused, as is empty text. The last two are both
    // 2^64, one more than the largest value: a 1 followed by sixteen zeros in hexadecimal takes 65
    // bits.
    for (const auto& [text, base] :
         std::initializer_list<std::pair<const char*, int>>{{"2", 2},
                                                            {"8", 8},
                                                            {"g", 16},
                                                            {"", 10},
                                                            {"-1", 10},
                                                            {"+1", 10},
                                                            {"0x10", 16},
                                                            {" 1", 10},
                                                            {"1_000", 10},
                                                            {"18446744073709551616", 10},
                                                            {"10000000000000000", 16}}) {
        EXPECT_FALSE(parseInBase(text, base)) << text << " in base " << base;
    }
    EXPECT_EQ(toBaseDigits(1234, 2), "10011010010");
    EXPECT_EQ(toBaseDigits(0, 16), "0");
    // Sixty-four bits make 21 groups of three and one bit over, hence a 1 followed by 21 sevens.
    EXPECT_EQ(toBaseDigits(std::numeric_limits<std::uint64_t>::max(), 8), "1777777777777777777777");
}

TEST(BasePage, EveryKeystrokeRewritesAllFields) {
    App app;
    std::unique_ptr<QWidget> page(baseScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    QLineEdit* bin = testing_support::widgetAfterLabel(page.get(), "Base 2 (Binary)");
    QLineEdit* oct = testing_support::widgetAfterLabel(page.get(), "Base 8 (Octal)");
    QLineEdit* dec = testing_support::widgetAfterLabel(page.get(), "Base 10 (Decimal)");
    QLineEdit* hex = testing_support::widgetAfterLabel(page.get(), "Base 16 (Hexadecimal)");
    QLineEdit* words = testing_support::widgetAfterLabel(page.get(), "Words");
    ASSERT_TRUE(bin && oct && dec && hex && words);
    EXPECT_TRUE(dec->text().isEmpty());

    // The value is taken afresh after each key, so the fields pass through 1, 12 and 123 before
    // they reach 1234.
    QTest::keyClicks(dec, "1234");
    EXPECT_EQ(bin->text(), "10011010010");
    EXPECT_EQ(oct->text(), "2322");
    EXPECT_EQ(hex->text(), "4d2");
    EXPECT_EQ(words->text(), "one thousand, two hundred thirty four");

    testing_support::retype(hex, "FF");
    // The field typed in is rewritten too, which turns the capitals into the page's lower-case
    // digits.
    EXPECT_EQ(hex->text(), "ff");
    EXPECT_EQ(dec->text(), "255");
    EXPECT_EQ(words->text(), "two hundred fifty five");

    // Neither key is a digit of its base. The text stays as typed, so that the user can mend it,
    // and the last valid value stays in the other fields.
    QTest::keyClicks(hex, "g");
    QTest::keyClicks(bin, "2");
    EXPECT_EQ(hex->text(), "ffg");
    EXPECT_EQ(dec->text(), "255");

    testing_support::retype(dec, "18446744073709551615");
    EXPECT_EQ(hex->text(), "ffffffffffffffff");
    // All 64 bits are set, which is -1 when read as a signed number.
    EXPECT_EQ(words->text(), "minus one");
    // One more digit makes the value too large for 64 bits, so the other fields keep the value
    // they had.
    QTest::keyClicks(dec, "0");
    EXPECT_EQ(hex->text(), "ffffffffffffffff");

    testing_support::retype(oct, "7");
    dec->setFocus();
    dec->end(false);
    // Octal 7 put "7" in the decimal field, and this removes its only digit. The page takes an
    // emptied field as zero, although parseInBase refuses empty text.
    QTest::keyClick(dec, Qt::Key_Backspace);
    for (QLineEdit* e : {bin, oct, dec, hex}) {
        EXPECT_EQ(e->text(), "0");
    }
    EXPECT_EQ(words->text(), "zero");

    // The words field has no handler.
    QTest::keyClicks(words, "12");
    EXPECT_EQ(dec->text(), "0");
}
