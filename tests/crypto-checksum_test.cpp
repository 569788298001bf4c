#include "crypto-checksum.hpp"

#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"
#include "large-text.hpp"
#include "support/test-support.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ambertrove;
using testing_support::findByText;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

std::string hex(const char* algo, const std::string& bytes) { return *hashBytes(algo, bytes); }

const std::vector<std::string> kThree{"MD5", "SHA1", "SHA256"};

// The tests name algorithms by their display names, as the page's boxes show them.
std::vector<HashId> ids(const std::vector<std::string>& names) {
    std::vector<HashId> out;
    for (const std::string& name : names) {
        out.push_back(findHashAlgorithm(name)->Id);
    }
    return out;
}
std::string hashFile(int prefix, const std::string& path, const std::vector<std::string>& names,
                     ChecksumProgress* progress = nullptr) {
    return ambertrove::hashFile(prefix, path, ids(names), progress);
}
std::string hashDirectory(const std::string& root, const std::vector<std::string>& names) {
    return ambertrove::hashDirectory(root, ids(names));
}
std::string checksumResult(const std::string& path, bool isDirectory,
                           const std::vector<std::string>& names, std::stop_token stop = {}) {
    return ambertrove::checksumResult(path, isDirectory, ids(names), nullptr, std::move(stop));
}

// The block the page shows for content under several algorithms.
std::string block(const std::string& name, const std::string& content,
                  const std::vector<std::string>& algos) {
    std::string text = name + "\nSize\t" + std::to_string(content.size()) + " bytes\n";
    for (const std::string& a : algos) {
        text += a + "\t" + hex(a.c_str(), content) + "\n";
    }
    return text;
}

// Splits "<body>Time taken: <duration>" and checks the duration's form.
std::string withoutTime(const std::string& result) {
    static const QRegularExpression time("Time taken: (\\d+h)?(\\d+m)?[0-9.]+(ns|µs|ms|s)$");
    const auto m = time.match(QString::fromStdString(result));
    EXPECT_TRUE(m.hasMatch()) << result;
    return result.substr(0, result.size() - m.captured(0).toStdString().size());
}

class Checksum : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    fs::path dir() const { return fs::path(m_dir.path().toStdString()); }
    std::string str(const fs::path& p) const { return p.string(); }

    // B.txt, a/x, a.txt: a subdirectory sorts between its upper- and lower-case siblings.
    fs::path orderTree() {
        const fs::path root = dir() / "tree";
        writeFile(root / "a.txt", "a text");
        writeFile(root / "B.txt", "bee");
        writeFile(root / "a" / "x", "");
        return root;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Checksum, FileBlocks) {
    writeFile(dir() / "data.bin", "hello\n");
    writeFile(dir() / "empty", "");
    const std::string data = str(dir() / "data.bin");
    struct Case {
        int prefix;
        std::string path;
        std::vector<std::string> algos;
        std::string expected;
    };
    const Case cases[] = {
        {-1, data, {"SHA256"}, "data.bin\t" + hex("SHA256", "hello\n")},
        {-1, data, {"SHA3-512"}, "data.bin\t" + hex("SHA3-512", "hello\n")},
        {-1, data, kThree, block("data.bin", "hello\n", kThree)},
        {-1, str(dir() / "empty"), {"SHA1", "SHA3-256"}, block("empty", "", {"SHA1", "SHA3-256"})},
        // A cut from the front: the name keeps what the prefix length leaves.
        {static_cast<int>(str(dir()).size()), data, {"MD5"}, "/data.bin\t" + hex("MD5", "hello\n")},
        {1000, data, {"MD5"}, "\t" + hex("MD5", "hello\n")},
        // Open failures give the whole path as passed and the system's text, no line break.
        {-1, str(dir() / "missing"), kThree,
         str(dir() / "missing") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hashFile(c.prefix, c.path, c.algos), c.expected) << c.path;
    }
}

