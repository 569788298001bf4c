/*
 * Runs the case command for the styles listed by caseStyles() and compares its output with
 * convertCase(), then pins two results as literal text and checks that misuse prints nothing to
 * standard output.
 */
#include "cli-case.hpp"

#include "text-case.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

using namespace ambertrove;
using testing_support::runAmbertrove;

TEST(CaseCommand, ConvertsEachLineAsThePageDoes) {
    // Covers an acronym, a digit inside a word, an empty line that must survive, and letters
    // outside ASCII.
    const std::string text = "HTTPServerError\nversion2Beta\n\nstraße café";
    for (const CaseStyleInfo& info : caseStyles()) {
        const auto result =
            runAmbertrove({"case", "--to", info.Name, QString::fromStdString(text)});
        EXPECT_EQ(result.exitCode, 0) << info.Name << result.err;
        EXPECT_EQ(result.out, convertCase(text, info.Style) + "\n") << info.Name;
    }
    const auto snake = runAmbertrove({"case", "-t", "snake", "HTTPServerError"});
    EXPECT_EQ(snake.out, "http_server_error\n");
    const auto upper = runAmbertrove({"case", "--to=upper", "straße"});
    // The upper case of ß is two letters, so the result is longer than the input.
    EXPECT_EQ(upper.out, "STRASSE\n");
}

TEST(CaseCommand, MisuseExitsWithTwo) {
    // A missing --to, a style name that is refused, and one text too many.
    for (const QStringList& args :
         {QStringList{"case", "x"}, QStringList{"case", "--to", "Camel", "x"},
          QStringList{"case", "--to", "snake", "a", "b"}}) {
        const auto result = runAmbertrove(args);
        EXPECT_EQ(result.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(result.out, "");
    }
}
