/*
 * Tests escaping and unescaping between plain text and the string syntax of several formats, then
 * the page built on them. Fixed tables pin exact results and error messages, random texts check
 * that unescaping undoes escaping, and python3 serves as an independent reference for JSON. The
 * random tests use fixed seeds, so a failure comes back on the next run. The page test types into
 * real widgets and waits for the output to follow.
 */
#include "text-backslash.hpp"

#include "text-backslash-page.hpp"
#include "text-utf8.hpp"

#include "support/test-support.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::waitUntil;

namespace {

EscapeFormat format(const char* name) { return escapeFormatByName(name).value(); }

// Random UTF-8 text: ASCII controls, quotes and backslashes often, any other character
// (astral planes included) sometimes.
std::string randomText(std::mt19937& random, std::size_t length, bool xmlSafe) {
    std::string out;
    // The x, 0 and u are here because, after a random backslash, they make plain text that looks
    // like an escape.
    const std::string_view hard = "\\\"'`$&<>;{}[]()*+?.^|/\n\r\t \x01\x1b\x7f,x0u";
    for (std::size_t k = 0; k < length; ++k) {
        const unsigned pick = random() % 4;
        char32_t c;
        if (pick == 0) {
            c = static_cast<unsigned char>(hard[random() % hard.size()]);
        } else if (pick == 1) {
            // Covers 0x20 to 0x7e, since the remainder is at most 0x5e.
            c = 0x20 + random() % 0x5f;
        } else {
            // Draws again for surrogates, which UTF-8 cannot encode, and for U+0000.
            do {
                c = random() % 0x110000;
            } while ((c >= 0xD800 && c <= 0xDFFF) || c == 0);
        }
        // XML 1.0 has no way to hold these characters, so they become "x" and the text keeps its
        // length.
        if (xmlSafe &&
            ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)) {
            c = 'x';
        }
        appendUtf8(out, c);
    }
    return out;
}

} // namespace

TEST(Backslash, EscapesEachFormat) {
    struct Case {
        const char* format;
        std::string text;
        std::string escaped;
    };
    // In the C row the digit 1 follows byte 0x01: three octal digits give \001 and the digit stays
    // apart, while a hex escape would swallow it. The source literal is split for the same reason.
    // The shell row closes the quote, adds an escaped quote and opens it again. CSV quotes a field
    // only when its content needs it.
    const std::vector<Case> cases{
        {"json", "a\"b\\c/\n\t\x01\x7f é😀", "a\\\"b\\\\c/\\n\\t\\u0001\x7f é😀"},
        {"c",
         "say \"hi\"\n\x01"
         "1\xff",
         "say \\\"hi\\\"\\n\\0011\\377"},
        {"java", "it's \"x\"\n\x1b", "it\\'s \\\"x\\\"\\n\\u001b"},
        {"javascript", std::string("`${a}`\n\u2028") + '\0', "\\`${a}\\`\\n\\u2028\\x00"},
        {"python", "'\"\\\n\u0085é", "\\'\\\"\\\\\\n\\x85é"},
        {"shell", "it's", "'it'\\''s'"},
        {"shell", "", "''"},
        {"shell-ansi", "it's\n\x1b", "$'it\\'s\\n\\e'"},
        {"csv", "plain", "plain"},
        {"csv", "a,\"b\"", "\"a,\"\"b\"\"\""},
        {"csv", "line\nbreak", "\"line\nbreak\""},
        {"xml", "<a & 'b'>\"", "&lt;a &amp; 'b'&gt;\""},
        {"xml-attribute", "<\"'\t\n>", "&lt;&quot;&apos;&#9;&#10;&gt;"},
        {"sql", "O'Brien", "O''Brien"},
        {"regex", "a.b*(c)/[d]{1}^$|?+\\", "a\\.b\\*\\(c\\)\\/\\[d\\]\\{1\\}\\^\\$\\|\\?\\+\\\\"},
    };
    for (const Case& c : cases) {
        const auto escaped = escapeText(c.text, format(c.format));
        // Must come before the dereference below, which needs a value; error() is evaluated only
        // when the assertion fails.
        ASSERT_TRUE(escaped.has_value()) << c.format << ": " << escaped.error();
        EXPECT_EQ(*escaped, c.escaped) << c.format;
    }
}

