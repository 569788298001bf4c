#include "cli-list-files-walk.hpp"
#include "cli-list-files.hpp"

#include "support/test-support.hpp"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ambertrove::lessLower;
using testing_support::runAmbertrove;
using testing_support::splitLines;
using testing_support::writeFile;

namespace {

// A small tree that shows ordering, exclusion, links and sizes:
//   .git/config  a/B.txt  a/a.txt (empty)  a/sub/c.txt  B.txt  empty
//   link-file -> a/B.txt  link-to-a -> a
class ListFilesTree : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = fs::canonical(m_dir.path().toStdString());
        writeFile(m_root / ".git/config", "[core]\n");
        writeFile(m_root / "a/B.txt", "abc");
        writeFile(m_root / "a/a.txt", "");
        writeFile(m_root / "a/sub/c.txt", "hello");
        writeFile(m_root / "B.txt", "x");
        writeFile(m_root / "empty", "");
        fs::create_symlink("a/B.txt", m_root / "link-file");
        fs::create_directory_symlink("a", m_root / "link-to-a");
    }

    QString root() const { return QString::fromStdString(m_root.string()); }

    // The listing of a's contents, each path starting with prefix.
    static std::string listingOfA(const std::string& prefix) {
        return prefix + "a.txt\t0\n" + prefix + "B.txt\t3\n" + prefix + "sub\n" + prefix +
               "sub/c.txt\t5\n";
    }

    QTemporaryDir m_dir;
    fs::path m_root;
};

TEST_F(ListFilesTree, ListsWholeTreeSortedWithoutCaseAndSummarises) {
    const std::string expected = ".git\n"
                                 "a\n" +
                                 listingOfA("a/") +
                                 "B.txt\t1\n"
                                 "empty\t0\n"
                                 "link-file\t7\n"
                                 "link-to-a\t1\n";
    for (const QStringList& args : {QStringList{"-list-files"}, QStringList{"-list-files", "."}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto result = runAmbertrove(args, root());
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, expected);
        const auto err = splitLines(result.err);
        ASSERT_EQ(err.size(), 2u) << result.err;
        EXPECT_EQ(err[0], "Listing files in " + m_root.string());
        EXPECT_TRUE(std::regex_match(err[1], std::regex("Found 10 files in [0-9.]+(ns|µs|ms|s)")))
            << err[1];
    }
}

TEST_F(ListFilesTree, PathsFollowTheGivenDirectoryCleaned) {
    const std::string rootName = m_root.filename().string();
    struct Case {
        std::string dir;
        std::string prefix;
        std::string absolute;
    };
    const std::string absA = m_root.string() + "/a";
    for (const Case& c : {
             Case{"a", "a/", absA},
             Case{"./a/", "a/", absA},
             Case{"a//sub/..", "a/", absA},
             Case{"../" + rootName + "/a", "../" + rootName + "/a/", absA},
             Case{absA + "/", absA + "/", absA},
         }) {
        SCOPED_TRACE(c.dir);
        const auto result = runAmbertrove({"-list-files", QString::fromStdString(c.dir)}, root());
        EXPECT_EQ(result.out, listingOfA(c.prefix));
        EXPECT_EQ(splitLines(result.err).at(0), "Listing files in " + c.absolute);
    }
}

TEST_F(ListFilesTree, UnreadableSubdirectoryIsListedAndReported) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads a directory whatever its mode";
    }
    fs::create_directory(m_root / "a/locked");
    writeFile(m_root / "a/locked/hidden", "secret");
    fs::permissions(m_root / "a/locked", fs::perms::none);
    const auto result = runAmbertrove({"-list-files", "a"}, root());
    fs::permissions(m_root / "a/locked", fs::perms::owner_all);

    EXPECT_EQ(result.out, "a/a.txt\t0\na/B.txt\t3\na/locked\na/sub\na/sub/c.txt\t5\n");
    const auto err = splitLines(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[1], "Error: open a/locked: Permission denied");
    EXPECT_EQ(err[2].rfind("Found 5 files in ", 0), 0u) << err[2];
}

