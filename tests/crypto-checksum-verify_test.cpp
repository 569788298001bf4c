/*
 * Runs verifyChecksumFile and verifyDigest on real files in a temporary folder and checks the text
 * reports they return. One test takes the coreutils digest programs as the reference: they write
 * the lists, some files are then changed, and the reports of both sides are reduced to maps from
 * name to verdict and compared. The others build their input by hand to pin the report's layout,
 * its order for long lists, the handling of one pasted digest and the effect of a stop request.
 * The fixture gives each test its own folder, so file names can repeat between tests.
 */
#include "crypto-checksum-verify.hpp"

#include "hashes.hpp"
#include "support/test-support.hpp"

#include <QProcess>
#include <QTemporaryDir>

#include "ascii.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <stop_token>
#include <thread>
#include <unistd.h>

using namespace ambertrove;
using testing_support::readFile;
using testing_support::splitLines;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

std::string hex(const char* algo, const std::string& bytes) { return *hashBytes(algo, bytes); }

// Runs a coreutils digest tool in dir; its standard output.
std::string runTool(const fs::path& dir, const QString& program, const QStringList& args,
                    int* exitCode = nullptr) {
    // Only standard output is returned, so warnings the tools write to standard error stay out of
    // what the callers parse. The exit code is optional because a -c run ends with a nonzero code
    // as soon as one file fails, which the comparison test expects.
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(dir.string()));
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    if (exitCode != nullptr) {
        *exitCode = process.exitCode();
    }
    return process.readAllStandardOutput().toStdString();
}

// name -> verdict from the file lines of a report ("OK", "FAILED", or "unreadable" for a file
// that could not be opened or read, which is MISSING or FAILED with a reason in ours).
std::map<std::string, std::string> ourVerdicts(const std::string& report) {
    // The verdict words are fixed, so closing lines such as "Algorithm: MD5" do not match and drop
    // out. The first group is greedy: a name that itself holds ": " is split at the last place
    // that fits. Group 4 is the reason without its brackets.
    static const std::regex line(R"((.*): (OK|FAILED|MISSING)( \((.+)\))?)");
    std::map<std::string, std::string> out;
    for (const std::string& text : splitLines(report)) {
        std::smatch m;
        if (std::regex_match(text, m, line)) {
            const bool unreadable = m[2] == "MISSING" || m[4].matched;
            out[m[1]] = unreadable ? "unreadable" : m[2].str();
        }
    }
    return out;
}

std::map<std::string, std::string> toolVerdicts(const std::string& output) {
    std::map<std::string, std::string> out;
    for (const std::string& text : splitLines(output)) {
        for (const auto& [suffix, verdict] :
             {std::pair{": FAILED open or read", "unreadable"}, std::pair{": FAILED", "FAILED"},
              std::pair{": OK", "OK"}}) {
            if (text.ends_with(suffix)) {
                // Cuts the verdict off the end: "b.txt: FAILED" has 13 characters and the suffix
                // 8, which leaves the 5 of "b.txt". Names stay as printed, escapes included, as
                // they do in ourVerdicts, so the keys of the two maps can be compared.
                out[text.substr(0, text.size() - std::string(suffix).size())] = verdict;
                break;
            }
        }
    }
    return out;
}

class Verify : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    fs::path dir() const { return fs::path(m_dir.path().toStdString()); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Verify, SameVerdictsAsTheCoreutilsToolsForEveryListForm) {
    // One level down, so that ../outside.txt still lies inside the temporary folder.
    const fs::path d = dir() / "data";
    writeFile(d / "a.txt", "alpha\n");
    writeFile(d / "b.txt", "bravo\n");
    writeFile(d / "gone.txt", "soon gone\n");
    writeFile(d / "with space.txt", "space\n");
    writeFile(d / "paren (1).txt", "paren\n");
    writeFile(d / "new\nline", "escaped name\n");
    writeFile(d / "sub" / "c.txt", "charlie\n");
    writeFile(dir() / "outside.txt", "above the list\n");
    const std::string absolute = (dir() / "outside.txt").string();
    // Root can read a file whatever its permissions, so the locked file is used only for other
    // users.
    const bool root = ::geteuid() == 0;
    if (!root) {
        writeFile(d / "locked", "secret\n");
    }
    QStringList names = {"a.txt",          "b.txt",          "gone.txt",
                         "with space.txt", "paren (1).txt",  "new\nline",
                         "sub/c.txt",      "../outside.txt", QString::fromStdString(absolute)};
    if (!root) {
        names << "locked";
    }

