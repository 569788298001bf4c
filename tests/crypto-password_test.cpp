/*
 * Checks password generation, the fallback text, the entropy figure and count parsing as plain
 * functions, then the page that joins them. The function tests run tables of length, digit and
 * symbol counts, and classify splits a result by character set so the counts can be compared. The
 * page tests build a fresh page, fill in fields, click Generate and read the display, the entropy
 * label and the clipboard. Results are random, so the checks rest on counts, sets and lengths, or
 * on enough draws that a miss by chance is out of reach.
 */
#include "crypto-password.hpp"

#include "support/failing-random.hpp"
#include "support/test-support.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

using namespace ambertrove;
using testing_support::findByText;

namespace {

// These four sets do not overlap. Their sizes, 26, 26, 10 and 30, are also the most that can be
// drawn without repeats, which is where the limits of 52 letters, 10 digits and 30 symbols in the
// tests come from.
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "~!@#$%^&*()_+`-={}|[]\\:\"<>?,./";
// The two extremes make a plain sum or difference of counts overflow, so they test that the
// generator compares counts without wrapping.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct ClassCounts {
    int lower = 0, upper = 0, digits = 0, symbols = 0, other = 0;
};

// Works on bytes, looking each one up in the sets in turn. The sets share no character, so the
// order of the branches does not change a count, and the five totals add up to text.size().
ClassCounts classify(const std::string& text) {
    ClassCounts counts;
    for (char c : text) {
        if (kLower.find(c) != std::string_view::npos) {
            ++counts.lower;
        } else if (kUpper.find(c) != std::string_view::npos) {
            ++counts.upper;
        } else if (kDigits.find(c) != std::string_view::npos) {
            ++counts.digits;
        } else if (kSymbols.find(c) != std::string_view::npos) {
            ++counts.symbols;
        } else {
            ++counts.other;
        }
    }
    return counts;
}

// 0 letter, 1 digit, 2 symbol.
int classOf(char c) {
    if (kDigits.find(c) != std::string_view::npos) {
        return 1;
    }
    // A character outside the digits and symbols is reported as a letter without a check, so this
    // suits text already known to come from the four sets.
    return kSymbols.find(c) != std::string_view::npos ? 2 : 0;
}

} // namespace

TEST(PasswordGenerator, DrawsTheRequestedCountOfEachKind) {
    // Letters are what remains after the other two counts: 16 - 4 - 4 = 8. The subtraction uses
    // the signed values, so 16 - (-2) - 4 gives 14 letters while the negative digit count adds no
    // digits; that password has 18 characters, more than the length asked for.
    struct Case {
        std::int64_t length, digits, symbols;
        bool noUpper;
        int letters, wantDigits, wantSymbols;
    };
    const Case cases[] = {
        {16, 4, 4, false, 8, 4, 4},   // the page's defaults
        {8, 4, 4, false, 0, 4, 4},    // an equal sum leaves no letters
        {16, -2, 4, false, 14, 0, 4}, // a negative count adds none but still makes letters
        {16, 4, -3, false, 15, 4, 0}, {30, 0, 0, true, 30, 0, 0},
        {0, 0, 0, false, 0, 0, 0},    {-3, -1, -2, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.digits << " " << c.symbols);
        for (int round = 0; round < 20; ++round) {
            const auto password = generatePassword(c.length, c.digits, c.symbols, c.noUpper, true);
            ASSERT_TRUE(password.has_value()) << password.error();
            const ClassCounts counts = classify(*password);
            EXPECT_EQ(counts.lower + counts.upper, c.letters);
            EXPECT_EQ(counts.digits, c.wantDigits);
            EXPECT_EQ(counts.symbols, c.wantSymbols);
            EXPECT_EQ(counts.other, 0);
            if (c.noUpper) {
                EXPECT_EQ(counts.upper, 0);
            }
        }
    }
}