// A chain of nested directories whose bottom lies beyond the longest path the system opens,
// built and removed level by level through directory handles since no path reaches it.
class TooLongChain {
public:
    TooLongChain(const fs::path& parent, const std::string& top) : m_top(top) {
        m_fds.push_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY));
        std::string name = top;
        for (std::size_t length = 0; length < 4200; length += name.size() + 1, name = m_name) {
            if (::mkdirat(m_fds.back(), name.c_str(), 0755) != 0) {
                return;
            }
            m_fds.push_back(::openat(m_fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        }
        m_complete = true;
    }
    ~TooLongChain() {
        for (std::size_t k = m_fds.size(); k-- > 1;) {
            ::close(m_fds[k]);
            ::unlinkat(m_fds[k - 1], k == 1 ? m_top.c_str() : m_name.c_str(), AT_REMOVEDIR);
        }
        ::close(m_fds[0]);
    }
    bool complete() const { return m_complete; }
    const std::string& name() const { return m_name; }

private:
    const std::string m_top;
    const std::string m_name = std::string(250, 'd');
    std::vector<int> m_fds;
    bool m_complete = false;
};

// A directory that cannot be opened, even by root, because its path is too long: it stays in
// the listing, its error line comes in walk order, and the walk goes on after it.
TEST_F(ListFilesTree, SubdirectoriesWithTooLongPathsAreListedAndReported) {
    const TooLongChain first(m_root / "a", "deep1");
    const TooLongChain second(m_root / "a", "Deep2");
    ASSERT_TRUE(first.complete() && second.complete());

    const auto result = runAmbertrove({"-list-files", "a"}, root());
    const auto out = splitLines(result.out);
    const auto err = splitLines(result.err);
    ASSERT_EQ(err.size(), 4u) << result.err; // Listing, one error per chain, Found
    const std::string head = "Error: open ";
    const std::string tail = ": File name too long";
    // Subdirectories are walked in name order, so "Deep2" comes before "deep1".
    for (const auto& [line, top] : {std::pair{err[1], "a/Deep2/"}, std::pair{err[2], "a/deep1/"}}) {
        ASSERT_TRUE(line.starts_with(head + top + first.name())) << line;
        ASSERT_TRUE(line.ends_with(tail)) << line;
        const std::string failed =
            line.substr(head.size(), line.size() - head.size() - tail.size());
        EXPECT_GE(failed.size(), 4096u);
        EXPECT_NE(std::find(out.begin(), out.end(), failed), out.end()) << failed << " not listed";
    }
    EXPECT_EQ(out.back(), "a/sub/c.txt\t5") << "walk stopped at a failing directory";
    EXPECT_EQ(err[3].rfind("Found " + std::to_string(out.size()) + " files in ", 0), 0u);
}

TEST_F(ListFilesTree, StartDirectoryThatCannotBeReadListsNothing) {
    fs::create_directory(m_root / "hollow");
    struct Case {
        std::string dir;
        std::string error; // empty: no error line
    };
    for (const Case& c : {
             Case{"missing", "Error: open missing: No such file or directory"},
             Case{"B.txt", "Error: open B.txt: Not a directory"},
             Case{"hollow", ""},
         }) {
        SCOPED_TRACE(c.dir);
        const auto result = runAmbertrove({"-list-files", QString::fromStdString(c.dir)}, root());
        EXPECT_EQ(result.out, "");
        std::vector<std::string> expected{"Listing files in " + (m_root / c.dir).string()};
        if (!c.error.empty()) {
            expected.push_back(c.error);
        }
        auto err = splitLines(result.err);
        ASSERT_EQ(err.size(), expected.size() + 1) << result.err;
        EXPECT_EQ(err.back().rfind("Found 0 files in ", 0), 0u) << err.back();
        err.pop_back();
        EXPECT_EQ(err, expected);
    }
}

TEST(ListFiles, CurrentDirectoryGoneReportsOnlyTheError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString gone = dir.path() + "/gone";
    QProcess shell;
    shell.start("/bin/sh", {"-c", R"(mkdir "$1" && cd "$1" && rmdir "$1" && exec "$2" -list-files)",
                            "sh", gone, QString::fromStdString(testing_support::ambertrovePath())});
    ASSERT_TRUE(shell.waitForFinished(30000));
    EXPECT_EQ(shell.readAllStandardOutput().toStdString(), "");
    const auto err = splitLines(shell.readAllStandardError().toStdString());
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err[0].starts_with("Error: ")) << err[0];
}

