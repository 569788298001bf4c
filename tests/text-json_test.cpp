/*
 * Runs the JSON formatter over tables of texts with known results, over large generated texts, and
 * through its Qt page. The tables pass an input and an indent to formatJson and compare the whole
 * output or the whole error message. Texts of many megabytes are compared with a reference that
 * parses and writes in one pass, and formatJsonTo is compared with formatJson piece by piece. The
 * page tests build an App and its widget tree, put text in the editor, press a button, and read
 * the editor and the message label back. Large texts are finished in the background there, so that
 * test has to wait for the message.
 */
#include "text-json-format.hpp"
#include "text-json-tape.hpp"
#include "text-json.hpp"

#include "support/test-support.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <stop_token>
#include <string>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::waitUntil;

namespace {

// One successful case. The indent is the text written once per nesting level; an empty indent
// drops the leading blanks but keeps the line breaks.
struct RoundTrip {
    std::string input;
    std::string indent;
    std::string expected;
};

// One test body serves the Layout, Keys, Numbers, Strings and TopLevel tables below, so a new case
// needs only a row in the table it belongs to.
class JsonRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The input alone, and only its start: a case's name already says which it is.
std::string shownInput(const std::string& input) {
    // The cut is made at 60 bytes, so a 61-byte input already ends in "...". PrintToString adds
    // quotes and escapes control characters, which keeps tabs and line breaks visible in a failure
    // message.
    return ::testing::PrintToString(input.size() > 60 ? input.substr(0, 60) + "..." : input);
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RoundTrip. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << shownInput(c.input); }

// GoogleTest wants names that are unique within an instantiation and made of letters, digits and
// underscores. Raw JSON meets neither demand, so both the index and the input go through caseName.
std::string roundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    return testing_support::caseName(info.index, info.param.input);
}

TEST_P(JsonRoundTrip, WritesNormalisedText) {
    const RoundTrip& c = GetParam();
    auto result = formatJson(c.input, c.indent);
    // The assertion ends the test before an absent value can be dereferenced. The error is
    // streamed only when the assertion fails, which is just when there is one.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
}

// Containers with content put each element on its own line, while empty ones stay closed up as []
// or {} at whatever depth. In the last row the tab is repeated by depth: the object gets one, its
// member two, and the closing brace one again.
INSTANTIATE_TEST_SUITE_P(
    Layout, JsonRoundTrip,
    ::testing::Values(
        // Compact keeps one member per line, only without indentation.
        RoundTrip{R"({"b":1,"a":2})", "", "{\n\"a\": 2,\n\"b\": 1\n}"},
        RoundTrip{R"({"b":1,"a":2})", "  ", "{\n  \"a\": 2,\n  \"b\": 1\n}"},
        RoundTrip{" \t\r\n[1, [2, {\"k\": [true, null]}]] \n", "  ",
                  "[\n  1,\n  [\n    2,\n    {\n      \"k\": [\n        true,\n        null\n"
                  "      ]\n    }\n  ]\n]"},
        RoundTrip{R"({"z":[{},[]],"y":{},"x":[]})", "  ",
                  "{\n  \"x\": [],\n  \"y\": {},\n  \"z\": [\n    {},\n    []\n  ]\n}"},
        RoundTrip{"[]", "  ", "[]"}, RoundTrip{" {} ", "", "{}"},
        RoundTrip{R"([{"a":[]}])", "\t", "[\n\t{\n\t\t\"a\": []\n\t}\n]"}),
    roundTripName);