// The first rule broken supplies the text. Length 20 with 11 digits and 31 symbols breaks the sum
// rule (42 > 20) and both set limits, and reports the sum. Length 100 with the same counts leaves
// 58 letters, over 52, and reports letters ahead of digits and symbols.
TEST(PasswordGenerator, ReportsTheFirstRuleBroken) {
    const std::string tooFew = "number of digits and symbols must be less than total length";
    const std::string letters =
        "number of letters exceeds available letters and repeats are not allowed";
    const std::string digits =
        "number of digits exceeds available digits and repeats are not allowed";
    const std::string symbols =
        "number of symbols exceeds available symbols and repeats are not allowed";
    const std::string tooLong = "password length must not exceed 1000000 characters";
    struct Case {
        std::int64_t length, digits, symbols;
        bool noUpper, allowRepeat;
        std::string error;
    };
    // With three kMax values a wrapped sum of digits and symbols would be -2 and seem to fit, so
    // it must not wrap. With kMin digits, 16 - kMin does not fit in 64 bits either, and the length
    // error is expected although the length asked for is just 16.
    const Case cases[] = {
        {3, 4, 0, false, true, tooFew},
        {3, 0, 4, false, false, tooFew},
        {20, 11, 31, false, false, tooFew},
        {kMin, 0, 0, false, true, tooFew},
        {kMax, kMax, kMax, false, true, tooFew},
        {40, 4, 4, true, false, letters}, // 32 letters, only 26 without upper case
        {100, 11, 31, false, false, letters},
        {20, 11, 0, false, false, digits},
        {40, 4, 31, false, false, symbols},
        {1'000'001, 0, 0, false, true, tooLong},
        {kMax, 0, 0, false, true, tooLong},
        {16, kMin, 0, false, true, tooLong}, // a huge negative count makes huge letter counts
        {kMax, kMin, kMin, false, true, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " " << c.digits << " " << c.symbols);
        const auto password =
            generatePassword(c.length, c.digits, c.symbols, c.noUpper, c.allowRepeat);
        ASSERT_FALSE(password.has_value());
        EXPECT_EQ(password.error(), c.error);
    }
    // Exactly at the limits the rules allow.
    EXPECT_TRUE(generatePassword(26 + 10 + 30, 10, 30, true, false).has_value());
    EXPECT_TRUE(generatePassword(52 + 10 + 30, 10, 30, false, false).has_value());
}

TEST(PasswordGenerator, WithoutRepeatsEveryCharacterAppearsOnce) {
    for (bool noUpper : {true, false}) {
        const std::int64_t letters = noUpper ? 26 : 52;
        // After 10 digits and 30 symbols the rest is exactly the allowed alphabet, so the result
        // has to be a permutation of the full sets, 66 or 92 characters. Sorting both sides
        // removes the random order.
        const auto password = generatePassword(letters + 40, 10, 30, noUpper, false);
        ASSERT_TRUE(password.has_value()) << password.error();
        std::string sorted = *password;
        std::sort(sorted.begin(), sorted.end());
        std::string expected = std::string(kLower) + (noUpper ? "" : std::string(kUpper)) +
                               std::string(kDigits) + std::string(kSymbols);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
    }
    // Fewer than the set: still no character twice.
    for (int round = 0; round < 50; ++round) {
        const auto password = generatePassword(20, 5, 5, false, false);
        ASSERT_TRUE(password.has_value());
        // A set drops duplicates, so it holds 20 entries only if the 10 letters, 5 digits and 5
        // symbols all differ.
        EXPECT_EQ(std::set<char>(password->begin(), password->end()).size(), 20u);
    }
}

TEST(PasswordGenerator, EveryKindLandsAtEveryPositionAndEveryCharacterOccurs) {
    // The required digits and symbols are mixed in, not appended after the letters.
    bool seen[3][3] = {};
    // Length 3 with one digit and one symbol leaves one letter. If placing is even, a given kind
    // misses a given position with chance 2/3 in each round, and (2/3)^300 is too small to matter.
    for (int round = 0; round < 300; ++round) {
        const auto password = generatePassword(3, 1, 1, false, true);
        ASSERT_TRUE(password.has_value());
        for (int position = 0; position < 3; ++position) {
            seen[position][classOf((*password)[position])] = true;
        }
    }
    for (int position = 0; position < 3; ++position) {
        for (int kind = 0; kind < 3; ++kind) {
            EXPECT_TRUE(seen[position][kind]) << "position " << position << " kind " << kind;
        }
    }
    // With even draws, 1000 of each kind give about 19 of each letter (1000 / 52), 100 of each
    // digit and 33 of each symbol, so an absent character points to an index range that leaves it
    // out.
    const auto many = generatePassword(3000, 1000, 1000, false, true);
    ASSERT_TRUE(many.has_value());
    for (std::string_view set : {kLower, kUpper, kDigits, kSymbols}) {
        for (char c : set) {
            EXPECT_NE(many->find(c), std::string::npos) << c;
        }
    }
}

