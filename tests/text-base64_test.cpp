/*
 * Tests Base64 conversion, from the plain byte functions up to the page that shows it. Encoding
 * writes no padding and can cut its text into lines; decoding takes padded or unpadded text, skips
 * line breaks and answers with the bytes or a message naming the offset of the first fault. Tables
 * pin both directions, a round trip over random bytes ties them together, and the page test drives
 * the same conversion through widgets.
 */
#include "text-base64.hpp"

#include "support/test-support.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::findByText;

TEST(Base64, EncodesWithoutPadding) {
    // The lengths cover each remainder after division by three: one byte over gives two
    // characters, two bytes over give three. The bytes that begin with a zero need an explicit
    // length, since a C string would end there.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"a", "YQ"},
        {"ab", "YWI"},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
        {"\xfb\xef", "++8"},
    };
    for (const auto& [data, encoded] : cases) {
        EXPECT_EQ(base64Encode(data), encoded) << encoded;
    }
}

TEST(Base64, DecodesAndReportsTheFirstBadOffset) {
    struct Case {
        std::string text;
        std::string bytes; // empty when error is set
        std::string error;
    };
    // An offset counts input bytes, skipped line breaks included: a lone Z after YWJj and a
    // newline is reported at 5, not 4. A group of one character is blamed on its start, as six
    // bits can't fill a byte. Padding of the wrong length is blamed on its first =, and text after
    // good padding on the character that follows, as in YWI=YQ at 4.
    const std::vector<Case> cases{
        {"", "", ""},
        {"YWI", "ab", ""},
        {"YWJj", "abc", ""},
        {"YR", "a", ""}, // leftover low bits of the last group are dropped
        {"YWJj\nYQ", "abca", ""},
        {"Y\r\nW\nJ\r\rj\n", "abc", ""},
        {"\n\n", "", ""},
        {"AP/+", std::string("\0\xff\xfe", 3), ""},
        // Padded text as most encoders write it, and padding that is wrong.
        {"YWI=", "ab", ""},
        {"YQ==", "a", ""},
        {"aGVsbG8=", "hello", ""},
        {"YWJj\nYQ=\r\n=\n", "abca", ""},
        {"YQ=", "", "illegal base64 data at input byte 2"},
        {"YQ===", "", "illegal base64 data at input byte 2"},
        {"YWI==", "", "illegal base64 data at input byte 3"},
        {"YWI=YQ", "", "illegal base64 data at input byte 4"},
        {"YWJj=", "", "illegal base64 data at input byte 4"},
        {"=", "", "illegal base64 data at input byte 0"},
        {"Y", "", "illegal base64 data at input byte 0"},
        {"YWJjZ", "", "illegal base64 data at input byte 4"},
        {"YWJj\nZ\n", "", "illegal base64 data at input byte 5"},
        {"YW*j", "", "illegal base64 data at input byte 2"},
        {"YWJj YQ", "", "illegal base64 data at input byte 4"},
        {"YWJj\n-_", "", "illegal base64 data at input byte 5"},
        {"YWJ\xc3\xa9", "", "illegal base64 data at input byte 3"},
    };
    for (const Case& c : cases) {
        const auto decoded = base64Decode(c.text);
        if (c.error.empty()) {
            // gtest evaluates the streamed message just when the check fails, so error() is read
            // only where there is no value. ASSERT then leaves the test, which keeps the next line
            // from dereferencing an empty result.
            ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.bytes) << c.text;
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.text;
            EXPECT_EQ(decoded.error(), c.error) << c.text;
        }
    }
}

TEST(Base64, BreakLinesCutsIntoPiecesWithoutATrailingBreak) {
    const std::string hundred(100, 'x');
    // A break goes between pieces, so 80 characters at width 40 get one break, not two.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::string(40, 'x') + "\nx"},
        {std::string(80, 'x'), std::string(40, 'x') + "\n" + std::string(40, 'x')},
        {hundred, std::string(40, 'x') + "\n" + std::string(40, 'x') + "\n" + std::string(20, 'x')},
    };
    for (const auto& [text, broken] : cases) {
        EXPECT_EQ(breakLines(text, 40), broken) << text.size();
    }
    EXPECT_EQ(breakLines("abcdefg", 3), "abc\ndef\ng");
}