INSTANTIATE_TEST_SUITE_P(
    Keys, JsonRoundTrip,
    ::testing::Values(
        // The last of repeated keys wins, wherever it stood.
        RoundTrip{R"({"a":1,"b":2,"a":{"c":3}})", "", "{\n\"a\": {\n\"c\": 3\n},\n\"b\": 2\n}"},
        // Byte-wise order: upper case before "_" before lower case before non-ASCII.
        RoundTrip{"{\"\xc3\xa9\":1,\"aa\":2,\"a\":3,\"_\":4,\"B\":5,\"\":6}", "",
                  "{\n\"\": 6,\n\"B\": 5,\n\"_\": 4,\n\"a\": 3,\n\"aa\": 2,\n\"\xc3\xa9\": 1\n}"},
        // Keys compare by what they say, not how they were escaped.
        RoundTrip{R"({"\u0062":1,"a":2,"b":3})", "", "{\n\"a\": 2,\n\"b\": 3\n}"},
        // Invalid UTF-8 in keys reads as U+FFFD, so these two are the same key.
        RoundTrip{"{\"\xff\":1,\"\xfe\":2}", "", "{\n\"\xef\xbf\xbd\": 2\n}"},
        // Written after a deeper object, the replaced key must still be there.
        RoundTrip{"{\"\xff\":1,\"b\":{\"c\":{\"d\":[]}}}", "",
                  "{\n\"b\": {\n\"c\": {\n\"d\": []\n}\n},\n\"\xef\xbf\xbd\": 1\n}"}),
    roundTripName);

// Numbers pass through a double and come back in the shortest digits that read as the same double.
// 9007199254740993 is 2^53 + 1, which a double can't hold, so it becomes the even neighbour ending
// in 2. Plain notation reaches from 0.000001 up to below 1e21, padded with zeros where the digits
// run out; outside that range an exponent is written. Too small a number becomes 0, while too
// large a one is an error, as the table of failures shows.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonRoundTrip,
    ::testing::Values(RoundTrip{"1.50", "", "1.5"}, RoundTrip{"1.0", "", "1"},
                      RoundTrip{"100", "", "100"}, RoundTrip{"-0", "", "-0"},
                      RoundTrip{"0.1", "", "0.1"}, RoundTrip{"1E2", "", "100"},
                      RoundTrip{"1e21", "", "1e+21"},
                      RoundTrip{"1e20", "", "100000000000000000000"}, RoundTrip{"1e-7", "", "1e-7"},
                      RoundTrip{"0.000001", "", "0.000001"}, RoundTrip{"-1.5e-10", "", "-1.5e-10"},
                      RoundTrip{"123456789012345678901234567890", "", "1.2345678901234568e+29"},
                      RoundTrip{"9007199254740993", "", "9007199254740992"},
                      RoundTrip{"12345678901234567890", "", "12345678901234567000"},
                      RoundTrip{"-999999999999999", "", "-999999999999999"},
                      RoundTrip{"1.7976931348623157e308", "", "1.7976931348623157e+308"},
                      RoundTrip{"5e-324", "", "5e-324"}, RoundTrip{"1e-400", "", "0"},
                      RoundTrip{"[1.25e2,-3]", "", "[\n125,\n-3\n]"}),
    roundTripName);

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonRoundTrip,
    ::testing::Values(
        RoundTrip{R"("<tag> & \"q\" \\ \/")", "", R"("\u003ctag\u003e \u0026 \"q\" \\ /")"},
        RoundTrip{R"("\u0001\b\f\n\r\t\u001F\u007f")", "", "\"\\u0001\\b\\f\\n\\r\\t\\u001f\x7f\""},
        RoundTrip{"\"\xe2\x80\xa8 \\u2029\"", "", R"("\u2028 \u2029")"},
        RoundTrip{R"("\u00e9\ud83d\ude00")", "", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        // Half a surrogate pair stands for U+FFFD; a whole pair after it is kept.
        RoundTrip{R"(["\ud800", "\udc00x", "\uD800\ud83d\ude00", "a\ud800\n"])", "",
                  "[\n\"\xef\xbf\xbd\",\n\"\xef\xbf\xbdx\",\n\"\xef\xbf\xbd\xf0\x9f\x98\x80\",\n"
                  "\"a\xef\xbf\xbd\\n\"\n]"},
        // A literal backslash before "ud800" is no escape.
        RoundTrip{R"("\\ud800")", "", R"("\\ud800")"},
        // Every byte that starts no valid sequence becomes U+FFFD.
        RoundTrip{
            "\"a\xff b \xe2\x82 \xed\xa0\x80\"", "",
            "\"a\xef\xbf\xbd b \xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        RoundTrip{"\"\\n\xff\"", "", "\"\\n\xef\xbf\xbd\""}),
    roundTripName);