    struct Tool {
        const char* program;
        QStringList options;
    };
    const Tool tools[] = {
        {"md5sum", {}},           {"sha1sum", {"--tag"}},   {"sha224sum", {"-b"}},
        {"sha256sum", {}},        {"sha256sum", {"--tag"}}, {"sha384sum", {}},
        {"sha512sum", {"--tag"}}, {"sha512sum", {"-b"}},
    };
    std::vector<std::string> lists;
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        int code = -1;
        std::string list = runTool(d, tools[i].program, tools[i].options + names, &code);
        // Ends the test at a tool that fails, before its list is stored; this also keeps lists[i]
        // in step with tools[i] for the loop below.
        ASSERT_EQ(code, 0) << tools[i].program;
        if (std::string(tools[i].program) == "sha256sum" && tools[i].options.isEmpty()) {
            list += std::string(64, '0') + "  sub\n"; // a directory cannot be read as a file
        }
        const std::string listName = "list" + std::to_string(i);
        writeFile(d / listName, list);
        lists.push_back(listName);
    }
    // After the lists were made: one file changes, one goes.
    writeFile(d / "b.txt", "BRAVO\n");
    fs::remove(d / "gone.txt");
    if (!root) {
        // Locked only now, since the tools had to read the file to list it.
        fs::permissions(d / "locked", fs::perms::none);
    }

    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(std::string(tools[i].program) + " " +
                     tools[i].options.join(' ').toStdString());
        const std::string tool =
            runTool(d, tools[i].program, {"-c", QString::fromStdString(lists[i])});
        // Run from elsewhere: names are taken from the list's folder, not the current one.
        const std::string ours = verifyChecksumFile((d / lists[i]).string(), {});
        const auto expected = toolVerdicts(tool);
        // Keeps the comparison from passing on two empty maps. It asks for "at least" because one
        // sha256sum list has the extra entry for sub: 11 entries against 10 names, or 10 against 9
        // as root.
        ASSERT_GE(expected.size(), static_cast<std::size_t>(names.size())) << tool;
        EXPECT_EQ(ourVerdicts(ours), expected) << ours;
        EXPECT_EQ(expected.at("b.txt"), "FAILED");
        EXPECT_EQ(expected.at("a.txt"), "OK");
        EXPECT_EQ(expected.at(absolute), "OK");
        // The tools word a missing and an unreadable file alike and the maps fold both into one
        // verdict, so the report's own wording is checked in its text.
        EXPECT_NE(ours.find("gone.txt: MISSING\n"), std::string::npos) << ours;
        if (!root) {
            EXPECT_NE(ours.find("locked: FAILED (Permission denied)\n"), std::string::npos) << ours;
        }
    }
    if (!root) {
        fs::permissions(d / "locked", fs::perms::owner_all);
    }
}