TEST_F(Checksum, LargeFileSharedByTwoThreadsGivesTheSerialDigests) {
    // Over four 8 MiB buffers, so the ring of buffers wraps, and not a whole number of them.
    std::string content(33 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    writeFile(dir() / "big", content);
    const std::vector<std::string> four{"MD5", "SHA1", "SHA224", "SHA256"};
    const std::string path = str(dir() / "big");
    ChecksumProgress progress;
    EXPECT_EQ(hashFile(-1, path, four, &progress), block("big", content, four));
    EXPECT_EQ(progress.Done, content.size());
    // One digest: the second thread only reads ahead.
    EXPECT_EQ(hashFile(-1, path, {"SHA1"}), "big\t" + hex("SHA1", content));
}

TEST_F(Checksum, DirectoryWalkOrderAndNames) {
    const fs::path root = orderTree();
    const std::string r = str(root);
    // Without a trailing separator every name starts with one; with it, none does.
    EXPECT_EQ(hashDirectory(r, {"SHA1"}), "/B.txt\t" + hex("SHA1", "bee") + "\n/a/x\t" +
                                              hex("SHA1", "") + "\n/a.txt\t" +
                                              hex("SHA1", "a text") + "\n");
    EXPECT_EQ(hashDirectory(r + "/", kThree), block("B.txt", "bee", kThree) + "\n" +
                                                  block("a/x", "", kThree) + "\n" +
                                                  block("a.txt", "a text", kThree) + "\n");
    // Roots that cleaning shortens name files relative to the root.
    const std::string relative = "B.txt\t" + hex("MD5", "bee") + "\na/x\t" + hex("MD5", "") +
                                 "\na.txt\t" + hex("MD5", "a text") + "\n";
    for (const std::string& messy : {r + "//", r + "/.", r + "/a/..", r + "/./a/../"}) {
        EXPECT_EQ(hashDirectory(messy, {"MD5"}), relative) << messy;
    }
    // An empty tree lists nothing.
    fs::create_directories(dir() / "empty");
    EXPECT_EQ(hashDirectory(str(dir() / "empty"), kThree), "");
}

TEST_F(Checksum, DirectoryResultTexts) {
    const fs::path root = orderTree();
    fs::create_directories(dir() / "empty");
    EXPECT_EQ(withoutTime(checksumResult(str(dir() / "empty"), true, kThree)), "");
    EXPECT_EQ(withoutTime(checksumResult(str(root), true, {"SHA256"})),
              hashDirectory(str(root), {"SHA256"}));
    // A file: its base name, and the time on the next line (an empty line before it when the
    // block already ends with a line break).
    EXPECT_EQ(withoutTime(checksumResult(str(root / "B.txt"), false, {"SHA224"})),
              "B.txt\t" + hex("SHA224", "bee") + "\n");
    EXPECT_EQ(withoutTime(checksumResult(str(root / "B.txt"), false, kThree)),
              block("B.txt", "bee", kThree) + "\n");
}

TEST_F(Checksum, UnopenableEntriesAreReportedAndTheWalkGoesOn) {
    const fs::path root = dir() / "t";
    writeFile(root / "a", "1");
    writeFile(root / "z", "2");
    // A link to nowhere cannot be opened, even by root.
    fs::create_symlink(dir() / "nowhere", root / "m-broken");
    // A link to a file stands for the file; a link to a directory is neither entered nor listed.
    fs::create_symlink(root / "a", root / "n-link");
    fs::create_directories(dir() / "elsewhere");
    writeFile(dir() / "elsewhere" / "inner", "x");
    fs::create_symlink(dir() / "elsewhere", root / "o-dirlink");
    // A named pipe without a writer reads as empty rather than stalling the run.
    ASSERT_EQ(::mkfifo(str(root / "p-fifo").c_str(), 0600), 0);

    EXPECT_EQ(hashDirectory(str(root), {"MD5"}),
              "/a\t" + hex("MD5", "1") + "\n" + str(root / "m-broken") +
                  ": No such file or directory\n/n-link\t" + hex("MD5", "1") + "\n/p-fifo\t" +
                  hex("MD5", "") + "\n/z\t" + hex("MD5", "2") + "\n");
}

TEST_F(Checksum, UnreadableFileAndDirectoryInTree) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root: permissions do not stop reading (the broken-link case "
                        "covers open failures)";
    }
    const fs::path root = dir() / "t";
    writeFile(root / "a", "1");
    writeFile(root / "locked", "secret");
    writeFile(root / "shut" / "inside", "x");
    writeFile(root / "z", "2");
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(root / "shut", fs::perms::none);
    const std::string listing = hashDirectory(str(root), {"SHA1"});
    fs::permissions(root / "shut", fs::perms::owner_all);
    EXPECT_EQ(listing, "/a\t" + hex("SHA1", "1") + "\n" + str(root / "locked") +
                           ": Permission denied\n/z\t" + hex("SHA1", "2") + "\n");
}