// A document may be a bare scalar. The indent then leaves no mark on the output, and white space
// around the value is dropped.
INSTANTIATE_TEST_SUITE_P(TopLevel, JsonRoundTrip,
                         ::testing::Values(RoundTrip{"true", "  ", "true"},
                                           RoundTrip{"false", "", "false"},
                                           RoundTrip{" null\n", "  ", "null"},
                                           RoundTrip{"\"s\"", "  ", "\"s\""},
                                           RoundTrip{"42", "  ", "42"}),
                         roundTripName);

// One failing case with its complete message, position included. Texts that simply end too early
// are reported without a position.
struct ParseFailure {
    std::string input;
    std::string message;
};

class JsonErrors : public ::testing::TestWithParam<ParseFailure> {};

// Here the input is printed whole, without the cut at 60 bytes that RoundTrip gets.
void PrintTo(const ParseFailure& c, std::ostream* os) { *os << ::testing::PrintToString(c.input); }

std::string parseFailureName(const ::testing::TestParamInfo<ParseFailure>& info) {
    return testing_support::caseName(info.index, info.param.input);
}

TEST_P(JsonErrors, SayWhatAndWhere) {
    auto result = formatJson(GetParam().input, "  ");
    // On an unexpected success the formatted text is streamed; it may be read there because the
    // assertion fails only when a value exists.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GetParam().message);
}

// Lines and columns count from 1 and name the offending character. In the text with "a" 1 on its
// second line, two blanks, the three characters of the key and one more blank come first, so the 1
// is at column 7. A number out of range is reported at its first character, and a bad escape at
// the character after the backslash. In "01" the 0 is already a complete value, so the 1 counts as
// text after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonErrors,
    ::testing::Values(
        ParseFailure{"", "unexpected end of JSON input"},
        ParseFailure{" \n ", "unexpected end of JSON input"},
        ParseFailure{R"({"a":)", "unexpected end of JSON input"},
        ParseFailure{"[1,2", "unexpected end of JSON input"},
        ParseFailure{R"("abc)", "unexpected end of JSON input"},
        ParseFailure{"tru", "unexpected end of JSON input"},
        ParseFailure{R"({"a":1,})",
                     "invalid character '}' looking for beginning of object key string at line "
                     "1, column 8"},
        ParseFailure{"[1,]", "invalid character ']' looking for beginning of value at line 1, "
                             "column 4"},
        ParseFailure{"[1,2] x", "invalid character 'x' after top-level value at line 1, column 7"},
        ParseFailure{"{\n  \"a\" 1\n}",
                     "invalid character '1' after object key at line 2, column 7"},
        ParseFailure{R"({"a":1 "b":2})",
                     "invalid character '\"' after object key:value pair at line 1, column 8"},
        ParseFailure{"[1 2]", "invalid character '2' after array element at line 1, column 4"},
        ParseFailure{"{a:1}",
                     "invalid character 'a' looking for beginning of object key string at line "
                     "1, column 2"},
        // Columns count characters, not bytes.
        ParseFailure{"{\"\xc3\xa9\": x}",
                     "invalid character 'x' looking for beginning of value at line 1, column 7"},
        ParseFailure{"1e400", "number 1e400 is out of range at line 1, column 1"},
        ParseFailure{"[0,\n -1.5E+400]", "number -1.5E+400 is out of range at line 2, column 2"},
        ParseFailure{R"(["\q"])", "invalid escape character 'q' in string at line 1, column 4"},
        ParseFailure{R"("\u12g4")", "invalid character 'g' in \\u escape at line 1, column 6"},
        ParseFailure{"\"a\tb\"", "invalid character U+0009 at line 1, column 3"},
        ParseFailure{"01", "invalid character '1' after top-level value at line 1, column 2"},
        // Half a surrogate pair is no fault of its own: the fault after it is the one reported.
        ParseFailure{R"(["\ud800", "\udc00", 1,])",
                     "invalid character ']' looking for beginning of value at line 1, column 24"},
        ParseFailure{std::string(jsonMaxDepth + 1, '['),
                     "nesting deeper than 10000 levels at line 1, column 10001"}),
    parseFailureName);