TEST_F(Verify, ReportLayoutAndSummary) {
    const fs::path d = dir();
    writeFile(d / "one", "1");
    writeFile(d / "two", "2");
    // File two holds 2 but is listed with the digest of x, which makes it FAILED. The SHA3-256
    // digest for missing counts as SHA256 by its 64 digits, as no box is ticked, so the report
    // names a single algorithm.
    const std::string list = hex("SHA256", "1") + "  one\n" + hex("SHA256", "x") + "  two\n" +
                             "garbage line\n" + hex("SHA3-256", "1") + "  missing\n";
    writeFile(d / "SUMS", list);
    const std::string report = verifyChecksumFile((d / "SUMS").string(), {});
    // A pattern is needed only for the time; regex_match covers the whole report, so extra text
    // anywhere fails. This short list keeps its own order, with the malformed line after the
    // verdicts.
    const std::regex layout("one: OK\ntwo: FAILED\nmissing: MISSING\n"
                            "Line 3 is not a checksum line: garbage line\n1 malformed line\n"
                            "1 OK, 1 FAILED, 1 MISSING\nAlgorithm: SHA256\nTime taken: \\S+");
    EXPECT_TRUE(std::regex_match(report, layout)) << report;

    // The SHA-3 box picks SHA3-256 for 64 digits; names are escaped as the tools do.
    writeFile(d / "new\nline", "1");
    // The tagged line keeps MD5 despite the ticked box, and MD5 is reported first although the
    // list starts with SHA3-256.
    writeFile(d / "SUMS3", hex("SHA3-256", "1") + "  one\nMD5 (one) = " + hex("MD5", "1") + "\n\\" +
                               hex("SHA3-256", "1") + "  new\\nline\n");
    const std::string sha3 =
        verifyChecksumFile((d / "SUMS3").string(), std::vector{HashId::Sha3_256});
    EXPECT_TRUE(sha3.starts_with("one: OK\none: OK\n\\new\\nline: OK\n3 OK, 0 FAILED, 0 MISSING\n"
                                 "Algorithms: MD5, SHA3-256\n"))
        << sha3;

    // Only malformed lines, and a list that cannot be read.
    writeFile(d / "junk", "not a list\n");
    EXPECT_TRUE(verifyChecksumFile((d / "junk").string(), {})
                    .starts_with("No checksum lines in " + (d / "junk").string() +
                                 "\nLine 1 is not a checksum line: not a list\n1 malformed line\n"
                                 "0 OK, 0 FAILED, 0 MISSING\nTime taken: "));
    EXPECT_EQ(verifyChecksumFile((d / "nolist").string(), {}),
              (d / "nolist").string() + ": No such file or directory");
}

TEST_F(Verify, LongListsPutFailuresFirst) {
    // 100,000 lines over 50 files: every 1000th line names a missing file, every 999th has a
    // wrong digest and every 5000th is not a checksum line at all.
    const fs::path d = dir();
    std::vector<std::string> digests;
    for (int i = 0; i < 50; ++i) {
        writeFile(d / ("f" + std::to_string(i)), std::to_string(i));
        digests.push_back(hex("MD5", std::to_string(i)));
    }
    std::string list;
    std::size_t ok = 0, failed = 0, missing = 0, malformed = 0;
    for (int line = 1; line <= 100000; ++line) {
        const std::string name = "f" + std::to_string(line % 50);
        // 5000 has to be tested before 1000, because its multiples are multiples of 1000 too. Of
        // the 100000 lines, 20 are malformed, 100 - 20 = 80 missing and 100 failed (999 to 99900),
        // which leaves 99800 OK.
        if (line % 5000 == 0) {
            list += "?\n";
            ++malformed;
        } else if (line % 1000 == 0) {
            list += digests[0] + "  nothere" + std::to_string(line) + "\n";
            ++missing;
        } else if (line % 999 == 0) {
            list += std::string(32, 'a') + "  " + name + "\n";
            ++failed;
        } else {
            list += digests[line % 50] + "  " + name + "\n";
            ++ok;
        }
    }
    writeFile(d / "MD5SUMS", list);
    ChecksumProgress progress;
    const std::string report = verifyChecksumFile((d / "MD5SUMS").string(), {}, &progress);
    const auto lines = splitLines(report);
    // The four extra lines are the summary, the malformed count, the algorithm and the time.
    ASSERT_EQ(lines.size(), ok + failed + missing + malformed + 4);
    // The summary first, then the failures, then the rest.
    EXPECT_EQ(lines[0], std::to_string(ok) + " OK, " + std::to_string(failed) + " FAILED, " +
                            std::to_string(missing) + " MISSING");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const bool bad = lines[i].ends_with(": FAILED") || lines[i].ends_with(": MISSING");
        ASSERT_EQ(bad, i <= failed + missing) << i << " " << lines[i];
    }
    EXPECT_EQ(lines[lines.size() - 3], std::to_string(malformed) + " malformed lines");
    EXPECT_TRUE(progress.TotalKnown);
    EXPECT_EQ(progress.Done, progress.Total);
}