TEST(PasswordGenerator, LongestAllowedLengthIsGeneratedWhole) {
    // The limit is inclusive: asking for exactly kMaxPasswordLength characters has to succeed and
    // lose none of them.
    const auto password = generatePassword(kMaxPasswordLength, 4, 4, false, true);
    ASSERT_TRUE(password.has_value()) << password.error();
    EXPECT_EQ(password->size(), static_cast<std::size_t>(kMaxPasswordLength));
    const ClassCounts counts = classify(*password);
    EXPECT_EQ(counts.digits, 4);
    EXPECT_EQ(counts.symbols, 4);
}

TEST(PasswordGenerator, RandomSourceFailureIsAnError) {
    // Random draws fail while this object is in scope, so it has to exist before the call.
    testing_support::FailingRandom failing;
    const auto password = generatePassword(16, 4, 4, false, true);
    ASSERT_FALSE(password.has_value());
    EXPECT_TRUE(password.error().starts_with("failed to generate random integer: "))
        << password.error();
    // The prefix alone is not enough; some cause has to follow it.
    EXPECT_GT(password.error().size(), std::string("failed to generate random integer: ").size());
}

// Unlike generatePassword, this returns plain text and no error. For 3, 4, 4 the letter count is
// negative and adds nothing, leaving 4 + 4 = 8 characters; for 16, -2, 4 there are 14 letters and
// 4 symbols, 18 in all. Past the size limit the text is empty.
TEST(FallbackString, DrawsFromItsOwnSets) {
    const std::string all =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()";
    struct Case {
        std::int64_t length, digits, symbols;
        std::size_t size;
    };
    for (const Case& c : {Case{12, 3, 2, 12}, Case{3, 4, 4, 8}, Case{16, -2, 4, 18},
                          Case{0, 0, 0, 0}, Case{1'000'001, 0, 0, 0}, Case{16, kMin, 0, 0}}) {
        const std::string text = generateRandomString(c.length, c.digits, c.symbols);
        EXPECT_EQ(text.size(), c.size) << c.length << " " << c.digits << " " << c.symbols;
        EXPECT_EQ(text.find_first_not_of(all), std::string::npos) << text;
        const auto digitCount =
            std::count_if(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        const auto symbolCount = std::count_if(text.begin(), text.end(), [](char ch) {
            return std::string_view("!@#$%^&*()").find(ch) != std::string_view::npos;
        });
        // A negative request counts as 0, and the factor takes the bound to 0 for cases that
        // expect an empty text. These are lower bounds, not exact counts.
        EXPECT_GE(digitCount, std::max<std::int64_t>(c.digits, 0) * (c.size > 0));
        EXPECT_GE(symbolCount, std::max<std::int64_t>(c.symbols, 0) * (c.size > 0));
    }
}

TEST(Entropy, IsLengthTimesShannonEntropy) {
    struct Case {
        std::string text;
        double bits;
    };
    // A character's share is its count divided by the byte length. Two é take 4 bytes, so the
    // share is 2/4, which gives -0.5 * log2(0.5) = 0.5 bits, and times 4 bytes that is 2. The text
    // "aé" has 3 bytes and two shares of 1/3, so 3 * 2 * (1/3) * log2(3) = 2 * log2(3).
    const Case cases[] = {
        {"", 0},
        {"aaaaaaa", 0},
        {"abcdefghijklmnop", 64}, // 16 distinct characters, 4 bits each
        {"ab", 2},
        {"aab", 3 * (-(2.0 / 3) * std::log2(2.0 / 3) - (1.0 / 3) * std::log2(1.0 / 3))},
        {"Aa", 2}, // case matters
        // Characters are code points but the length counts bytes.
        {"\u00e9\u00e9", 2},
        {"a\u00e9", 2 * std::log2(3.0)},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(calcEntropy(c.text), c.bits, 1e-9) << c.text;
    }
    // Rounding up leaves no room for floating-point error: a result a hair above 64 would become
    // 65, and the page shows the rounded-up figure.
    EXPECT_EQ(std::ceil(calcEntropy("abcdefghijklmnop")), 64);
}

TEST(CountField, ReadsSignedIntegersOnly) {
    struct Case {
        std::string text;
        bool valid;
        std::int64_t value;
    };
    // Malformed text has the value 0, and spaces are not trimmed. Well-formed text that is too
    // large stays valid and is clamped to the nearer end of the range: 9223372036854775808 is one
    // above kMax and gives kMax.
    const Case cases[] = {
        {"16", true, 16},
        {"+5", true, 5},
        {"-2", true, -2},
        {"007", true, 7},
        {"", false, 0},
        {" 16", false, 0},
        {"16 ", false, 0},
        {"abc", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"9223372036854775807", true, kMax},
        {"9223372036854775808", true, kMax},
        {"99999999999999999999999999999999", true, kMax},
        {"-9223372036854775808", true, kMin},
        {"-99999999999999999999999999999999", true, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCountText(c.text), c.valid) << c.text;
        EXPECT_EQ(parseCount(c.text), c.value) << c.text;
    }
}

namespace {

// Members are initialised in the order declared, so app must come before page, which is built from
// it, and page before the pointers looked up in it. On destruction the page goes before the app.
// The page owns the controls, so the pointers are good only as long as it lives.
struct PasswordPage {
    App app;
    std::unique_ptr<QWidget> page{passwordScreen(app, nullptr)};
    QLineEdit* length = findByText<QLineEdit>(page.get(), "Password Length");
    QLineEdit* digits = findByText<QLineEdit>(page.get(), "Number of Digits");
    QLineEdit* symbols = findByText<QLineEdit>(page.get(), "Number of Symbols");
    QCheckBox* upper = findByText<QCheckBox>(page.get(), "Upper Case Letters");
    QCheckBox* repeats = findByText<QCheckBox>(page.get(), "Allow Reapeating Charcters");
    QLabel* display = page->findChild<QLabel*>("passwordDisplay");
    QPushButton* generate = findByText<QPushButton>(page.get(), "Generate");
    QPushButton* copy = findByText<QPushButton>(page.get(), "Copy");

    // Matches on the prefix because the number after it changes; the result is a null string when
    // no label fits.
    QString entropy() const {
        for (const QString& text : testing_support::labelTexts(page.get())) {
            if (text.startsWith("Entropy: ")) {
                return text;
            }
        }
        return {};
    }
    void set(const QString& l, const QString& d, const QString& s) {
        length->setText(l);
        digits->setText(d);
        symbols->setText(s);
    }
};

} // namespace

TEST(PasswordPage, OpensWithADefaultPasswordAndItsEntropy) {
    PasswordPage p;
    ASSERT_TRUE(p.length && p.digits && p.symbols && p.upper && p.repeats && p.display &&
                p.generate && p.copy);
    EXPECT_EQ(p.length->text(), "16");
    EXPECT_EQ(p.digits->text(), "4");
    EXPECT_EQ(p.symbols->text(), "4");
    EXPECT_TRUE(p.upper->isChecked());
    EXPECT_TRUE(p.repeats->isChecked());
    EXPECT_FALSE(p.copy->icon().isNull());

    const std::string shown = p.display->text().toStdString();
    ASSERT_EQ(shown.size(), 16u);
    const ClassCounts counts = classify(shown);
    EXPECT_EQ(counts.digits, 4);
    EXPECT_EQ(counts.symbols, 4);
    // Recomputes the figure from the text on display, so label and display have to come from the
    // same draw.
    EXPECT_EQ(
        p.entropy(),
        QString("Entropy: %1 bits").arg(static_cast<long long>(std::ceil(calcEntropy(shown)))));

    p.generate->click();
    EXPECT_NE(p.display->text().toStdString(), shown);
    p.copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), p.display->text());
}