TEST(JsonFormat, DeepNestingWithinTheLimitIsWritten) {
    // This is exactly the permitted depth; one more bracket is the failure at the end of the table
    // above.
    const std::string deep = std::string(jsonMaxDepth, '[') + std::string(jsonMaxDepth, ']');
    // With the empty indent each of the 19999 lines stays a few bytes long. Two blanks per level
    // would add about 200 MB of white space.
    auto result = formatJson(deep, "");
    ASSERT_TRUE(result.has_value()) << result.error();
    // One line per opening and closing bracket, with the innermost pair on a line of its own.
    EXPECT_EQ(testing_support::splitLines(*result).size(), 2 * jsonMaxDepth - 1);
    EXPECT_NE(result->find("[\n[]\n]"), std::string::npos);
}

// Over a megabyte: more than the page formats on the GUI thread, and formatted text that is
// streamed in more than one piece.
std::string largeDocument() {
    std::string doc = "[";
    for (int i = 0; i < 18000; ++i) {
        // The separator goes before each record but the first, so no comma is left hanging before
        // the closing bracket. Doubled braces are fmt's way of writing one. The members are out of
        // order and the name holds escaped quotes, which gives the formatter sorting and escaping
        // to do in each row.
        doc +=
            fmt::format(R"({}{{"z":{},"name":"row \"{}\"","tags":["a","b"],"v":{}.25,"n":null}})",
                        i == 0 ? "" : ",\n", i, i, i);
    }
    return doc + "]";
}

TEST(JsonFormat, StreamedTextEqualsTheWholeText) {
    const std::string doc = largeDocument();
    auto whole = formatJson(doc, "  ");
    ASSERT_TRUE(whole.has_value());
    std::string streamed;
    int pieces = 0;
    // Pieces are appended in the order they arrive, so a piece lost, repeated or out of place
    // would make the joined text differ from the whole one.
    auto size = formatJsonTo(doc, "  ", [&](std::string_view piece) {
        streamed += piece;
        ++pieces;
    });
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, whole->size());
    EXPECT_EQ(streamed, *whole);
    EXPECT_GT(pieces, 1);

    // A fault at the very end still means nothing was handed out.
    pieces = 0;
    // The extra comma stands behind the closing bracket, so it is met only after more than a
    // megabyte of valid text. That no piece has gone out by then means a caller need not take back
    // partial output for such an error.
    auto failed = formatJsonTo(doc + ",", "  ", [&](std::string_view) { ++pieces; });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(pieces, 0);
}

// The formatter in one pass, as the reference for large texts that may be parsed in two parts.
std::expected<std::string, std::string> formatInOnePass(std::string_view text) {
    // The tape doesn't replace the text: writing takes both, so the view has to stay valid through
    // the two calls.
    JsonTape<std::uint32_t> tape;
    if (auto parsed = parseJsonTape(text, tape); !parsed) {
        return std::unexpected(parsed.error());
    }
    // Built with nullptr, the output gathers in its own buffer, which is returned as the whole
    // text.
    JsonOutput out(nullptr);
    writeJsonTape(text, tape, "  ", out);
    return out.buffer();
}

// Over 16 MB, one element per line: the comma that ends the middle line parts the work.
std::string linesOfRecords(std::size_t size) {
    // The size is a lower bound: records are added until it is reached, and the final null gives
    // the last comma an element to stand before. Each record needs its members sorted, an escape
    // decoded and angle brackets escaped.
    std::string doc = "[\n";
    for (int i = 0; doc.size() < size; ++i) {
        doc += fmt::format("{{\"z\": {}, \"a\": [\"x\\u00e9\", {{}}, []], \"m\": \"<{}>\"}},\n", i,
                           i % 7);
    }
    return doc + "null\n]\n";
}

