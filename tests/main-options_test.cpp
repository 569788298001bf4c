/*
 * Pins how command-line arguments become options, usage errors or help. The first three tests call
 * parseCommandLine in process and compare its result, error text included. The last two start the
 * real program through runAmbertrove and check exit codes and output streams, which shows that the
 * parsed options also pick the right mode. Both kinds share one usage text.
 */
#include "main-options.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

using ambertrove::parseCommandLine;
using testing_support::runAmbertrove;

namespace {

// The usage text after its first line, which names the program and is put in front by the tests.
// It is compared byte for byte, so a new option or reworded help line must be repeated here in
// printed order.
const char* kUsageTail = "  -hash-bench\n"
                         "    \trun hash algorithm benchmark\n"
                         "  -list-files\n"
                         "    \tlist files in a directory (provide directory path as argument)\n"
                         "  -scale string\n"
                         "    \tUI scale factor (e.g. 1.5, 2.0)\n"
                         "  -sysinfo\n"
                         "    \tprint system information\n"
                         "  -v\tprint version\n";

// One table row, filled by position. The four booleans stand side by side, so reordering them
// would silently change what the rows mean.
struct ParseCase {
    std::vector<std::string> args;
    bool v, sysinfo, hashBench, listFiles;
    std::string scale;
    std::vector<std::string> positional;
};

TEST(CommandLine, ParsesOptionForms) {
    // A repeated option keeps its last value: "-v", "-v=f" ends as false. "-scale" takes the next
    // argument whatever it looks like, so "-scale", "-v" gives the scale "-v" and leaves the
    // version flag off. The first argument that is no option ends the parsing and the rest is
    // positional; "--" ends it too but is dropped, while "-" is kept.
    const ParseCase cases[] = {
        {{}, false, false, false, false, "", {}},
        {{"-v"}, true, false, false, false, "", {}},
        {{"--v"}, true, false, false, false, "", {}},
        {{"-v=false", "-sysinfo"}, false, true, false, false, "", {}},
        {{"-v=T", "--sysinfo=0"}, true, false, false, false, "", {}},
        {{"-v", "-v=f"}, false, false, false, false, "", {}},
        {{"-scale", "1.5"}, false, false, false, false, "1.5", {}},
        {{"--scale=2.0", "-scale=3"}, false, false, false, false, "3", {}},
        {{"-scale", "-v"}, false, false, false, false, "-v", {}},
        {{"-scale="}, false, false, false, false, "", {}},
        {{"-list-files", "a", "b"}, false, false, false, true, "", {"a", "b"}},
        {{"dir", "-list-files"}, false, false, false, false, "", {"dir", "-list-files"}},
        {{"-hash-bench", "--", "-v"}, false, false, true, false, "", {"-v"}},
        {{"-list-files", "-", "-v"}, false, false, false, true, "", {"-", "-v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto parsed = parseCommandLine("prog", c.args);
        // After an error the option values would mean nothing, so the test ends here and later
        // rows do not run.
        ASSERT_FALSE(parsed.exit) << parsed.errorText;
        EXPECT_EQ(parsed.options.Version, c.v);
        EXPECT_EQ(parsed.options.SysInfo, c.sysinfo);
        EXPECT_EQ(parsed.options.HashBench, c.hashBench);
        EXPECT_EQ(parsed.options.ListFiles, c.listFiles);
        EXPECT_EQ(parsed.options.Scale, c.scale);
        EXPECT_EQ(parsed.options.Positional, c.positional);
    }
}

TEST(CommandLine, RejectsBadOptionsWithMessageAndUsage) {
    // Unknown options and missing values are named with one dash however they were typed: "--X=1"
    // is reported as "-X". A syntax error instead repeats the argument unchanged, and a bad
    // boolean value is quoted with escapes.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"--X=1"}, "flag provided but not defined: -X"},
        {{"-V"}, "flag provided but not defined: -V"},
        {{"-scale"}, "flag needs an argument: -scale"},
        {{"-v", "--scale"}, "flag needs an argument: -scale"},
        {{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
        {{"-sysinfo="}, "invalid boolean value \"\" for -sysinfo: parse error"},
        {{"-v=a\"b\n"}, "invalid boolean value \"a\\\"b\\n\" for -v: parse error"},
        {{"---v"}, "bad flag syntax: ---v"},
        {{"-=v"}, "bad flag syntax: -=v"},
        {{"--=1"}, "bad flag syntax: --=1"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        const auto parsed = parseCommandLine("prog", args);
        EXPECT_TRUE(parsed.exit);
        EXPECT_EQ(parsed.exitStatus, 2);
        EXPECT_EQ(parsed.errorText, message + "\nUsage of prog:\n" + kUsageTail);
    }
}

TEST(CommandLine, HelpPrintsUsageOnlyAndSucceeds) {
    for (const char* help : {"-h", "--h", "-help", "--help", "-help=x"}) {
        // Help sits between a valid and an unknown option. The status stays 0 and "-x" is not
        // reported, so parsing has to stop at the help option.
        const auto parsed = parseCommandLine("/usr/bin/prog", {"-v", help, "-x"});
        EXPECT_TRUE(parsed.exit);
        EXPECT_EQ(parsed.exitStatus, 0);
        EXPECT_EQ(parsed.errorText, std::string("Usage of /usr/bin/prog:\n") + kUsageTail);
    }
}

// The real executable, without a display: streams, statuses and which mode runs.
TEST(CommandLine, ExecutableDispatchesModes) {
    const std::string usage = "Usage of " + testing_support::ambertrovePath() + ":\n" + kUsageTail;

    auto help = runAmbertrove({"-help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, usage);
    EXPECT_EQ(help.out, "");

    auto undefined = runAmbertrove({"-x"});
    EXPECT_EQ(undefined.exitCode, 2);
    EXPECT_EQ(undefined.err, "flag provided but not defined: -x\n" + usage);

    // "-v" is valid and comes first, yet prints nothing: the error in a later argument must be
    // found before a mode runs.
    auto noValue = runAmbertrove({"-v", "-scale"});
    EXPECT_EQ(noValue.exitCode, 2);
    EXPECT_EQ(noValue.err, "flag needs an argument: -scale\n" + usage);
    EXPECT_EQ(noValue.out, "");

    // -v wins over -sysinfo; with -scale the version block still prints.
    for (const QStringList& args :
         {QStringList{"-sysinfo", "-v"}, QStringList{"-scale", "2", "-v"}}) {
        auto both = runAmbertrove(args);
        EXPECT_EQ(both.exitCode, 0);
        EXPECT_TRUE(both.out.starts_with("Ambertrove v1.0.4-r ")) << both.out;
    }

    // -v switched off explicitly: the next mode in line runs.
    auto sysinfo = runAmbertrove({"-v=false", "-sysinfo"});
    EXPECT_EQ(sysinfo.out.find("Ambertrove v"), std::string::npos);
    EXPECT_EQ(sysinfo.exitCode, 0);
    EXPECT_TRUE(sysinfo.out.starts_with("User: ")) << sysinfo.out;
}

TEST(CommandLine, ListFilesTakesFirstPositionalOrCurrentDirectory) {
    QTemporaryDir dir;
    testing_support::writeFile(std::filesystem::path(dir.path().toStdString()) / "one" / "f", "x");
    testing_support::writeFile(std::filesystem::path(dir.path().toStdString()) / "two" / "g", "y");

    auto current = runAmbertrove({"-list-files"}, dir.path());
    EXPECT_EQ(current.exitCode, 0);
    // A folder comes before its contents and without a size; a file is followed by a tab and its
    // size in bytes.
    EXPECT_EQ(current.out, "one\none/f\t1\ntwo\ntwo/g\t1\n");

    auto first = runAmbertrove({"-list-files", "one", "two"}, dir.path());
    // Paths begin with the argument as typed, the starting folder gets no line of its own, and
    // "two" is ignored.
    EXPECT_EQ(first.out, "one/f\t1\n");
}

} // namespace