TEST_F(Verify, OneDigestForOneFile) {
    writeFile(dir() / "file.iso", "image");
    const std::string path = (dir() / "file.iso").string();
    struct Case {
        std::string expected;
        std::vector<HashId> ticked;
        std::string start; // of the report
    };
    // Only the last part of a pasted name is compared with the file's: /some/where/file.iso draws
    // no remark, other-name.iso does when the digest differs.
    const Case cases[] = {
        {hex("SHA256", "image"),
         {},
         "file.iso: OK\n1 OK, 0 FAILED, 0 MISSING\nAlgorithm: SHA256\n"},
        {"  " + asciiUpper(hex("SHA1", "image")) + "\n", {}, "file.iso: OK\n"},
        {hex("SHA3-256", "image"),
         {HashId::Sha3_256},
         "file.iso: OK\n1 OK, 0 FAILED, 0 "
         "MISSING\nAlgorithm: SHA3-256\n"},
        // SHA-2 is tried unless the SHA-3 box says otherwise.
        {hex("SHA3-256", "image"),
         {},
         "file.iso: FAILED\n0 OK, 1 FAILED, 0 MISSING\nAlgorithm: "
         "SHA256\n"},
        // A pasted checksum line counts for its digest, whatever name it gives.
        {hex("SHA512", "image") + "  other-name.iso", {}, "file.iso: OK\n"},
        // ... and names it when the digest does not match.
        {hex("SHA512", "other") + "  other-name.iso",
         {},
         "file.iso: FAILED (the pasted line is for other-name.iso)\n"},
        {hex("SHA512", "other") + "  /some/where/file.iso", {}, "file.iso: FAILED\n"},
        {"SHA384 (x) = " + hex("SHA384", "image"), {}, "file.iso: OK\n"},
        {"12345", {}, "Not a digest: "},
        {"not hex at all", {}, "Not a digest: "},
    };
    for (const Case& c : cases) {
        const std::string report = verifyDigest(path, c.expected, c.ticked);
        EXPECT_TRUE(report.starts_with(c.start)) << c.expected << "\n" << report;
    }
    // A missing file still gets a verdict and a summary, under its base name although the whole
    // path was passed.
    EXPECT_TRUE(verifyDigest((dir() / "nothing").string(), hex("MD5", ""), {})
                    .starts_with("nothing: MISSING\n0 OK, 0 FAILED, 1 MISSING\n"));
}

TEST_F(Verify, StopEndsAnEndlessFileAndShowsWhatWasChecked) {
    writeFile(dir() / "a", "1");
    fs::create_symlink("/dev/zero", dir() / "zero");
    // The second entry for a would pass too if it were reached, so a single "a: OK" in the report
    // shows that nothing after the stopped file was checked.
    writeFile(dir() / "SUMS",
              hex("MD5", "1") + "  a\n" + hex("MD5", "") + "  zero\n" + hex("MD5", "1") + "  a\n");
    std::stop_source source;
    std::thread stopper([&] {
        // Leaves time for a to be finished and the reading of zero to begin; a stop before that
        // would lose the first verdict.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    const std::string report =
        verifyChecksumFile((dir() / "SUMS").string(), {}, nullptr, source.get_token());
    // The thread uses source by reference and has to end before it goes out of scope; destroying
    // an unjoined std::thread would also terminate the program.
    stopper.join();
    // The file cut short gets no verdict and is in none of the counts, and Cancelled stands where
    // the time would be.
    EXPECT_EQ(report, "a: OK\n1 OK, 0 FAILED, 0 MISSING\nAlgorithm: MD5\nCancelled");
}