// Every length around the group sizes, through the page's own 40-character lines and back.
TEST(Base64, EncodedLinesDecodeToTheSameBytes) {
    std::mt19937 random(64);
    // The longest input, 199 bytes, encodes to 66 * 4 + 2 = 266 characters: six full lines of 40
    // and one of 26.
    for (std::size_t length = 0; length < 200; ++length) {
        std::string data(length, '\0');
        for (char& c : data) {
            c = static_cast<char>(random());
        }
        const std::string lines = breakLines(base64Encode(data), 40);
        // Encoding straight into lines must equal encoding first and breaking afterwards. Width 6
        // is no multiple of four, so some of its breaks fall inside a group.
        for (const std::size_t width : {4u, 6u, 40u, 76u}) {
            ASSERT_EQ(base64EncodeLines(data, width), breakLines(base64Encode(data), width))
                << length << " " << width;
        }
        const auto decoded = base64Decode(lines);
        ASSERT_TRUE(decoded.has_value()) << length << ": " << decoded.error();
        EXPECT_EQ(*decoded, data) << length;
        const auto crlf =
            base64Decode(QString::fromStdString(lines).replace("\n", "\r\n").toStdString());
        ASSERT_TRUE(crlf.has_value()) << length;
        EXPECT_EQ(*crlf, data) << length;
    }
}

TEST(Base64, ConvertCountsLengthsBeforeLineBreaks) {
    const Base64View two = base64Convert("ab", true);
    EXPECT_EQ(two.Output, "YWI");
    EXPECT_EQ(two.InputLength, 2u);
    EXPECT_EQ(two.OutputLength, 3u);

    // 100 bytes are 33 full groups and one byte over: 33 * 4 + 2 = 134 characters, shown as lines
    // of 40, 40, 40 and 14. The three breaks are not counted.
    const Base64View long_ = base64Convert(std::string(100, 'a'), true);
    EXPECT_EQ(long_.OutputLength, 134u);
    const std::vector<std::string> lines = testing_support::splitLines(long_.Output);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].size(), 40u);
    EXPECT_EQ(lines[3].size(), 14u);

    // A failed decode puts its message in Output, where the result would be, and leaves the output
    // length at zero so that the message isn't counted.
    const Base64View bad = base64Convert("YWJ*", false);
    EXPECT_EQ(bad.Output, "illegal base64 data at input byte 3");
    EXPECT_EQ(bad.InputLength, 4u);
    EXPECT_EQ(bad.OutputLength, 0u);
}

TEST(Base64Page, ConvertsOnEveryChangeAndModeSwitch) {
    App app;
    std::unique_ptr<QWidget> page(base64Screen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to encode/decode");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    auto* encode = findByText<QRadioButton>(page.get(), "Encode");
    auto* decode = findByText<QRadioButton>(page.get(), "Decode");
    ASSERT_TRUE(input && output && encode && decode);
    QLabel* lengths = page->findChild<QLabel*>();
    ASSERT_NE(lengths, nullptr);
    auto* split = page->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    EXPECT_EQ(split->widget(0), input);
    EXPECT_EQ(split->widget(1), output);
    EXPECT_EQ(output->wordWrapMode(), QTextOption::WrapAnywhere);

    // A new page shows nothing yet.
    EXPECT_TRUE(encode->isChecked());
    EXPECT_EQ(output->toPlainText(), "");
    // The label stays blank until the first change; an input cleared later shows zero lengths
    // instead.
    EXPECT_EQ(lengths->text(), "");

    QTest::keyClicks(input, "YWJj");
    // Nothing waits here, so the page has to convert within the text change itself.
    EXPECT_EQ(output->toPlainText(), "WVdKag");
    EXPECT_EQ(lengths->text(), "Input length: 4, Output length: 6");

    decode->click();
    EXPECT_EQ(output->toPlainText(), "abc");
    EXPECT_EQ(lengths->text(), "Input length: 4, Output length: 3");

    QTest::keyClicks(input, "=");
    EXPECT_EQ(output->toPlainText(), "illegal base64 data at input byte 4");
    EXPECT_EQ(lengths->text(), "Input length: 5, Output length: 0");

    input->clear();
    EXPECT_EQ(output->toPlainText(), "");
    EXPECT_EQ(lengths->text(), "Input length: 0, Output length: 0");

    // Padded input, as other tools write it, decodes.
    QTest::keyClicks(input, "aGVsbG8=");
    EXPECT_EQ(output->toPlainText(), "hello");
    EXPECT_EQ(lengths->text(), "Input length: 8, Output length: 5");
    input->clear();

    // The lengths count UTF-8 bytes, not characters: é is c3 a9, two bytes that encode to w6k. The
    // text is set while the page still decodes, and the click on Encode converts it anew.
    input->setPlainText("é");
    encode->click();
    EXPECT_EQ(output->toPlainText(), "w6k");
    EXPECT_EQ(lengths->text(), "Input length: 2, Output length: 3");
}