TEST(Backslash, UnescapesEachFormat) {
    struct Case {
        const char* format;
        std::string escaped;
        std::string text;
    };
    const std::vector<Case> cases{
        {"json", "\\ud83d\\ude00 \\u00e9\\/\\b", "😀 é/\b"},
        {"c", "\\x41\\101\\u00e9\\U0001F600\\?\\0", std::string("AAé😀?") + '\0'},
        {"java", "\\u00e9\\uuu0041\\101\\s\\ud83d\\ude00", "éAA 😀"},
        {"javascript", "\\u{1F600}\\x41\\q\\0line\\\nend", std::string("😀Aq") + '\0' + "lineend"},
        {"python", "\\x41\\u00e9\\U0001f600\\101\\\nx", "Aé😀Ax"},
        {"shell", "'it'\\''s'", "it's"},
        {"shell", "\"a\\\"b\\$\"$'\\x41\\n\\u00e9'x\\ y", "a\"b$A\néx y"},
        {"csv", "\"a,\"\"b\"\"\"", "a,\"b\""},
        {"xml", "&lt;&#x1F600;&#233;&nbsp;&amp;", "<😀é\u00a0&"},
        {"sql", "O''Brien", "O'Brien"},
        {"regex", "a\\.b\\/\\x41\\u00e9\\n", "a.b/Aé\n"},
    };
    for (const Case& c : cases) {
        const auto text = unescapeText(c.escaped, format(c.format));
        ASSERT_TRUE(text.has_value()) << c.format << " " << c.escaped << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.format << " " << c.escaped;
    }
}

TEST(Backslash, InvalidEscapesAreReportedWithTheirPlace) {
    const std::vector<std::tuple<const char*, std::string, std::string>> cases{
        {"json", "ab\\", "lone backslash at the end of the text at line 1, column 3"},
        {"json", "a\\qb", "invalid escape \"\\q\" at line 1, column 2"},
        {"json", "x\n\\ud83d!", "lone surrogate \"\\ud83d\" at line 2, column 1"},
        {"json", "\\ude00", "lone surrogate \"\\ude00\" at line 1, column 1"},
        {"json", "\\u12", "invalid escape \"\\u\" at line 1, column 1"},
        {"c", "\\x100", "hex escape \"\\x100\" is out of range at line 1, column 1"},
        {"c", "\\q", "invalid escape \"\\q\" at line 1, column 1"},
        {"c", "\\ud800", "\"\\ud800\" is not a character at line 1, column 1"},
        {"java", "\\x41", "invalid escape \"\\x\" at line 1, column 1"},
        {"javascript", "\\12",
         "octal escape \"\\1\" is not allowed in strict mode at line 1, column 1"},
        {"python", "\\x4", "\"\\x\" needs 2 hex digits at line 1, column 1"},
        {"python", "\\N{DASH}", "named escapes (\\N{...}) are not supported at line 1, column 1"},
        {"python", "é\\q", "invalid escape \"\\q\" at line 1, column 2"},
        {"shell", "'open", "unclosed ' quote at line 1, column 1"},
        {"shell", "a b", "unquoted \" \" ends or changes a shell word at line 1, column 2"},
        {"shell", "\"$HOME\"", "expansion \"$\" is not made here at line 1, column 2"},
        {"shell", "$'\\q'", "invalid escape \"\\q\" at line 1, column 3"},
        {"csv", "\"a\"b", "text after the closing quote at line 1, column 4"},
        {"csv", "a\"b", "a quote inside an unquoted field at line 1, column 2"},
        {"xml", "a & b", "\"&\" does not begin a character reference at line 1, column 3"},
        {"xml", "&bogus;", "unknown entity \"&bogus;\" at line 1, column 1"},
        {"xml", "&#xD800;", "\"&#xD800;\" is not a character reference at line 1, column 1"},
        {"sql", "it's", "a single quote must be doubled at line 1, column 3"},
        {"regex", "\\d",
         "\"\\d\" is a class, anchor or reference, not a literal character at line 1, column 1"},
        {"regex", "a.b",
         "\".\" is a pattern operator, not a literal character at line 1, column 2"},
        {"regex", "\\", "lone backslash at the end of the text at line 1, column 1"},
    };
    for (const auto& [name, text, message] : cases) {
        const auto result = unescapeText(text, format(name));
        ASSERT_FALSE(result.has_value()) << name << " " << text << " gave " << *result;
        EXPECT_EQ(result.error(), message) << name;
    }
    // Escaping can fail as well: XML 1.0 cannot express U+0001 even as a character reference, and
    // 0xff occurs nowhere in UTF-8. The C format, by contrast, writes that byte as \377.
    const auto xml = escapeText("a\x01", format("xml"));
    ASSERT_FALSE(xml.has_value());
    EXPECT_EQ(xml.error(), "U+0001 cannot be written in XML at line 1, column 2");
    const auto json = escapeText("a\xff", format("json"));
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error(), "byte 0xff is not UTF-8 at line 1, column 2");
}