TEST_F(Checksum, PageLayoutAndDefaults) {
    Prefs prefs(testing_support::configDir() / "prefs.json");
    prefs.setString("checksumPath", "/srv/data");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(checksumScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* path = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), "/srv/data");
    EXPECT_NE(findByText<QPushButton>(page.get(), "Browse"), nullptr);
    EXPECT_NE(findByText<QPlainTextEdit>(page.get(), "Result will appear here"), nullptr);

    // Column by column: MD5 over SHA1, SHA224 over SHA256, ... and Start in the last column.
    const char* names[] = {"MD5",    "SHA1",     "SHA224",   "SHA256",   "SHA384",
                           "SHA512", "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512"};
    auto* start = findByText<QPushButton>(page.get(), "Start");
    ASSERT_NE(start, nullptr);
    auto* grid = qobject_cast<QGridLayout*>(start->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, column = 0, span = 0;
    for (int i = 0; i < 10; ++i) {
        auto* box = findByText<QCheckBox>(page.get(), names[i]);
        ASSERT_NE(box, nullptr) << names[i];
        EXPECT_EQ(box->isChecked(), i == 0 || i == 1 || i == 3) << names[i];
        grid->getItemPosition(grid->indexOf(box), &row, &column, &span, &span);
        EXPECT_EQ(row, i % 2);
        EXPECT_EQ(column, i / 2);
    }
    grid->getItemPosition(grid->indexOf(start), &row, &column, &span, &span);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 5);
    EXPECT_EQ(grid->itemAtPosition(0, 5), nullptr);
    // "Cancel" beside "Start", usable only while a run goes on.
    auto* cancel = findByText<QPushButton>(page.get(), "Cancel");
    ASSERT_NE(cancel, nullptr);
    grid->getItemPosition(grid->indexOf(cancel), &row, &column, &span, &span);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 6);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
}

TEST_F(Checksum, PageRunsInTheBackgroundAndReportsFailures) {
    Prefs prefs(testing_support::configDir() / "prefs.json");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(checksumScreen(app, nullptr));
    auto* path = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* start = findByText<QPushButton>(page.get(), "Start");
    auto* bar = page->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);

    path->setText(QString::fromStdString(str(dir() / "missing")));
    start->click();
    EXPECT_EQ(result->toPlainText().toStdString(),
              str(dir() / "missing") + ": No such file or directory");

    for (const char* name : {"MD5", "SHA1", "SHA256"}) {
        findByText<QCheckBox>(page.get(), name)->setChecked(false);
    }
    start->click();
    EXPECT_EQ(result->toPlainText(), "Please select at least one hashing algorithm");

    const fs::path root = orderTree();
    findByText<QCheckBox>(page.get(), "SHA384")->setChecked(true);
    path->setText(QString::fromStdString(str(root)));
    start->click();
    EXPECT_FALSE(start->isEnabled());
    // Changes after the start affect only the next run.
    findByText<QCheckBox>(page.get(), "SHA384")->setChecked(false);
    ASSERT_TRUE(testing_support::waitUntil([&] { return start->isEnabled(); }));
    EXPECT_EQ(withoutTime(result->toPlainText().toStdString()),
              hashDirectory(str(root), {"SHA384"}));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Checksum, StoppedRunShowsTheFinishedBlocksThenCancelled) {
    // The walk meets two small files, then a link to an endless device that only a stop ends.
    const fs::path root = dir() / "t";
    writeFile(root / "a", "1");
    writeFile(root / "b", "2");
    fs::create_symlink("/dev/zero", root / "c-zero");
    writeFile(root / "d", "never reached");
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        source.request_stop();
    });
    const auto begun = std::chrono::steady_clock::now();
    const std::string text = checksumResult(str(root), true, kThree, source.get_token());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_EQ(text, block("/a", "1", kThree) + "\n" + block("/b", "2", kThree) + "\nCancelled");

    // A single file stopped before its end shows no partial digest.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(checksumResult("/dev/zero", false, {"MD5"}, stopped.get_token()), "Cancelled");
    EXPECT_EQ(hashFile(-1, str(root / "a"), {"MD5"}), "a\t" + hex("MD5", "1"));
}