TEST(PasswordPage, ShowsErrorsInTheDisplayAndStillRatesEntropy) {
    const QString tooFew = "number of digits and symbols must be less than total length";
    struct Case {
        QString length, digits, symbols;
        bool upper, repeats;
        QString display;
        bool zeroEntropy;
    };
    // Field text goes through the parseCount rules: " 16" becomes length 0, below 4 + 4, and the
    // row of nines becomes kMax, over the limit. The entropy column agrees with
    // generateRandomString: 3, 4, 4 gives at least 4 digits and 4 symbols, so two or more
    // different characters and a figure above zero, while a length over the limit gives an empty
    // text and 0 bits.
    const Case cases[] = {
        {"3", "4", "4", true, true, tooFew, false},   // the unseen stand-in text is rated
        {" 16", "4", "4", true, true, tooFew, false}, // a leading space counts as 0
        {"abc", "4", "4", true, true, tooFew, false},
        {"0", "0", "0", true, true, "", true},
        {"40", "4", "4", false, false,
         "number of letters exceeds available letters and repeats are not allowed", false},
        {"30", "11", "4", true, false,
         "number of digits exceeds available digits and repeats are not allowed", false},
        {"99999999999999999999", "4", "4", true, true,
         "password length must not exceed 1000000 characters", true},
    };
    PasswordPage p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.toStdString() + " " + c.digits.toStdString());
        p.set(c.length, c.digits, c.symbols);
        p.upper->setChecked(c.upper);
        p.repeats->setChecked(c.repeats);
        p.generate->click();
        EXPECT_EQ(p.display->text(), c.display);
        const QRegularExpression form("^Entropy: (\\d+) bits$");
        const auto match = form.match(p.entropy());
        ASSERT_TRUE(match.hasMatch()) << p.entropy().toStdString();
        // The rated text is random, so its exact figure is unknown; whether it is zero is fixed by
        // the case.
        EXPECT_EQ(match.captured(1) == "0", c.zeroEntropy);
        p.copy->click();
        // Copy takes what the display shows, error messages included, and an empty display has to
        // replace the earlier clipboard text too.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.display);
    }
}