// Large texts whose work is parted at a comma halfway give the text and the messages of one
// pass, also where that comma does not part two top-level elements.
TEST(JsonFormat, LargeArraysPartedOrNotReadAsOnePass) {
    const std::string records = linesOfRecords(17 << 20);
    // The two strings of letters put the comma between them at index 9437194, which is exactly
    // half of the 18874389 bytes, and it lies inside a string.
    const std::string oneString = std::string(R"(["head", ")") + std::string(9 << 20, 'a') + "," +
                                  std::string(9 << 20, 'b') + R"(", "tail"])";
    std::string broken = records;
    broken[broken.size() - 40] = '}';
    // In the pretty-printed case the two copies meet just before the middle, so the next comma
    // belongs to a record within the second copy and not to the outer array. The trailing-comma
    // case has one long string and a single comma near the end, with nothing but a line break and
    // the bracket behind it.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"one record a line", records},
        {"pretty-printed, the comma inside an element", "[" + records + ", " + records + "]"},
        {"the only comma after the middle inside a string", oneString},
        {"an object at the top", "{\"list\": " + records + "}"},
        {"a fault in the second half", broken},
        {"a fault in the first half", "[1 2, " + records.substr(1)},
        {"a trailing comma is no element",
         "[" + std::string(R"(")") + std::string(17 << 20, 'c') + "\",\n]"},
        {"text after the array", records + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = formatInOnePass(c.text);
        const auto got = formatJson(c.text, "  ");
        // Both results have to agree on success before either is read, since the branches below
        // take a value or an error from both.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (expected) {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two texts of many
            // megabytes.
            EXPECT_TRUE(*got == *expected);
        } else {
            EXPECT_EQ(got.error(), expected.error());
        }
    }
}

// ---- the page -------------------------------------------------------------------------------

struct Page {
    // Members are built in this order and destroyed in reverse, so the widget tree made from app
    // is gone before app is. The pointers below are borrowed from root.
    App app;
    std::unique_ptr<QWidget> root{jsonScreen(app, nullptr)};
    QPlainTextEdit* editor = findByText<QPlainTextEdit>(root.get(), "{}");
    QPushButton* compact = findByText<QPushButton>(root.get(), "Format Compact");
    QPushButton* indented = findByText<QPushButton>(root.get(), "Format Indented");
    QLabel* message() const {
        // Returns the first label that findChildren lists, or null if the page has none. A label
        // listed ahead of the message would be taken for it.
        for (QLabel* l : root->findChildren<QLabel*>()) {
            return l;
        }
        return nullptr;
    }
};

TEST(JsonFormat, StopsWhenAsked) {
    std::string big = "[";
    for (int i = 0; i < 200000; ++i) {
        big += "{\"k\": 1},";
    }
    big += "0]";
    std::stop_source source;
    // Stopping before the call makes the outcome independent of how fast the machine formats.
    source.request_stop();
    const auto stopped = formatJson(big, "  ", source.get_token());
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), kJsonStopped);
    // The same text succeeds without a token, so the failure above came from the stop and not from
    // the input.
    EXPECT_TRUE(formatJson(big, "  ").has_value());
}