TEST_F(Checksum, CancelStopsALargeFileAndAnEndlessDeviceAndThePageStartsAgain) {
    // 1 GiB that takes no disk space: a sparse file.
    const std::string big = str(dir() / "sparse-1GiB");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    writeFile(dir() / "small", "abc");

    Prefs prefs(testing_support::configDir() / "prefs.json");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(checksumScreen(app, nullptr));
    auto* path = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* start = findByText<QPushButton>(page.get(), "Start");
    auto* cancel = findByText<QPushButton>(page.get(), "Cancel");
    auto* verify = findByText<QPushButton>(page.get(), "Verify");
    auto* expected = findByText<QLineEdit>(
        page.get(), "Expected digest to verify the file against (empty: the path is a checksum "
                    "file whose files are verified)");
    auto* bar = page->findChild<QProgressBar*>();
    ASSERT_TRUE(path && result && start && cancel && verify && expected && bar);

    for (const std::string& endless : {big, std::string("/dev/zero")}) {
        SCOPED_TRACE(endless);
        path->setText(QString::fromStdString(endless));
        start->click();
        EXPECT_FALSE(start->isEnabled());
        ASSERT_TRUE(cancel->isEnabled());
        QTest::qWait(200); // let it get well into the data
        ASSERT_FALSE(start->isEnabled())
            << "ended before Cancel: " << result->toPlainText().toStdString();
        cancel->click();
        EXPECT_FALSE(cancel->isEnabled());
        EXPECT_TRUE(testing_support::waitUntil([&] { return start->isEnabled(); },
                                               std::chrono::seconds(1)));
        EXPECT_EQ(result->toPlainText(), "Cancelled");
        EXPECT_FALSE(cancel->isEnabled());
        // The bar is reset, not left busy (an endless device) or part full.
        EXPECT_EQ(bar->maximum(), 1000);
        EXPECT_EQ(bar->value(), 0);
    }

    // A cancelled Verify that had shown some progress leaves the bar empty too.
    path->setText(QString::fromStdString(big));
    expected->setText(QString(64, QLatin1Char('0')));
    verify->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return bar->value() > 0 || verify->isEnabled(); },
                                           std::chrono::seconds(10)));
    ASSERT_FALSE(verify->isEnabled()) << "ended before Cancel";
    cancel->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return verify->isEnabled(); }));
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 0);
    expected->clear();

    // The page starts again and runs to the end.
    path->setText(QString::fromStdString(str(dir() / "small")));
    start->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return start->isEnabled(); }));
    EXPECT_EQ(withoutTime(result->toPlainText().toStdString()),
              block("small", "abc", kThree) + "\n");
}

TEST_F(Checksum, VerifyAPastedDigestOrAChecksumFile) {
    writeFile(dir() / "good", "good");
    writeFile(dir() / "bad", "bad");
    writeFile(dir() / "SHA256SUMS", hex("SHA256", "good") + "  good\n" + hex("SHA256", "good") +
                                        "  bad\n" + hex("SHA256", "x") + "  gone\n");
    Prefs prefs(testing_support::configDir() / "prefs.json");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(checksumScreen(app, nullptr));
    auto* path = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    auto* expected = findByText<QLineEdit>(
        page.get(), "Expected digest to verify the file against (empty: the path is a checksum "
                    "file whose files are verified)");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* start = findByText<QPushButton>(page.get(), "Start");
    auto* verify = findByText<QPushButton>(page.get(), "Verify");
    auto* cancel = findByText<QPushButton>(page.get(), "Cancel");
    auto* bar = page->findChild<QProgressBar*>();
    ASSERT_TRUE(path && expected && result && start && verify && cancel && bar);
    // Above "Cancel", beside "Start".
    auto* grid = qobject_cast<QGridLayout*>(start->parentWidget()->layout());
    int row = 0, column = 0, span = 0;
    grid->getItemPosition(grid->indexOf(verify), &row, &column, &span, &span);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 6);

    // A digest pasted with Ctrl+V (upper case, with a line break from the web page), then Enter.
    path->setText(QString::fromStdString(str(dir() / "good")));
    QGuiApplication::clipboard()->setText(QString::fromStdString(
        QString::fromStdString(hex("SHA1", "good")).toUpper().toStdString() + "\n"));
    expected->setFocus();
    QTest::keySequence(expected, QKeySequence::Paste);
    QTest::keyClick(expected, Qt::Key_Return);
    EXPECT_FALSE(verify->isEnabled());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(testing_support::waitUntil([&] { return verify->isEnabled(); }));
    EXPECT_TRUE(result->toPlainText().startsWith(
        "good: OK\n1 OK, 0 FAILED, 0 MISSING\nAlgorithm: SHA1\nTime taken: "))
        << result->toPlainText().toStdString();
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_EQ(bar->value(), bar->maximum());

    // Empty: the path names a checksum file, its names taken from its folder.
    expected->clear();
    path->setText(QString::fromStdString(str(dir() / "SHA256SUMS")));
    verify->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return verify->isEnabled(); }));
    EXPECT_TRUE(result->toPlainText().startsWith("good: OK\nbad: FAILED\ngone: MISSING\n1 OK, 1 "
                                                 "FAILED, 1 MISSING\nAlgorithm: SHA256\n"))
        << result->toPlainText().toStdString();

    // A directory cannot be verified; "Start" is as it was.
    path->setText(QString::fromStdString(str(dir())));
    verify->click();
    EXPECT_EQ(result->toPlainText().toStdString(),
              str(dir()) + ": a directory; verify a file, or a checksum file that lists files");
    path->setText(QString::fromStdString(str(dir() / "good")));
    start->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return start->isEnabled(); }));
    EXPECT_EQ(withoutTime(result->toPlainText().toStdString()),
              block("good", "good", kThree) + "\n");
}