TEST(PasswordPage, MarksNonNumbersButStillGenerates) {
    PasswordPage p;
    // An empty field is not marked, although isCountText rejects it.
    for (const char* text : {"", "12", "-3", "+7"}) {
        p.digits->setText(text);
        EXPECT_TRUE(p.digits->hasAcceptableInput()) << text;
    }
    p.digits->clear();
    QTest::keyClicks(p.digits, "four");
    EXPECT_EQ(p.digits->text(), "four"); // typing is not blocked
    EXPECT_FALSE(p.digits->hasAcceptableInput());
    EXPECT_FALSE(p.digits->styleSheet().isEmpty());

    p.generate->click();
    const ClassCounts counts = classify(p.display->text().toStdString());
    EXPECT_EQ(p.display->text().size(), 16);
    // The word reads as 0 digits, so the 16 characters are 12 letters and 4 symbols.
    EXPECT_EQ(counts.digits, 0);
    EXPECT_EQ(counts.symbols, 4);

    p.digits->setText("4");
    EXPECT_TRUE(p.digits->styleSheet().isEmpty());
}

TEST(PasswordPage, ShowsTheStartOfALongPasswordAndCopiesAllOfIt) {
    PasswordPage p;
    p.set("1000000", "4", "4");
    p.generate->click();
    const QString shown = p.display->text();
    // 256 characters of the password plus one ellipsis.
    EXPECT_EQ(shown.size(), 257);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    p.copy->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), 1'000'000);
    // Without the ellipsis, the 256 characters on display have to be the start of the full text.
    EXPECT_TRUE(copied.startsWith(shown.chopped(1)));
    const ClassCounts counts = classify(copied.toStdString());
    EXPECT_EQ(counts.digits, 4);
    EXPECT_EQ(counts.symbols, 4);
}

TEST(PasswordPage, LogsTheLengthButNeverThePassword) {
    PasswordPage p;
    // Created after the page, so that nothing logged for the opening password is counted below.
    testing_support::LogCapture log;
    p.generate->click();
    const std::string password = p.display->text().toStdString();
    const auto lines = log.linesWith("Password:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("16"), std::string::npos);
    // Goes through all captured lines, not just the matching one, since the password could turn up
    // in another message.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }

    p.set("3", "4", "4");
    p.generate->click();
    // The counts 3, 4, 4 are refused, and a refusal must not add a second line; the one found
    // comes from the first click.
    EXPECT_EQ(log.linesWith("New Password:").size(), 1u);
}
