/*
 * Runs the backslash command as a separate process and checks both directions of its conversion,
 * then its two kinds of failure: status 1 for text that cannot be unescaped and status 2 for a
 * wrong command line.
 */
#include "cli-backslash.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

using testing_support::runAmbertrove;

TEST(BackslashCommand, EscapesAndUnescapesAsThePageDoes) {
    // The expected texts end with a line feed added by the command. In the first case the input's
    // own line feed appears escaped before it; in the last, two surrogate escapes join into one
    // character.
    const std::vector<std::pair<QStringList, std::string>> cases{
        {{"--escape", "--format", "json", "say \"hi\"\n"}, "say \\\"hi\\\"\\n\n"},
        {{"-e", "-f", "shell", "it's"}, "'it'\\''s'\n"},
        {{"--unescape", "--format=c", "tab\\there\\x41"},
         "tab\there"
         "A\n"},
        {{"-u", "-f", "xml", "&lt;&#x1F600;"}, "<😀\n"},
        {{"-u", "-f", "javascript", "\\ud83d\\ude00"}, "😀\n"},
    };
    for (const auto& [args, out] : cases) {
        const auto result = runAmbertrove(QStringList{"backslash"} + args);
        EXPECT_EQ(result.exitCode, 0) << args.join(' ').toStdString() << result.err;
        EXPECT_EQ(result.out, out) << args.join(' ').toStdString();
    }
}

TEST(BackslashCommand, BadEscapesFailAndMisuseExitsWithTwo) {
    // The column counts from 1: in ok\q the backslash is the third character.
    const auto bad = runAmbertrove({"backslash", "-u", "-f", "json", "ok\\q"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("invalid escape \"\\q\" at line 1, column 3"), std::string::npos)
        << bad.err;
    // In turn: no direction, both directions, no format, and an unknown format.
    for (const QStringList& args :
         {QStringList{"backslash", "-f", "json", "x"},
          QStringList{"backslash", "-e", "-u", "-f", "c", "x"}, QStringList{"backslash", "-e", "x"},
          QStringList{"backslash", "-e", "-f", "cobol", "x"}}) {
        const auto result = runAmbertrove(args);
        EXPECT_EQ(result.exitCode, 2) << args.join(' ').toStdString();
    }
}