namespace {

// sha256sum's list of names in dir, made by the real program.
std::string sha256sumList(const fs::path& dir, const QStringList& names) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(dir.string()));
    process.start("sha256sum", names);
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

} // namespace

TEST_F(Checksum, VerifyReportsWhatAUserNeedsFirstAndInWords) {
    Prefs prefs(testing_support::configDir() / "prefs.json");
    App app{nullptr, &prefs};
    std::unique_ptr<QWidget> page(checksumScreen(app, nullptr));
    auto* path = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    auto* expected = findByText<QLineEdit>(
        page.get(), "Expected digest to verify the file against (empty: the path is a checksum "
                    "file whose files are verified)");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* verify = findByText<QPushButton>(page.get(), "Verify");
    ASSERT_TRUE(path && expected && result && verify);
    // Types into the entries and presses Enter in the digest entry, as a user does.
    const auto run = [&](const std::string& file, const std::string& digest) {
        path->setText(QString::fromStdString(file));
        expected->clear();
        expected->setFocus();
        QTest::keyClicks(expected, QString::fromStdString(digest));
        QTest::keyClick(expected, Qt::Key_Return);
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return verify->isEnabled() && !entryTextPending(result); },
            std::chrono::seconds(10)));
        return result->toPlainText().toStdString();
    };

    EXPECT_EQ(run("", ""), "enter a file or a checksum list");

    // A long list opens with its summary, then its failures.
    QStringList names;
    for (int i = 0; i < 30; ++i) {
        const QString name = QString("file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        writeFile(dir() / name.toStdString(), "content " + std::to_string(i));
        names << name;
    }
    const std::string list = sha256sumList(dir(), names);
    writeFile(dir() / "SHA256SUMS", list);
    writeFile(dir() / "file07.txt", "changed");
    fs::remove(dir() / "file21.txt");
    const std::string longReport = run(str(dir() / "SHA256SUMS"), "");
    EXPECT_TRUE(longReport.starts_with("28 OK, 1 FAILED, 1 MISSING\nfile07.txt: FAILED\n"
                                       "file21.txt: MISSING\nfile00.txt: OK\n"))
        << longReport;

    // A list saved with a byte order mark, and a name with a backslash printed as it is.
    writeFile(dir() / "back\\slash.txt", "b");
    writeFile(dir() / "BOM.sums", "\xEF\xBB\xBF" + sha256sumList(dir(), {"back\\slash.txt"}));
    EXPECT_TRUE(run(str(dir() / "BOM.sums"), "").starts_with("back\\slash.txt: OK\n1 OK, 0 FAILED"))
        << result->toPlainText().toStdString();

    // A pasted line for another file says which file it was for.
    const std::string otherLine = sha256sumList(dir(), {"file00.txt"});
    EXPECT_TRUE(run(str(dir() / "file01.txt"), otherLine.substr(0, otherLine.size() - 1))
                    .starts_with("file01.txt: FAILED (the pasted line is for file00.txt)\n"))
        << result->toPlainText().toStdString();

    // A binary file is not a list; a text file of junk shows its first 20 lines and the count.
    std::string binary(4096, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i) {
        binary[i] = static_cast<char>((i * 7919) % 251);
    }
    writeFile(dir() / "image.bin", binary);
    EXPECT_EQ(run(str(dir() / "image.bin"), ""),
              str(dir() / "image.bin") + ": not a checksum list\n");
    std::string junk;
    for (int i = 1; i <= 45; ++i) {
        junk += "junk line " + std::to_string(i) + "\n";
    }
    writeFile(dir() / "junk.txt", junk);
    const std::string junkReport = run(str(dir() / "junk.txt"), "");
    EXPECT_NE(junkReport.find("Line 20 is not a checksum line: junk line 20\n45 malformed lines\n"),
              std::string::npos)
        << junkReport;
    EXPECT_EQ(junkReport.find("junk line 21"), std::string::npos) << junkReport;
}