TEST(JsonPage, ShowsEditorButtonsAndEmptyMessage) {
    Page page;
    ASSERT_NE(page.editor, nullptr);
    ASSERT_NE(page.compact, nullptr);
    ASSERT_NE(page.indented, nullptr);
    ASSERT_NE(page.message(), nullptr);
    EXPECT_TRUE(page.message()->text().isEmpty());
    EXPECT_EQ(page.editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    // What the page asks for, not what fontconfig makes of it (which may report a monospace
    // font as not fixed-pitch).
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    EXPECT_EQ(page.editor->font(), fixed);
    EXPECT_EQ(page.message()->font(), fixed);
    EXPECT_GE(page.editor->minimumHeight(), 20 * QFontMetrics(page.editor->font()).lineSpacing());
    // The buttons sit above the message, under the editor.
    page.root->resize(600, 500);
    page.root->show();
    // The page is shown first so that the layout has placed its widgets. mapTo gives the positions
    // in the page's own coordinates, whatever containers the button sits in.
    EXPECT_LT(page.editor->geometry().bottom(), page.compact->mapTo(page.root.get(), QPoint()).y());
    EXPECT_LT(page.compact->mapTo(page.root.get(), QPoint()).y(),
              page.message()->mapTo(page.root.get(), QPoint()).y());
}

TEST(JsonPage, FormatsInPlaceAndShowsTheSize) {
    Page page;
    page.editor->setPlainText(R"({"b": [1.50, "<x>"], "a": {}})");
    QTest::mouseClick(page.indented, Qt::LeftButton);
    const QString indented =
        "{\n  \"a\": {},\n  \"b\": [\n    1.5,\n    \"\\u003cx\\u003e\"\n  ]\n}";
    EXPECT_EQ(page.editor->toPlainText(), indented);
    // The size counts UTF-8 bytes, not characters. The compact text below is pure ASCII, so there
    // its length is already the byte count.
    EXPECT_EQ(page.message()->text(), QString("Size: %1").arg(indented.toUtf8().size()));

    QTest::mouseClick(page.compact, Qt::LeftButton);
    const QString compact = "{\n\"a\": {},\n\"b\": [\n1.5,\n\"\\u003cx\\u003e\"\n]\n}";
    EXPECT_EQ(page.editor->toPlainText(), compact);
    EXPECT_EQ(page.message()->text(), QString("Size: %1").arg(compact.size()));

    // The original comes back with one undo.
    page.editor->undo();
    // Two formats have been made by now. A single undo leads back to the first one's result, so
    // each format is one step in the editor's history.
    EXPECT_EQ(page.editor->toPlainText(), indented);
}

TEST(JsonPage, ErrorLeavesTheTextAndIsClearedByTheNextPress) {
    Page page;
    // The editor is still empty, so the formatter's own message for an empty text appears.
    QTest::mouseClick(page.compact, Qt::LeftButton);
    EXPECT_EQ(page.message()->text(), "unexpected end of JSON input");

    page.editor->setPlainText("[1,\n 2,]");
    QTest::mouseClick(page.indented, Qt::LeftButton);
    EXPECT_EQ(page.editor->toPlainText(), "[1,\n 2,]");
    EXPECT_EQ(page.message()->text(),
              "invalid character ']' looking for beginning of value at line 2, column 4");

    page.editor->setPlainText("7");
    QTest::mouseClick(page.indented, Qt::LeftButton);
    // The size has taken the place of the earlier error, so the label shows the latest press
    // alone.
    EXPECT_EQ(page.message()->text(), "Size: 1");
}

TEST(JsonPage, KeepsNoBreakSpacesAndLineSeparatorsInStrings) {
    Page page;
    // U+00A0 and U+2028 inside a string are text, not layout.
    page.editor->setPlainText(QString::fromUtf8("[\"a\xc2\xa0"
                                                "b\xe2\x80\xa8"
                                                "c\"]"));
    QTest::mouseClick(page.compact, Qt::LeftButton);
    // toPlainText() would show the no-break space as a plain one.
    EXPECT_EQ(page.editor->document()->toRawText().toUtf8(), QByteArray("[\u2029\"a\xc2\xa0"
                                                                        "b\\u2028c\"\u2029]"));
}

TEST(JsonPage, LargeTextIsFormattedWithoutBlockingTheWindow) {
    Page page;
    const std::string doc = largeDocument(); // past the size formatted in the background
    page.editor->setPlainText(QString::fromStdString(doc));
    QTest::mouseClick(page.indented, Qt::LeftButton);
    // Read straight after the click and before any waiting, these two show that the click returned
    // with the work still going on. The text can't be edited in the meantime.
    EXPECT_FALSE(page.compact->isEnabled());
    EXPECT_TRUE(page.editor->isReadOnly());
    // The message is empty until the work ends, which makes it the sign to wait for. The editor
    // and buttons are read only after that.
    ASSERT_TRUE(
        waitUntil([&] { return !page.message()->text().isEmpty(); }, std::chrono::seconds(60)));
    auto expected = formatJson(doc, "  ");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(page.message()->text(), QString("Size: %1").arg(expected->size()));
    EXPECT_EQ(page.editor->toPlainText().toStdString(), *expected);
    EXPECT_TRUE(page.compact->isEnabled());
    EXPECT_FALSE(page.editor->isReadOnly());
}

} // namespace