// The listing is sorted through precomputed keys, compared from where all paths start to
// differ and eight bytes at a time; its order must agree with lessLower whatever the prefix.
TEST(ListFiles, ListingOrderAgreesWithLessLower) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path base = fs::path(dir.path().toStdString()) / "\303\234n\303\257"; // "Ünï"
    // Qt cannot name the file that is not valid UTF-8, so the tree is removed here.
    const struct RemoveTree {
        fs::path path;
        ~RemoveTree() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeTree{base};
    // Octal escapes: \303\211 É, \303\251 é, \303\204 Ä, \304\260 İ, \357\277\275 U+FFFD, and \377,
    // which is not UTF-8 at all.
    std::istringstream list(
        "a.txt B.txt b-c b.c b_c B b0 \303\2111 \303\2510 z \377 \303\204 _x \304\2602 i1 "
        "\357\277\275a Zz sub/AB sub/ab- sub- sub.x 1234567 12345678 123456789 ABCDEFGH abcdefgi "
        "abcdefghijklmnoP ABCDEFGHIJKLMNOp1 abcdefghijklmnoq long-shared-stretch/of/names/A "
        "long-shared-stretch/of/names/b long-shared-stretch/of/names-c "
        "long-shared-stretch/of/Names/\303\211");
    std::vector<std::string> names;
    for (std::string name; list >> name;) {
        names.push_back(name);
    }
    for (const std::string& name : names) {
        writeFile(base / name, "");
    }
    const std::size_t expectedLines = names.size() + 5; // sub, long-shared-stretch/of/[nN]ames
    const QString root = dir.path();
    const QString baseText = QString::fromStdString(base.string());
    for (const auto& [workDir, arg] :
         {std::pair{baseText, QString()}, std::pair{root, QString("\u00dcn\u00ef")},
          std::pair{root, baseText}}) {
        SCOPED_TRACE(arg.toStdString());
        const auto result = runAmbertrove(
            arg.isEmpty() ? QStringList{"-list-files"} : QStringList{"-list-files", arg}, workDir);
        const auto out = splitLines(result.out);
        ASSERT_EQ(out.size(), expectedLines) << result.out;
        for (std::size_t k = 1; k < out.size(); ++k) {
            EXPECT_FALSE(lessLower(out[k], out[k - 1])) << out[k - 1] << " before " << out[k];
        }
    }
}

TEST(LessLower, ComparesCodePointsAfterLowerCasing) {
    struct Case {
        std::string a;
        std::string b;
        bool less;
    };
    const Case cases[] = {
        {"a.txt", "B.txt", true},
        {"B.txt", "a.txt", false},
        {"ABC", "abc", false}, // equal either way
        {"abc", "ABC", false},
        {"", "", false},
        {"", "a", true},
        {"a", "", false},
        {"ab", "abc", true}, // a text sorts before longer texts that begin with it
        {"ABC", "ab", false},
        {"-", ".", true},
        {".", "/", true},
        {"/", "\\", true},
        {"\\", "A", true}, // 'A' lowers to 'a', above the backslash
        {"_", "a", true},
        {"Z", "_", false},
        {"a/b", "a-b", false},
        {"\xc3\x89", "\xc3\xa9", false}, // É and é are equal
        {"\xc3\xa9", "\xc3\x89", false},
        {"\xc3\x89", "f", false}, // É sorts after every ASCII letter
        {"z", "\xc3\x89", true},
        {"\xce\xa3", "\xcf\x83x", true}, // Σ equals σ, then the prefix rule
        {"\xc4\xb0", "i", false},        // İ lowers to i
        {"i", "\xc4\xb0", false},
        {"\xff", "\xef\xbf\xbd", false}, // an invalid byte is U+FFFD...
        {"\xef\xbf\xbd", "\xff", false},
        {"\xff\xfe", "\xef\xbf\xbd", false}, // ...one byte at a time
        {"\xef\xbf\xbd", "\xff\xfe", true},
        {"\xc3", "\xef\xbf\xbd", false},                                 // a cut-off sequence too
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", false}, // encoded surrogate
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!", true},
        {"\xff", "\xf0\x9f\x98\x80", true}, // U+1F600 lies above U+FFFD
        {"\xff", "z", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lessLower(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';
    }
}

} // namespace