TEST(Backslash, UnescapeUndoesEscapeForAnyText) {
    std::mt19937 random(31);
    for (const EscapeFormatInfo& info : escapeFormats()) {
        // Both XML formats need the restricted texts, or escaping would rightly report an error
        // and end the test.
        const bool xml =
            info.Format == EscapeFormat::Xml || info.Format == EscapeFormat::XmlAttribute;
        for (int round = 0; round < 300; ++round) {
            const std::string text = randomText(random, random() % 24, xml);
            // Goes there and back, so a character that escaping alters or leaves ambiguous shows
            // up as a difference. The first failure ends the test and prints the escaped form that
            // caused it.
            const auto escaped = escapeText(text, info.Format);
            ASSERT_TRUE(escaped.has_value()) << info.Name << ": " << escaped.error();
            const auto back = unescapeText(*escaped, info.Format);
            ASSERT_TRUE(back.has_value()) << info.Name << " " << *escaped << ": " << back.error();
            ASSERT_EQ(*back, text) << info.Name << " via " << *escaped;
        }
    }
}

// What python's json.dumps(ensure_ascii=False) writes inside the quotes, for a table of texts
// in one python3 process.
TEST(Backslash, JsonEscapingEqualsPython) {
    std::mt19937 random(7);
    // The explicit length 4 keeps the leading NUL, at which a plain literal would end. The last
    // entry is six ordinary characters that look like an escape, so its backslash has to be
    // doubled.
    std::vector<std::string> texts{"",           "plain",
                                   "\"\\/",      std::string("\0\x01\x1f\x7f", 4),
                                   "\b\f\n\r\t", "é😀\u2028\u2029\uFEFF",
                                   "\\u0041"};
    for (int k = 0; k < 200; ++k) {
        // Control characters stay in, because JSON can write them as escapes.
        texts.push_back(randomText(random, random() % 16, false));
    }
    QByteArray input;
    for (const std::string& t : texts) {
        // Hex keeps line breaks and NUL bytes inside a text from disturbing the format of one text
        // per line; an empty text becomes an empty line.
        input += QByteArray::fromStdString(t).toHex() + "\n";
    }
    QProcess python;
    // The first [:-1] drops the empty piece after the last line break while keeping lines that are
    // empty themselves; [1:-1] cuts off the quotes that json.dumps adds.
    python.start("python3", {"-c", R"(
import json, sys
for line in sys.stdin.read().split("\n")[:-1]:
    text = bytes.fromhex(line).decode("utf-8")
    print(json.dumps(text, ensure_ascii=False)[1:-1].encode("utf-8").hex())
)"});
    ASSERT_TRUE(python.waitForStarted(5000));
    python.write(input);
    // The script reads to the end of its input, so without this it would wait forever.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    // Splitting after the final line break adds an empty piece, so there is normally one more line
    // than texts.
    ASSERT_GE(lines.size(), static_cast<qsizetype>(texts.size()));
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string expected =
            QByteArray::fromHex(lines[static_cast<qsizetype>(k)]).toStdString();
        EXPECT_EQ(escapeText(texts[k], EscapeFormat::Json).value(), expected) << k;
    }
}

TEST(BackslashPage, ConvertsLiveAndShowsErrors) {
    App app;
    // The page has no parent, so the unique_ptr is its only owner.
    std::unique_ptr<QWidget> page(backslashScreen(app, nullptr));
    auto* input = findByText<QPlainTextEdit>(page.get(), "Enter text to escape/unescape");
    auto* output = findByText<QPlainTextEdit>(page.get(), "Output will appear here");
    auto* unescape = findByText<QRadioButton>(page.get(), "Unescape");
    auto* formats = page->findChild<QComboBox*>();
    // Ends the test if a widget is missing, since the pointers are used right after.
    ASSERT_TRUE(input && output && unescape && formats);
    EXPECT_EQ(formats->currentText(), "JSON string");
    input->setFocus();
    QTest::keyClicks(input, "say \"hi\"");
    // The output may follow the typing with a delay, so the test polls instead of comparing once.
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "say \\\"hi\\\""; }));

    formats->setCurrentIndex(formats->findText("SQL string literal"));
    unescape->click();
    // The same text read as a SQL literal body is fine; a lone quote is not.
    ASSERT_TRUE(waitUntil([&] { return output->toPlainText() == "say \"hi\""; }));
    // The text already holds eight characters, say "hi" with its quotes and space, so the typed
    // quote is the ninth and the error names column 9.
    QTest::keyClicks(input, "'");
    ASSERT_TRUE(waitUntil([&] {
        return testing_support::labelTexts(page.get())
            .contains("Error: a single quote must be doubled at line 1, column 9");
    }));
    // An error also clears the earlier result, so old output cannot pass for the current one.
    EXPECT_EQ(output->toPlainText(), "");
}
