/*
 * Tests how text is split into words and put back together in a chosen case style. Styles such as
 * snake or camel split a line, recase its words and join them with the style's separator, while
 * lower changes the letters in place. Lines are converted one by one and keep their endings. The
 * page test types one input and reads the results from separate fields.
 */
#include "text-case.hpp"

#include "text-case-page.hpp"

#include "support/test-support.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::waitUntil;

TEST(CaseWords, SplitOnSeparatorsCaseChangesAndDigitsKeepingAcronyms) {
    using W = std::vector<std::string>;
    // In a run of capitals the last one starts the next word when a lower-case letter follows, so
    // HTTPServer splits before the S. Digits form words of their own, and an apostrophe is dropped
    // without splitting: don't gives dont. Letters beyond ASCII split on case changes too.
    const std::vector<std::pair<std::string, W>> cases{
        {"", W{}},
        {"  --__  ", W{}},
        {"helloWorld", W{"hello", "World"}},
        {"HelloWorld", W{"Hello", "World"}},
        {"HTTPServerError", W{"HTTP", "Server", "Error"}},
        {"parseHTTPResponse", W{"parse", "HTTP", "Response"}},
        {"XMLHttpRequest", W{"XML", "Http", "Request"}},
        {"HTTP", W{"HTTP"}},
        {"version2Beta", W{"version", "2", "Beta"}},
        {"utf8", W{"utf", "8"}},
        {"v1.2.3", W{"v", "1", "2", "3"}},
        {"snake_case_words", W{"snake", "case", "words"}},
        {"kebab-case words/and.more", W{"kebab", "case", "words", "and", "more"}},
        {"CONSTANT_CASE", W{"CONSTANT", "CASE"}},
        {"don't stop", W{"dont", "stop"}},
        {"'quoted'", W{"quoted"}},
        {"straßeÜberÄrger", W{"straße", "Über", "Ärger"}},
        {"naïve café", W{"naïve", "café"}},
        {"e\xcc\x81tude", W{"e\xcc\x81tude"}}, // a combining accent stays in its word
        {"日本語Text", W{"日本語", "Text"}},
    };
    for (const auto& [line, words] : cases) {
        EXPECT_EQ(splitWords(line), words) << line;
    }
}

TEST(CaseStyles, EveryStyleOfTheHardCases) {
    struct Case {
        std::string input;
        CaseStyle style;
        std::string output;
    };
    // Lower keeps the comma and the exclamation mark, so its result can't be built from the split
    // words alone. Raising a letter can lengthen the text: ß becomes SS, or Ss where just the
    // first letter is raised, as in ßtraße.
    const std::vector<Case> cases{
        {"HTTPServerError", CaseStyle::Snake, "http_server_error"},
        {"HTTPServerError", CaseStyle::Camel, "httpServerError"},
        {"HTTPServerError", CaseStyle::Pascal, "HttpServerError"},
        {"version2Beta", CaseStyle::Snake, "version_2_beta"},
        {"version_2_beta", CaseStyle::Camel, "version2Beta"},
        {"hello world", CaseStyle::Kebab, "hello-world"},
        {"hello world", CaseStyle::Constant, "HELLO_WORLD"},
        {"hello world", CaseStyle::Train, "Hello-World"},
        {"hello world", CaseStyle::Dot, "hello.world"},
        {"hello world", CaseStyle::Path, "hello/world"},
        {"the QUICK brown_fox", CaseStyle::Title, "The Quick Brown Fox"},
        {"the QUICK brown_fox", CaseStyle::Sentence, "The quick brown fox"},
        {"Hello, World!", CaseStyle::Lower, "hello, world!"},
        {"straße", CaseStyle::Upper, "STRASSE"},
        {"straße", CaseStyle::Constant, "STRASSE"},
        {"ßtraße", CaseStyle::Pascal, "Sstraße"},
        {"ÉCOLE normale", CaseStyle::Camel, "écoleNormale"},
        {"", CaseStyle::Camel, ""},
        {"--", CaseStyle::Snake, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertCase(c.input, c.style), c.output) << c.input;
    }
}

TEST(CaseStyles, EachLineOnItsOwn) {
    // The blank line stays, and each line gets back the ending it had, \n or \r\n.
    EXPECT_EQ(convertCase("fooBar\n\nHTTP server\r\nlast", CaseStyle::Snake),
              "foo_bar\n\nhttp_server\r\nlast");
    for (const CaseStyleInfo& info : caseStyles()) {
        EXPECT_EQ(caseStyleByName(info.Name), info.Style) << info.Name;
    }
    // The count keeps the loop above from passing on a short or empty list.
    EXPECT_EQ(caseStyles().size(), 12u);
    EXPECT_FALSE(caseStyleByName("Camel").has_value());
}

TEST(CasePage, ShowsEveryStyleAndCopiesOne) {
    App app;
    // The null parent leaves the page to the unique_ptr. It is declared after app, so it is
    // destroyed first.
    std::unique_ptr<QWidget> page(caseScreen(app, nullptr));
    auto* input =
        findByText<QPlainTextEdit>(page.get(), "Enter text to convert, one item per line");
    ASSERT_NE(input, nullptr);
    input->setFocus();
    QTest::keyClicks(input, "HTTPServerError");
    auto* snake = page->findChild<QPlainTextEdit*>("snake");
    auto* camel = page->findChild<QPlainTextEdit*>("camel");
    ASSERT_TRUE(snake && camel);
    ASSERT_TRUE(waitUntil([&] { return snake->toPlainText() == "http_server_error"; }));
    // The wait covers the snake field alone; camel is read at once, so the page has to fill both
    // in the same update.
    EXPECT_EQ(camel->toPlainText(), "httpServerError");
    EXPECT_TRUE(snake->isReadOnly());

    QPushButton* copy = nullptr;
    for (auto* b : page->findChildren<QPushButton*>()) {
        if (b->toolTip() == "Copy CONSTANT_CASE") {
            copy = b;
        }
    }
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "HTTP_SERVER_ERROR");
}
