// The command forms run as users run them: the real executable in pipes, without a display,
// compared with what the tool's page shows for the same input.
#include "cli-commands.hpp"

#include "main-app.hpp"
#include "num-base.hpp"
#include "num-percentile.hpp"
#include "num-time.hpp"
#include "num-unit.hpp"
#include "prefs.hpp"
#include "support/dns-peers.hpp"
#include "support/net-peers.hpp"
#include "support/test-support.hpp"
#include "support/whois-peer.hpp"

#include "crypto-cert.hpp"
#include "crypto-checksum.hpp"
#include "crypto-hash-text.hpp"
#include "misc-sqlite.hpp"
#include "net-dns-client.hpp"
#include "net-http-client.hpp"
#include "net-ip-info-query.hpp"
#include "net-ip-info.hpp"
#include "net-whois-query.hpp"
#include "net-whois.hpp"
#include "num-calc.hpp"
#include "text-base64.hpp"
#include "text-json.hpp"
#include "text-lorem.hpp"
#include "text-sort.hpp"
#include "text-url.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace ambertrove;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// What one finished run left behind. The status stays at -1 when cli() could not start the program
// or shell() ran out of time, so such a run cannot pass for a real exit status in a comparison.
struct CliRun {
    int status = -1; // the exit status; 128 + N when signal N ended it
    std::string out;
    std::string err;
};

// The environment of a machine without a display.
QProcessEnvironment headlessEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well as the two display variables, so that a platform plugin chosen
    // for the test process is not inherited by the command under test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    return env;
}

// Runs the program once from start to end: start, feed the whole input, close the input, wait,
// then collect both output streams. Callers get the result as values and have no process left to
// clean up.
CliRun cli(const QStringList& args, const std::string& input = {},
           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment());
    process.start(QString::fromStdString(ambertrovePath()), args);
    CliRun run;
    if (!process.waitForStarted(10000)) {
        return run;
    }
    process.write(input.data(), static_cast<qint64>(input.size()));
    // Gives the command its end of file. Without it, a command reading standard input would wait
    // until the limit, even when the input is empty.
    process.closeWriteChannel();
    // A command that outlives the limit is killed and the function carries on, so the caller still
    // gets the output written so far, along with a status that is not a normal exit's.
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished();
    }
    // An end other than a normal exit is reported as 137, which is 128 + 9.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + SIGKILL;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// A shell pipeline, run by bash with pipefail off (the shell's usual status: the last's).
CliRun shell(const std::string& script) {
    QProcess process;
    QProcessEnvironment env = headlessEnvironment();
    // Scripts call the program as "$AT", in quotes, so its path may contain spaces.
    env.insert("AT", QString::fromStdString(ambertrovePath()));
    process.setProcessEnvironment(env);
    process.start("bash", {"-c", QString::fromStdString(script)});
    CliRun run;
    // On a timeout the outputs are left empty and the status at -1; unlike cli(), nothing written
    // before the kill is returned.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// A page built the way the shell builds it, with this test's preferences.
struct Page {
    // The order of these members matters. App receives a pointer to prefs, so prefs comes first;
    // destruction runs backwards, so the widgets go before the App they were built with, and the
    // App before the preferences.
    Prefs prefs{Prefs::defaultPath(kAppId)};
    App app{qApp, &prefs};
    std::unique_ptr<QWidget> root;

    // The page is built without a main window, so a builder used here has to accept a null one.
    explicit Page(QWidget* (*builder)(App&, QMainWindow*)) : root(builder(app, nullptr)) {}
    template <typename T> T* find(const QString& text) {
        T* w = findByText<T>(root.get(), text);
        // The message names the text searched for, because one test often looks up several widgets
        // in a row.
        EXPECT_NE(w, nullptr) << text.toStdString();
        return w;
    }
};

// The text of an output entry once it has settled (large results are laid out later).
std::string settled(QPlainTextEdit* entry, const std::function<bool()>& ready = {}) {
    // Without a condition the wait is over at once and only the pause below applies. The result of
    // the wait is not checked here: if the condition is not met in time, the caller compares
    // whatever text is there and fails on that.
    waitUntil([&] { return ready ? ready() : true; }, std::chrono::seconds(10));
    // qWait keeps the event loop running, so layout work queued by the page can finish before the
    // text is read.
    QTest::qWait(50);
    return entry->toPlainText().toStdString();
}

void typeInto(QPlainTextEdit* entry, const std::string& text) {
    entry->setPlainText(QString::fromStdString(text));
}

// A page's text as a command prints it: with a final line end.
std::string printed(const std::string& text) {
    // Adds a line end only where one is needed: "a" becomes "a\n", while "a\n" and the empty text
    // stay as they are.
    return text.empty() || text.ends_with('\n') ? text : text + "\n";
}

// Renders rows in the form the commands print: {"Size", "7"} becomes "Size: 7" and a line feed.
std::string lines(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string out;
    for (const auto& [label, value] : rows) {
        out += label + ": " + value + "\n";
    }
    return out;
}

// ---- The command's output against the page's, tool by tool --------------------------------

struct PageCase {
    // Also serves as the test's name in googletest, which accepts only letters, digits and
    // underscores there.
    std::string name;
    QStringList args;
    std::string input;                 // standard input
    // A function instead of a finished text, so the widgets are created when the test runs and not
    // while the list of cases is being built.
    std::function<std::string()> page; // what the page shows, as the command prints it
};

// The page formats in place: the editor that takes the input is also the one read afterwards. The
// line feed added at the end stands for the one the command prints after its result.
std::string jsonPage(const std::string& text, const QString& button) {
    Page p(jsonScreen);
    auto* editor = p.root->findChild<QPlainTextEdit*>();
    typeInto(editor, text);
    p.find<QPushButton>(button)->click();
    return settled(editor) + "\n";
}

// Ticks the boxes by their labels before sorting, and reads the result from the same entry that
// took the input, since this page also works in place.
std::string sortPage(const std::string& text, const std::vector<QString>& boxes) {
    Page p(sortScreen);
    auto* entry = p.find<QPlainTextEdit>("Enter text to sort");
    typeInto(entry, text);
    for (const QString& box : boxes) {
        p.find<QCheckBox>(box)->setChecked(true);
    }
    QPushButton* sort = p.find<QPushButton>("  Sort  ");
    sort->click();
    // The button being usable again is taken as the sign that the sort has finished. The entry is
    // never empty here, so its text alone could not tell.
    return settled(entry, [sort] { return sort->isEnabled(); }) + "\n";
}

std::string base64Page(const std::string& text, bool decode) {
    Page p(base64Screen);
    // The direction is chosen before the text is typed, so the first output the page produces is
    // already the wanted one. There is no button to press; the output follows the input.
    if (decode) {
        p.find<QRadioButton>("Decode")->setChecked(true);
    }
    typeInto(p.find<QPlainTextEdit>("Enter text to encode/decode"), text);
    auto* output = p.find<QPlainTextEdit>("Output will appear here");
    waitUntil([&] { return !output->toPlainText().isEmpty(); });
    // Encoded text is compared with a final line feed added, decoded text without one, because
    // decoding has to give back the bytes as they were.
    return settled(output) + (decode ? "" : "\n");
}

// The button's label selects the operation, so one helper serves escaping for queries, escaping
// for paths, and unescaping.
std::string urlPage(const std::string& text, const QString& button) {
    Page p(urlScreen);
    typeInto(p.find<QPlainTextEdit>("Enter text to encode/decode"), text);
    p.find<QPushButton>(button)->click();
    auto* output = p.find<QPlainTextEdit>("Output will appear here");
    waitUntil([&] { return !output->toPlainText().isEmpty(); });
    return settled(output) + "\n";
}

std::string hashPage(const std::string& text) {
    Page p(hashScreen);
    typeInto(p.find<QPlainTextEdit>("Enter text to hash"), text);
    // The size and the six digests, in read-only boxes that wrap a long digest.
    const auto fields = p.root->findChildren<QPlainTextEdit*>("hashResult");
    EXPECT_EQ(fields.size(), 7);
    // The expectation above records a wrong number of boxes but does not stop the helper;
    // returning here keeps the indexed reads below within range.
    if (fields.size() != 7) {
        return {};
    }
    // The size box counts bytes, not characters: "héllo" with its line feed has 6 characters but 7
    // bytes, as é takes two. Its reaching that number shows that the page has taken in the new
    // text.
    waitUntil([&] { return fields.at(0)->toPlainText() == QString::number(text.size()); });
    // The page's six digests under the set's names, in the set's order.
    const std::vector<std::pair<std::string, int>> shown = {
        {"MD5", 1}, {"SHA1", 2}, {"SHA256", 3}, {"SHA512", 4}, {"SHA3-256", 5}, {"SHA3-512", 6}};
    // The rows follow the order in which the command prints them, because the test compares the
    // joined text and not one line at a time.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Size", fields.at(0)->toPlainText().toStdString()}};
    for (const auto& [name, index] : shown) {
        rows.emplace_back(name, fields.at(index)->toPlainText().toStdString());
    }
    return lines(rows);
}

// The command and the page generate their texts separately, so the comparison holds only as long
// as the same length gives the same text.
std::string loremPage(const std::string& length) {
    Page p(loremScreen);
    auto* entry = p.find<QLineEdit>("Length (chars)");
    entry->setText(QString::fromStdString(length));
    p.find<QPushButton>("Generate")->click();
    return settled(p.find<QPlainTextEdit>("Generated text will appear here")) + "\n";
}

std::string calcPage(const std::string& worksheet) {
    Page p(calcScreen);
    auto* input = p.find<QPlainTextEdit>("Enter expression to evaluate");
    typeInto(input, worksheet);
    QPlainTextEdit* output = nullptr;
    // The output box is not looked up by a label but taken as the plain-text box that is not the
    // input. If the page gained another such box, the last one found would be used.
    for (QPlainTextEdit* entry : p.root->findChildren<QPlainTextEdit*>()) {
        if (entry != input) {
            output = entry;
        }
    }
    // An empty output means that the worksheet has not been evaluated yet, so a worksheet used
    // here must produce some text.
    waitUntil([&] { return output->toPlainText().toStdString() != ""; });
    // printed() is used because the page's text may or may not end with a line feed already.
    return printed(settled(output));
}

// The rows of a page of labelled single-line fields, after typing text into field index.
std::string fieldsPage(QWidget* (*builder)(App&, QMainWindow*), int index, const std::string& text,
                       const std::vector<std::string>& labels, bool enter) {
    // Fields are addressed by their position among the page's line edits, and label i is paired
    // with field i. Adding or moving a field on the page therefore means changing the index or the
    // labels passed in.
    Page p(builder);
    const auto fields = p.root->findChildren<QLineEdit*>();
    fields.at(index)->setText(QString::fromStdString(text));
    // For pages that convert only when Return is pressed; the others react to the change of text
    // alone.
    if (enter) {
        QTest::keyClick(fields.at(index), Qt::Key_Return);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        rows.emplace_back(labels[i], fields.at(static_cast<int>(i))->text().toStdString());
    }
    return lines(rows);
}

std::string percentilePage(const std::string& numbers, const std::string& chosen) {
    Page p(percentileScreen);
    const auto fields = p.root->findChildren<QLineEdit*>();
    // Field 9 is where the chosen percentile is typed. It is filled before the numbers, so that
    // the calculation they start already uses it, and it is read back below as one of the rows.
    fields.at(9)->setText(QString::fromStdString(chosen));
    typeInto(p.root->findChild<QPlainTextEdit*>(), numbers);
    // Field 0 leaving both the empty text and "0" shows that the numbers have been counted in, so
    // the list passed in must contain at least one valid number.
    waitUntil([&] { return fields.at(0)->text() != "0" && !fields.at(0)->text().isEmpty(); });
    std::vector<std::pair<std::string, std::string>> rows;
    // The eleven fields appear in the same order as resultLabels, the typed percentile included.
    for (int i = 0; i < 11; ++i) {
        rows.emplace_back(resultLabels[i], fields.at(i)->text().toStdString());
    }
    return lines(rows);
}

// Each entry pairs a command line and its input with a function that drives the page in the same
// way. The lambdas copy the shared texts with [=], because they run long after this function has
// returned.
std::vector<PageCase> pageCases() {
    // Holds unsorted keys, a number with a trailing zero, nesting, and a character that some JSON
    // writers escape, which are the places where two formatters tend to differ.
    const std::string json = R"({"b": [1, 2.50, {"z": null, "a": true}], "a": "x<y"})";
    // Has words that differ only in case, an entry with a leading space, and a final line feed, so
    // each sort option changes the result.
    const std::string list = "pear\nApple\nbanana\napple\n pear\nBanana\n";
    // The line that is not a number has to be skipped. The PercentileArguments case relies on
    // this: it passes only the five numbers to the command, yet compares with the page given this
    // whole text.
    const std::string numbers = "5\n1\n4\nnot a number\n2\n3\n";
    return {
        {"JsonIndented", {"json"}, json, [=] { return jsonPage(json, "Format Indented"); }},
        {"JsonCompact",
         {"json", "--compact"},
         json,
         [=] { return jsonPage(json, "Format Compact"); }},
        {"SortPlain",
         {"sort"},
         list,
         [=] { return sortPage(list.substr(0, list.size() - 1), {}); }},
        {"SortUniqueIgnoreCaseReverse",
         {"sort", "--unique", "--ignore-case", "--reverse"},
         list,
         [=] {
             // The page gets the list without its final line feed. The command takes that line
             // feed as the end of the last line, while in the page it would start another, empty
             // line to sort.
             return sortPage(list.substr(0, list.size() - 1),
                             {"Remove Duplicates", "Ignore Case", "Invert Sort"});
         }},
        {"SortStripShortLetters",
         {"sort", "-su"},
         list,
         [=] {
             // The command side writes these two options as the bundled short form -su.
             return sortPage(list.substr(0, list.size() - 1),
                             {"Strip Whitespace", "Remove Duplicates"});
         }},
        {"Base64Encode",
         {"base64"},
         std::string(100, 'x') + "é\n",
         [] { return base64Page(std::string(100, 'x') + "é\n", false); }},
        {"Base64Decode",
         {"base64", "--decode"},
         "aGVsbG8g\nd29ybGQ\n",
         [] { return base64Page("aGVsbG8g\nd29ybGQ\n", true); }},
        {"UrlQueryEscapeArgument",
         {"url", "a b&c/é"},
         "",
         [] { return urlPage("a b&c/é", "Query Escape"); }},
        {"UrlPathEscapeStdin",
         {"url", "--path"},
         "a b&c/é\n",
         [] { return urlPage("a b&c/é", "Path Escape"); }},
        {"UrlQueryUnescape",
         {"url", "-d", "a+b%26c"},
         "",
         [] { return urlPage("a+b%26c", "Query Unescape"); }},
        {"Hash",
         {"hash"},
         "héllo\n",
         [] {
             // The page's six, among the command's ten.
             return hashPage("héllo\n");
         }},
        {"Lorem", {"lorem", "-n", "500"}, "", [] { return loremPage("500"); }},
        {"Calc",
         {"calc", "x = 3\ny = x * 2 + 1\nsqrt(y) + pi"},
         "",
         [] { return calcPage("x = 3\ny = x * 2 + 1\nsqrt(y) + pi"); }},
        {"CalcStdin", {"calc"}, "2^10\n1/0\n", [] { return calcPage("2^10\n1/0"); }},
        {"Base",
         {"base", "0xff"},
         "",
         [] {
             // On the command line the 0x prefix tells the base; on the page the field typed into
             // does, hence the bare "ff" in field 3. The row for words comes after those of the
             // table and is added by hand.
             std::vector<std::string> labels;
             for (const BaseField& f : baseFields) {
                 labels.emplace_back(f.Label);
             }
             labels.emplace_back("Words");
             return fieldsPage(baseScreen, 3, "ff", labels, false);
         }},
        {"Unit",
         {"unit", "1.5", "GiB"},
         "",
         [] {
             std::vector<std::string> labels;
             for (const DataUnit& u : dataUnits) {
                 std::string l = u.Label;
                 // The table's labels carry a colon and padding for the page. They are cut here
                 // because lines() adds its own ": ", which would otherwise appear twice.
                 while (l.ends_with(' ') || l.ends_with(':')) {
                     l.pop_back();
                 }
                 labels.push_back(l);
             }
             // Field 6 has to be the one for GiB, the unit named on the command line. This page
             // converts on Return, so the last argument is true.
             return fieldsPage(unitScreen, 6, "1.5", labels, true);
         }},
        {"Percentile",
         {"percentile", "-p", "90"},
         numbers,
         [=] { return percentilePage(numbers, "90"); }},
        {"PercentileArguments",
         {"percentile", "--", "5", "1", "4", "2", "3"},
         "",
         [=] { return percentilePage(numbers, "50"); }},
    };
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class CommandMatchesPage : public testing::TestWithParam<PageCase> {};

// The command runs first and must succeed in silence; only then is the page built and driven. The
// two are compared as whole texts, so a difference in spacing or in a line end counts.
TEST_P(CommandMatchesPage, PrintsWhatThePageShows) {
    const PageCase& c = GetParam();
    const CliRun run = cli(c.args, c.input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string expected = c.page();
    std::string got = run.out;
    if (c.name == "Hash") {
        // The command names all ten; keep the page's six.
        std::string kept;
        for (const std::string& line : splitLines(got)) {
            // The colon belongs to each prefix so that a whole name has to match and not just its
            // beginning. Lines are kept in the order the command printed them.
            for (const char* name :
                 {"Size:", "MD5:", "SHA1:", "SHA256:", "SHA512:", "SHA3-256:", "SHA3-512:"}) {
                if (line.starts_with(name)) {
                    kept += line + "\n";
                }
            }
        }
        got = kept;
    }
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Tools, CommandMatchesPage, testing::ValuesIn(pageCases()),
                         [](const testing::TestParamInfo<PageCase>& info) {
                             // The case's own name replaces the default running number, so a
                             // single case can be picked with a test filter.
                             return info.param.name;
                         });

TEST(CommandMatchesPage, TimeGivesThePageOutputsForTheSameInstant) {
    const CliRun run = cli({"time", "--form", "rfc3339", "2024-01-01T10:00:00+05:00"});
    ASSERT_EQ(run.status, 0) << run.err;
    Page p(timeScreen);
    const auto fields = p.root->findChildren<QLineEdit*>();
    auto* form = p.root->findChild<QComboBox*>();
    // Index 1 must select the form that --form rfc3339 names on the command line.
    form->setCurrentIndex(1);
    fields.at(0)->setText("2024-01-01T10:00:00+05:00");
    const auto got = splitLines(run.out);
    // Four absolute forms and the relative one. The assertion also protects the indexed reads
    // below.
    ASSERT_EQ(got.size(), 5u) << run.out;
    // The relative wording moves with the clock; the four absolute forms are exact.
    for (int i = 0; i < 4; ++i) {
        // Field 0 holds the input, so output i is found in field i + 1.
        EXPECT_EQ(got[static_cast<std::size_t>(i)],
                  std::string(timeOutputLabels[i]) + ": " + fields.at(i + 1)->text().toStdString());
    }
    EXPECT_TRUE(got[4].starts_with("Relative time: ")) << got[4];
}

TEST(CommandMatchesPage, FileReportsOfChecksumSqliteAndCert) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    writeFile(root / "tree" / "a.txt", "alpha\n");
    // A binary file one level down makes the command walk into a subdirectory and hash bytes that
    // are not text.
    writeFile(root / "tree" / "sub" / "b.bin", std::string(5000, '\0'));

    // Checksum: the page's report but for the time taken.
    const auto withoutTime = [](const std::string& text) {
        // Only the figure is replaced and the label stays, so a report that lacked the line would
        // still differ.
        return std::regex_replace(text, std::regex("Time taken: [^\n]*"), "Time taken: -");
    };
    // The options come in the opposite order to the algorithms in the direct call below, so a
    // match also shows that the report does not follow the order of the options.
    const CliRun sums = cli({"checksum", "-a", "SHA256", "-a", "MD5",
                             QString::fromStdString((root / "tree").string())});
    ASSERT_EQ(sums.status, 0) << sums.err;
    EXPECT_EQ(withoutTime(sums.out),
              withoutTime(printed(
                  checksumEach({(root / "tree").string()}, {HashId::Md5, HashId::Sha256}))));
    {
        Page p(checksumScreen);
        p.find<QLineEdit>("Enter file or directory path to checksum")
            ->setText(QString::fromStdString((root / "tree").string()));
        for (const char* name : {"MD5", "SHA1", "SHA256"}) {
            // Each box is set explicitly, ticked or cleared, so the outcome does not rest on what
            // the page ticks by default: MD5 and SHA256 end up on, SHA1 off.
            p.find<QCheckBox>(name)->setChecked(std::string(name) != "SHA1");
        }
        p.find<QPushButton>("Start")->click();
        auto* result = p.find<QPlainTextEdit>("Result will appear here");
        // The line with the time taken serves as the sign that the report is complete.
        ASSERT_TRUE(waitUntil([&] { return result->toPlainText().contains("Time taken"); },
                              std::chrono::seconds(30)));
        EXPECT_EQ(withoutTime(sums.out), withoutTime(printed(result->toPlainText().toStdString())));
    }

    // SQLite: made by sqlite3, the page's "Parse" against the command.
    const fs::path db = root / "app.db";
    const ProcessResult made =
        runCommand("sqlite3", {QString::fromStdString(db.string()),
                               "CREATE TABLE t(x); INSERT INTO t VALUES(1);"});
    // If the sqlite3 tool is absent or fails, the test stops here with its message instead of
    // blaming the command.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CliRun sqlite = cli({"sqlite", QString::fromStdString(db.string())});
    ASSERT_EQ(sqlite.status, 0) << sqlite.err;
    {
        Page p(sqliteScreen);
        p.find<QLineEdit>("Enter SQLite database path")
            ->setText(QString::fromStdString(db.string()));
        p.find<QPushButton>("Parse")->click();
        // The result is read straight after the click, with no wait, which requires the page to
        // parse before the click returns.
        EXPECT_EQ(
            sqlite.out,
            printed(
                p.find<QPlainTextEdit>("Result will appear here")->toPlainText().toStdString()));
    }

    // Certificate: made by openssl, decoded with the details as the page's "Decode" does.
    const fs::path key = root / "key.pem";
    const fs::path cert = root / "cert.pem";
    const ProcessResult issued =
        runCommand("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=cli.test",
                               "-days", "45", "-keyout", QString::fromStdString(key.string()),
                               "-out", QString::fromStdString(cert.string())});
    ASSERT_EQ(issued.exitCode, 0) << issued.err;
    const CliRun decoded = cli({"cert", QString::fromStdString(cert.string())});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    // Here the expected text comes from the decoder called directly with the current time, not
    // from a page.
    EXPECT_EQ(decoded.out, printed(decodeCertificateBundle(readFile(cert), std::time(nullptr))));
    EXPECT_NE(decoded.out.find("cli.test"), std::string::npos);
    // The same certificate on standard input has to give the same text as the one read from a
    // path.
    const CliRun piped = cli({"cert"}, readFile(cert));
    EXPECT_EQ(piped.out, decoded.out);
}

// The lookups' reports differ from run to run only in the message ID and the times.
std::string withoutRunFigures(const std::string& text) {
    // Each replacement keeps the label and drops only the figure, so a missing line still shows up
    // as a difference. For instance, "Connect: 0.42 ms" becomes "Connect: -" through the captured
    // name.
    std::string out = std::regex_replace(text, std::regex("id: [0-9]+"), "id: -");
    out = std::regex_replace(out, std::regex("Query time: [0-9]+ msec"), "Query time: -");
    return std::regex_replace(out, std::regex("(DNS|Connect|TLS|FirstByte|Total): [0-9.]+ ms"),
                              "$1: -");
}

// What a lookup page shows once its button is usable again.
std::string lookupPage(QWidget* (*builder)(App&, QMainWindow*), const QString& entryText,
                       const std::string& typed, const std::function<void(Page&)>& choose = {}) {
    // Fills the entry, lets the caller set further choices on the page, and presses Send only
    // after that, so the request goes out with those choices in place.
    Page p(builder);
    p.find<QLineEdit>(entryText)->setText(QString::fromStdString(typed));
    if (choose) {
        choose(p);
    }
    auto* send = p.find<QPushButton>("Send");
    send->click();
    auto* log = p.find<QPlainTextEdit>("Log will appear here");
    // Both conditions are needed: an enabled button alone could be seen before the lookup has
    // begun, and a first line in the log could be seen before it has ended.
    waitUntil([&] { return send->isEnabled() && !log->toPlainText().isEmpty(); },
              std::chrono::seconds(10));
    return printed(log->toPlainText().toStdString());
}

TEST(CommandMatchesPage, DnsLookupAgainstALocalServer) {
    DnsmasqPeer dns;
    // Stops the test if the local name server did not come up; the lookups after it would only
    // fail for that reason.
    ASSERT_TRUE(dns.ready());
    // The record type is given in lower case, while the page is set to "A", so the command has to
    // accept either.
    const CliRun run = cli({"dns-client", "--server", QString::fromStdString(dns.address()),
                            "--protocol", "UDP", "www.example.test", "a"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page =
        lookupPage(dnscScreen, "Enter domain", "www.example.test", [&](Page& p) {
            p.find<QLineEdit>("Enter server")->setText(QString::fromStdString(dns.address()));
            // The two selectors are taken by position: the protocol first, the record type second.
            const auto selects = p.root->findChildren<QComboBox*>();
            selects.at(0)->setCurrentText("UDP");
            selects.at(1)->setCurrentText("A");
        });
    EXPECT_EQ(withoutRunFigures(run.out), withoutRunFigures(page));
    EXPECT_NE(run.out.find("192.0.2.10"), std::string::npos) << run.out;

    // The records with their fields.
    const CliRun records = cli({"dns-client", "--server", QString::fromStdString(dns.address()),
                                "--json", "www.example.test", "AAAA"});
    ASSERT_EQ(records.status, 0) << records.err;
    // Parsing throws when the output is not valid JSON, which googletest reports as a failure. The
    // answer below is a reference into doc, so doc must outlive its use.
    const boost::json::value doc = boost::json::parse(records.out);
    const auto& answer = doc.at("lookups").at(0).at("answer").at(0);
    EXPECT_EQ(doc.at("lookups").at(0).at("status"), "NOERROR");
    // The name comes back fully qualified, with a final dot that the command line did not have.
    EXPECT_EQ(answer.at("name"), "www.example.test.");
    EXPECT_EQ(answer.at("type"), "AAAA");
    EXPECT_EQ(answer.at("data"), "2001:db8::10");

    // Every type, the page's "(ALL)", over TCP, the page's default.
    const CliRun all =
        cli({"dns-client", "-s", QString::fromStdString(dns.address()), "example.test"});
    ASSERT_EQ(all.status, 0) << all.err;
    // With no type given, one heading for TXT among the results is enough to show that more than
    // address records were asked for.
    EXPECT_NE(all.out.find("----- Type: TXT -----"), std::string::npos) << all.out;

    // Nobody answers: the exchange's error and status 1.
    const CliRun silent =
        cli({"dns-client", "-s", QString("127.0.0.1:%1").arg(freePort()), "www.example.test", "A"});
    // A port that freePort() found unused has no listener, so the exchange is refused at once and
    // the test need not wait for a timeout.
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "");
    EXPECT_NE(silent.err.find("connection refused"), std::string::npos) << silent.err;
}

TEST(CommandMatchesPage, HttpClientReportAndItsRequestOptions) {
    // The peer answers with the same body each time, so the request from the command and the later
    // one from the page can be compared.
    TcpPeer web("127.0.0.1", [](int fd) { serveHttp(fd, "hello from the peer"); });
    const QString url = QString("127.0.0.1:%1/index.txt").arg(web.port());
    const CliRun run = cli({"http-client", url});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutRunFigures(run.out),
              withoutRunFigures(lookupPage(httpClientScreen, "Enter URL", url.toStdString())));
    EXPECT_NE(run.out.find("hello from the peer"), std::string::npos);

    const CliRun fields = cli({"http-client", "--json", url});
    ASSERT_EQ(fields.status, 0) << fields.err;
    const boost::json::value doc = boost::json::parse(fields.out);
    EXPECT_EQ(doc.at("statusCode"), 200);
    // Counts the bytes of the body, 19 here.
    EXPECT_EQ(doc.at("bodyLength"), std::string("hello from the peer").size());
    EXPECT_EQ(doc.at("headers").at(0).at("name"), "Content-Type");
    // The timing is checked for its type alone, since its value changes with each run; it has to
    // be a whole number and not a formatted text.
    EXPECT_TRUE(doc.at("timing").at("totalMicros").is_int64());

    // A method, a header and a body, as the peer receives them.
    std::mutex mutex;
    // The handler below writes this and the test reads it at the end, both under the mutex. Both
    // objects are declared before the peer, so they still exist while the peer is being shut down.
    std::string received;
    TcpPeer echo("127.0.0.1", [&](int fd) {
        std::string request;
        char buffer[4096];
        // TCP may deliver the request in several pieces, so reading goes on until the body has
        // been seen. It also ends when the connection closes or fails, which leaves a shorter text
        // for the checks at the end to report.
        while (request.find("hello body") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex);
            received = request;
        }
        // The stated length of zero tells the client that the reply is complete, so it does not
        // have to wait for the connection to close.
        const std::string reply = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    const CliRun put = cli({"http-client", "-X", "PUT", "-H", "X-Trace: 42", "-d", "hello body",
                            QString("http://127.0.0.1:%1/items/7").arg(echo.port())});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("Status: 201 Created"), std::string::npos) << put.out;
    EXPECT_NE(put.out.find("  Method: PUT\n"), std::string::npos) << put.out;
    EXPECT_NE(put.out.find("  Header: map[X-Trace:[42]]\n"), std::string::npos) << put.out;
    // Taken before the checks and held to the end of the test, as they read what the peer's
    // handler wrote.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(received.starts_with("PUT /items/7 HTTP/1.1\r\n")) << received;
    EXPECT_NE(received.find("X-Trace: 42\r\n"), std::string::npos) << received;
    // The blank line ends the headers, and the body must follow it unchanged with nothing after
    // it.
    EXPECT_TRUE(received.ends_with("\r\n\r\nhello body")) << received;
}

TEST(CommandMatchesPage, WhoisAndIpInfoAskTheServicesOfThePreferences) {
    WhoisPeer iana;
    WhoisPeer registry;
    // The first peer knows only the top-level domain "test" and answers with a referral. The
    // lookup has to follow it to the second peer, whose fallback reply carries the text that is
    // checked later.
    iana.setReply("test", {WhoisPeer::Mode::Answer, "refer: " + registry.address() + "\n"});
    registry.setFallback({WhoisPeer::Mode::Answer, "domain: EXAMPLE.TEST\nstatus: ACTIVE\n"});
    TcpPeer services("127.0.0.1", [](int fd) { serveHttp(fd, "{\"ip\": \"192.0.2.1\"}"); });
    {
        // The block ends the life of this Prefs object before the command starts, since the
        // command is a separate process with its own view of the stored preferences.
        Prefs prefs(Prefs::defaultPath(kAppId));
        prefs.setString(kWhoisIanaPref, iana.address());
        // Each of the information services is pointed at the same local peer, so no request leaves
        // the machine.
        for (const auto key : kIpInfoHostPrefs) {
            prefs.setString(key, "http://127.0.0.1:" + std::to_string(services.port()));
        }
    }
    const auto withoutWhen = [](const std::string& text) {
        // The lines with the duration and the time of the query differ between two runs, so they
        // are blanked in both texts before the comparison.
        return std::regex_replace(text, std::regex("% (Query time|WHEN): [^\n]*"), "% -");
    };
    const CliRun whois = cli({"whois", "example.test"});
    ASSERT_EQ(whois.status, 0) << whois.err;
    {
        Page p(whoisScreen);
        p.find<QLineEdit>("Enter domain name to lookup")->setText("example.test");
        auto* lookup = p.find<QPushButton>("Lookup");
        lookup->click();
        auto* result = p.find<QPlainTextEdit>("Results will appear here");
        ASSERT_TRUE(
            waitUntil([&] { return lookup->isEnabled() && !result->toPlainText().isEmpty(); },
                      std::chrono::seconds(10)));
        EXPECT_EQ(withoutWhen(whois.out),
                  withoutWhen(printed(result->toPlainText().toStdString())));
    }
    EXPECT_NE(whois.out.find("status: ACTIVE"), std::string::npos) << whois.out;
    EXPECT_EQ(registry.queries().size(), 2u); // the command's and the page's

    const CliRun info = cli({"ip-info", "192.0.2.1"});
    ASSERT_EQ(info.status, 0) << info.err;
    {
        Page p(ipInfoScreen);
        p.find<QLineEdit>("IP Address")->setText("192.0.2.1");
        auto* lookup = p.find<QPushButton>("Lookup");
        lookup->click();
        auto* result = p.root->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(waitUntil([&] { return lookup->isEnabled(); }, std::chrono::seconds(30)));
        EXPECT_EQ(info.out, printed(result->toPlainText().toStdString()));
    }
    // The space after the colon shows that the service's reply is passed on as received and not
    // formatted anew.
    EXPECT_NE(info.out.find("{\"ip\": \"192.0.2.1\"}"), std::string::npos) << info.out;

    // An address that is no address is misuse; a WHOIS service that is not there a failure.
    EXPECT_EQ(cli({"ip-info", "300.1.2.3"}).status, 2);
    const CliRun gone =
        cli({"whois", "--server", QString("127.0.0.1:%1").arg(freePort()), "example.test"});
    EXPECT_EQ(gone.status, 1);
    // The message has to start with the program and the tool, so that its source is clear when
    // several commands share a terminal or a log.
    EXPECT_TRUE(gone.err.starts_with("ambertrove whois: Error: ")) << gone.err;
}

// ---- Exit statuses, messages and input ------------------------------------------------------

struct StatusCase {
    std::string name;
    QStringList args;
    std::string input;
    int status;
    std::string outContains; // "" for an empty standard output
    std::string errContains; // "" for an empty standard error
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CommandStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(CommandStatus, ExitsAndSpeaksAsDocumented) {
    const StatusCase& c = GetParam();
    const CliRun run = cli(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Emptiness needs its own branch, because searching for an empty text succeeds at position 0
    // in whatever was printed.
    if (c.outContains.empty()) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find(c.outContains), std::string::npos) << run.out;
    }
    if (c.errContains.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    }
}

// The fields of a case run: name, arguments, standard input, status, text on standard output, text
// on standard error. A failing case leaves the output text empty, which proves that nothing
// partial was printed. InvalidJsonNoPartialOutput depends on this, as its error comes only after
// several valid elements.
INSTANTIATE_TEST_SUITE_P(
    Tools, CommandStatus,
    testing::Values(
        // Work that failed: the page's message, nothing on standard output.
        StatusCase{"InvalidJson", {"json"}, "{\"a\": [1, 2", 1, "", "unexpected end of JSON input"},
        StatusCase{
            "InvalidJsonNoPartialOutput", {"json"}, "[1, 2, 3, 4, x]", 1, "", "ambertrove json:"},
        StatusCase{"MissingFile", {"json", "/nonexistent/x.json"}, "", 1, "", "No such file"},
        StatusCase{"BadBase64",
                   {"base64", "-d"},
                   "aGVs*G8=",
                   1,
                   "",
                   "illegal base64 data at input byte 4"},
        StatusCase{"BadUrlEscape", {"url", "-d", "100%"}, "", 1, "", "invalid URL escape"},
        StatusCase{"TimeNotReadable", {"time", "yesterday"}, "", 1, "", "ambertrove time:"},
        StatusCase{"BaseNotANumber", {"base", "--from", "2", "102"}, "", 1, "", "not a base 2"},
        StatusCase{"SqliteMissing", {"sqlite", "/nonexistent.db"}, "", 1, "", "/nonexistent.db"},
        StatusCase{"CertNoCertificate", {"cert"}, "not a certificate\n", 1, "", "ambertrove cert:"},
        // Misuse: a one-line hint to --help.
        StatusCase{"UnknownOption", {"json", "--bogus"}, "", 2, "", "Try 'ambertrove json --help'"},
        StatusCase{"MissingValue", {"hash", "--algorithm"}, "", 2, "", "requires an argument"},
        StatusCase{"UnknownAlgorithm", {"hash", "-a", "CRC32"}, "", 2, "", "unknown algorithm"},
        StatusCase{"MissingArgument", {"unit"}, "", 2, "", "missing VALUE"},
        StatusCase{"UnknownTool", {"help", "nosuchtool"}, "", 2, "", "unknown tool"},
        StatusCase{"BadCount", {"uuid", "-n", "x"}, "", 2, "", "invalid value 'x'"},
        // Success; input as argument, as file and on standard input agree elsewhere.
        StatusCase{"Help", {"sort", "--help"}, "", 0, "Usage: ambertrove sort", ""},
        StatusCase{"HelpAfterDoubleDashIsText", {"url", "--", "--help"}, "", 0, "--help", ""},
        StatusCase{"HashOneAlgorithmStdin",
                   {"hash", "--algorithm", "SHA256"},
                   "abc",
                   0,
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n",
                   ""},
        StatusCase{"HashPageLabel",
                   {"hash", "-a", "SHA2-256", "-"},
                   "abc",
                   0,
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n",
                   ""},
        StatusCase{"EmptyJsonInputIsInvalid", {"json"}, "", 1, "", "unexpected end of JSON input"},
        StatusCase{"Sysinfo", {"sysinfo"}, "", 0, "OS: linux", ""}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST(CommandLine, ListAndHelpNameEveryToolWithItsIntroduction) {
    const CliRun list = cli({"--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto rows = splitLines(list.out);
    // One row for each registered command, so a command missing from the list, or listed twice,
    // changes the count.
    ASSERT_EQ(rows.size(), toolCommands().size());
    // A tab separates the ID from the title, which lets scripts cut the columns apart.
    EXPECT_NE(list.out.find("json\tJSON Formatter / Validator\n"), std::string::npos);
    EXPECT_NE(list.out.find("dns-client\tDNS Lookup\n"), std::string::npos);
    const CliRun help = cli({"help"});
    EXPECT_EQ(help.status, 0);
    // The general help has to contain the whole list word for word, not merely the same names.
    EXPECT_NE(help.out.find(list.out), std::string::npos);
    // Every usage names its command and shows an example; its options are well formed.
    for (const ToolCommand& command : toolCommands()) {
        // Runs over the registered commands, so a new one is held to these rules without a change
        // here. packaging/cli-docs.cpp builds the manual and the shell completions from the same
        // usage texts and options.
        EXPECT_TRUE(command.usage.starts_with("Usage: ambertrove " + command.id)) << command.id;
        EXPECT_NE(command.usage.find("Example:"), std::string::npos) << command.id;
        for (const std::string& option : usageOptions(command.usage)) {
            EXPECT_TRUE(option.starts_with("-")) << command.id << " " << option;
        }
        const auto options = usageOptions(command.usage);
        EXPECT_NE(std::ranges::find(options, "--help"), options.end()) << command.id;
    }
}

TEST(CommandLine, TheSingleDashModesStayAsTheyWere) {
    const CliRun version = cli({"-v"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("version:"), std::string::npos) << version.out;
    // A single-dash word that is not a known switch has to be refused as misuse, with this exact
    // wording, instead of opening the window.
    const CliRun unknown = cli({"-nosuchflag"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("flag provided but not defined: -nosuchflag"), std::string::npos);
}

TEST(CommandLine, FileArgumentAndStandardInputGiveTheSameOutput) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "in.txt";
    // The text has to be valid JSON, since the json command is among the four tools that are given
    // it.
    const std::string text = "{\"k\": [3, 1, 2]}\n";
    writeFile(file, text);
    // The same bytes arrive in three ways: from a named file, from standard input by default, and
    // from standard input asked for with a dash. Only the first status is checked; the others are
    // covered by comparing the outputs.
    for (const QString& tool : {"json", "sort", "base64", "hash"}) {
        const CliRun fromFile = cli({tool, QString::fromStdString(file.string())});
        const CliRun fromStdin = cli({tool}, text);
        const CliRun fromDash = cli({tool, "-"}, text);
        EXPECT_EQ(fromFile.status, 0) << tool.toStdString() << fromFile.err;
        EXPECT_EQ(fromFile.out, fromStdin.out) << tool.toStdString();
        EXPECT_EQ(fromFile.out, fromDash.out) << tool.toStdString();
    }
}

TEST(CommandLine, GeneratorsGiveNValuesOneALine) {
    const CliRun uuids = cli({"uuid", "-n", "5"});
    ASSERT_EQ(uuids.status, 0);
    const auto ids = splitLines(uuids.out);
    ASSERT_EQ(ids.size(), 5u);
    // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, which is
    // how a random UUID marks its variant.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const std::string& id : ids) {
        EXPECT_TRUE(std::regex_match(id, v4)) << id;
    }
    // Catches a generator that prints one value several times.
    EXPECT_NE(ids[0], ids[1]);
    const CliRun passwords = cli({"password", "--length", "20", "--digits", "5", "-n", "3"});
    ASSERT_EQ(passwords.status, 0) << passwords.err;
    for (const std::string& p : splitLines(passwords.out)) {
        EXPECT_EQ(p.size(), 20u);
        // Exactly five, not at least five: the characters that fill the remaining fifteen places
        // must not be digits.
        EXPECT_EQ(std::ranges::count_if(p, [](char c) { return c >= '0' && c <= '9'; }), 5) << p;
    }
    // More than the length allows: the generator's message and status 1.
    const CliRun impossible = cli({"password", "--length", "4", "--digits", "5"});
    // Five digits cannot fit into four characters. The options are well formed, so this counts as
    // failed work and gives 1 instead of 2.
    EXPECT_EQ(impossible.status, 1);
    EXPECT_EQ(impossible.out, "");
}

TEST(CommandLine, ChecksumVerifyFailsOnFailedAndMissingFiles) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    writeFile(root / "good.txt", "good\n");
    writeFile(root / "bad.txt", "changed\n");
    // The list holds bare file names, while cli() does not change into this directory. The counts
    // below therefore depend on the names being looked up next to the list.
    const CliRun sums = shell("cd " + root.string() + " && sha256sum good.txt bad.txt > SUMS");
    ASSERT_EQ(sums.status, 0) << sums.err;
    // The file no longer matches the digest in the list, while good.txt still does, which gives
    // one OK and one FAILED.
    writeFile(root / "bad.txt", "changed again\n");
    const QString list = QString::fromStdString((root / "SUMS").string());
    const CliRun failed = cli({"checksum", "-c", list});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("1 OK, 1 FAILED, 0 MISSING"), std::string::npos) << failed.out;
    // Restores the listed content exactly, so the same list passes again and the failure before it
    // is tied to the content alone.
    writeFile(root / "bad.txt", "changed\n");
    const CliRun ok = cli({"checksum", "-c", list});
    EXPECT_EQ(ok.status, 0) << ok.out;
    // A file that is gone has to fail the check as well, and be reported as missing.
    fs::remove(root / "good.txt");
    const CliRun missing = cli({"checksum", "--check", list});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("MISSING"), std::string::npos) << missing.out;
}

// ---- Pipes ----------------------------------------------------------------------------------

TEST(CommandPipes, JsonIntoHashAgreesWithJqAndSha256sum) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/big.json";
    // About 2.5 MB in a form both formatters write alike: keys already sorted, integers, plain
    // strings, no empty containers.
    const CliRun made =
        shell("python3 -c 'import json,sys; json.dump([{\"a\": i, \"b\": \"item %d\" % i, "
              "\"c\": [i, i + 1, {\"d\": \"x\"}]} for i in range(40000)], sys.stdout)' > " +
              file);
    ASSERT_EQ(made.status, 0) << made.err;
    const CliRun ours = shell("\"$AT\" json < " + file + " | \"$AT\" hash --algorithm SHA256");
    // sha256sum prints a file name after the digest; cut keeps the digest alone, as the hash
    // command prints it.
    const CliRun theirs = shell("jq . < " + file + " | sha256sum | cut -d' ' -f1");
    // This is the status of the last command in the pipeline. A failure of the json step would
    // show up in the digest instead.
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(ours.out, theirs.out);
    // 64 hexadecimal digits and a line feed. The check rules out that the two outputs agree only
    // because both are empty.
    EXPECT_EQ(ours.out.size(), 65u);
}

TEST(CommandPipes, AClosedPipeDownstreamEndsTheCommandQuietly) {
    // A large output into "head -1": the writer ends by SIGPIPE, as writers to a closed pipe do,
    // and says nothing.
    for (const std::string& producer :
         {std::string("head -c 30000000 /dev/zero | \"$AT\" base64"),
          std::string("\"$AT\" uuid -n 2000000"), std::string("seq 1 2000000 | \"$AT\" sort")}) {
        // The output of head is thrown away, so standard output holds nothing but the statuses.
        // PIPESTATUS has to be read directly after the pipeline, because the next command replaces
        // it.
        const CliRun run = shell("set -o pipefail; " + producer +
                                 " | head -1 >/dev/null; echo \"${PIPESTATUS[@]}\"");
        EXPECT_EQ(run.err, "") << producer;
        const auto statuses = splitLines(run.out);
        ASSERT_FALSE(statuses.empty()) << producer;
        // A shell reports a process ended by a signal as 128 plus its number, and SIGPIPE is 13,
        // which makes 141.
        EXPECT_NE(statuses.back().find("141"), std::string::npos) << producer << ": " << run.out;
    }
}

TEST(CommandPipes, Base64RoundTripOfABinaryStream) {
    QTemporaryDir dir;
    const std::string file = dir.path().toStdString() + "/random.bin";
    // cmp says nothing and succeeds only for identical streams, and "same" is printed only then.
    // Dividing 5000000 by 3 leaves 2, so the last group of the encoding is incomplete and the end
    // of the stream is tested too.
    const CliRun run = shell("head -c 5000000 /dev/urandom > " + file + " && \"$AT\" base64 " +
                             file + " | \"$AT\" base64 -d | cmp - " + file + " && echo same");
    EXPECT_EQ(run.out, "same\n") << run.err;
}

// ---- Headless servers -----------------------------------------------------------------------

// A server command in the background: its output read as it comes, stopped with SIGTERM.
class ServerProcess {
public:
    // Starts the program without waiting for it to listen. A test has to see the server's
    // readiness first, through waitForOutput() or by connecting, before it sends requests.
    explicit ServerProcess(const QStringList& args) {
        m_process.setProcessEnvironment(headlessEnvironment());
        m_process.start(QString::fromStdString(ambertrovePath()), args);
    }
    ~ServerProcess() {
        // Reached with a live process when an assertion ends a test early; the kill keeps such a
        // server from holding its port after the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits up to limit for standard output to contain needle.
    bool waitForOutput(const std::string& needle,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil(
            [&] {
                // Output is added to what came before, so a text split over two reads is still
                // found, and one that was printed earlier is found at once.
                m_out += m_process.readAllStandardOutput().toStdString();
                return m_out.find(needle) != std::string::npos;
            },
            limit);
    }
    // SIGTERM, then the exit status (-1 when it did not end within 15 s).
    int terminate() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            return -1;
        }
        // Collects what the server printed while shutting down, so out() can be searched for its
        // closing message afterwards.
        m_out += m_process.readAllStandardOutput().toStdString();
        m_err += m_process.readAllStandardError().toStdString();
        // A process ended by the signal itself is not a normal exit and gives -1. A result of 0
        // therefore proves that the server handled SIGTERM and shut down by its own code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const std::string& out() const { return m_out; }
    // Filled only by terminate(), so it is empty as long as the server runs.
    const std::string& err() const { return m_err; }

private:
    QProcess m_process;
    std::string m_out;
    std::string m_err;
};

// Whether something still listens on the TCP port (a connection is accepted).
bool tcpPortOpen(std::uint16_t port) { return TcpClient("127.0.0.1", port).connected(); }

// Whether a plain bind to the UDP port on 127.0.0.1 succeeds.
bool udpPortFree(std::uint16_t port) {
    // UDP has no connection to try, so the port is tested by taking it: the bind fails while
    // another socket holds the address. The socket is closed again before returning, which leaves
    // the port as it was found.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return bound;
}

TEST(HeadlessServers, DnsServerAnswersDigAndStopsOnSigterm) {
    DnsmasqPeer upstream;
    ASSERT_TRUE(upstream.ready());
    QTemporaryDir dir;
    const std::string block = dir.path().toStdString() + "/block.txt";
    // One name in the file, which the start message then counts as one blocked domain.
    writeFile(block, "blocked.example.test\n");
    const std::uint16_t port = freePort("127.0.0.1", true);
    const QString listen = QString("127.0.0.1:%1").arg(port);
    ServerProcess server({"dns-server", "--listen", listen, "--upstream",
                          QString::fromStdString(upstream.address()), "--block",
                          QString::fromStdString(block)});
    // Its lines reach standard output once both servers listen.
    ASSERT_TRUE(server.waitForOutput("Loaded 1 blocked domains")) << server.out();
    const QString at = QString("-p%1").arg(port);
    // One attempt of three seconds, so a silent server fails the test quickly. This query goes
    // over UDP and the blocked one below over TCP, so both listeners are used.
    const ProcessResult answer = runCommand(
        "dig", {"@127.0.0.1", at, "+short", "+tries=1", "+time=3", "www.example.test", "A"});
    EXPECT_EQ(answer.out, "192.0.2.10\n") << answer.err;
    const ProcessResult blocked = runCommand(
        "dig", {"@127.0.0.1", at, "+tcp", "+tries=1", "+time=3", "blocked.example.test", "A"});
    EXPECT_NE(blocked.out.find("NXDOMAIN"), std::string::npos) << blocked.out;
    // The server also has to report the blocked query in its own output.
    EXPECT_TRUE(server.waitForOutput("blocked.example.test"));
    EXPECT_EQ(server.terminate(), 0) << server.err();
    EXPECT_NE(server.out().find("Server stopped"), std::string::npos) << server.out();
    // The port is tried only after the process has ended, so an accepted connection would mean
    // that something else still holds it.
    EXPECT_FALSE(tcpPortOpen(port));
}

TEST(HeadlessServers, HttpServerServesCurlAndStopsOnSigterm) {
    QTemporaryDir dir;
    writeFile(fs::path(dir.path().toStdString()) / "hello.txt", "hello from the command line\n");
    const std::uint16_t port = freePort();
    ServerProcess server(
        {"http-server", "--listen", QString("127.0.0.1:%1").arg(port), "--root", dir.path()});
    ASSERT_TRUE(server.waitForOutput("Serving " + dir.path().toStdString() + " on port " +
                                     std::to_string(port)));
    // The message about serving is not taken as proof that connections are accepted; this waits
    // until one is.
    ASSERT_TRUE(waitUntil([&] { return tcpPortOpen(port); }));
    const ProcessResult got =
        runCommand("curl", {"-s", QString("http://127.0.0.1:%1/hello.txt").arg(port)});
    // curl runs with -s and prints nothing but the body, so the whole file can be compared, line
    // feed included.
    EXPECT_EQ(got.out, "hello from the command line\n");
    EXPECT_TRUE(server.waitForOutput("GET /hello.txt"));
    EXPECT_EQ(server.terminate(), 0) << server.err();
    EXPECT_NE(server.out().find("http: Server closed"), std::string::npos) << server.out();
    EXPECT_FALSE(tcpPortOpen(port));
}

TEST(HeadlessServers, SocksRelaysCurlAndStopsOnSigterm) {
    TcpPeer web("127.0.0.1", [](int fd) { serveHttp(fd, "through the proxy"); });
    const std::uint16_t port = freePort();
    ServerProcess server({"socks", "--listen", QString("127.0.0.1:%1").arg(port)});
    // curl is started only after this line has been seen; before it, the connection to the proxy
    // could be refused.
    ASSERT_TRUE(server.waitForOutput("Listening on")) << server.out();
    const ProcessResult got =
        runCommand("curl", {"-s", "--max-time", "5", "--socks5", QString("127.0.0.1:%1").arg(port),
                            QString("http://127.0.0.1:%1/").arg(web.port())});
    // The body comes from the peer behind the proxy, so its arrival shows that the data was
    // relayed in both directions.
    EXPECT_EQ(got.out, "through the proxy");
    EXPECT_EQ(server.terminate(), 0) << server.err();
    EXPECT_FALSE(tcpPortOpen(port));
}

TEST(HeadlessServers, SyslogReceivesLoggerAndStopsOnSigterm) {
    const std::uint16_t port = freePort("127.0.0.1", true);
    ServerProcess server({"syslog", "--listen", QString("127.0.0.1:%1").arg(port)});
    // The receiver says nothing until a datagram comes: send until one is shown.
    bool seen = false;
    // A datagram sent before the receiver is bound is lost without an error, so it is sent again.
    // Twenty rounds of up to 500 ms allow about ten seconds, and the loop ends at the first one
    // shown.
    for (int i = 0; i < 20 && !seen; ++i) {
        runCommand("logger", {"--udp", "--server", "127.0.0.1", "--port", QString::number(port),
                              "hello headless syslog"});
        seen = server.waitForOutput("hello headless syslog", std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(seen) << server.out() << server.err();
    EXPECT_EQ(server.terminate(), 0) << server.err();
    // The bind can succeed only if the receiver has given up its port.
    EXPECT_TRUE(udpPortFree(port));
}

TEST(HeadlessServers, ARefusedStartSaysWhyAndExitsOne) {
    // Holds the port for the whole test, so both servers below run into the same occupied address.
    // Its handler does nothing, as no connection is expected.
    TcpPeer taken("127.0.0.1", [](int) {});
    // A server that did start would run until the limit and then be killed, which gives 137 and
    // not 1. The shorter limit keeps that failure from taking a minute.
    const CliRun http = cli({"http-server", "--listen", QString("127.0.0.1:%1").arg(taken.port())},
                            {}, std::chrono::seconds(20));
    EXPECT_EQ(http.status, 1);
    EXPECT_NE(http.err.find("address already in use"), std::string::npos) << http.err;
    const CliRun socks = cli({"socks", "--listen", QString("127.0.0.1:%1").arg(taken.port())}, {},
                             std::chrono::seconds(20));
    EXPECT_EQ(socks.status, 1);
    // A proxy that could not listen must not have announced itself on standard output.
    EXPECT_EQ(socks.out, "");
    EXPECT_NE(socks.err.find("Failed to listen on"), std::string::npos) << socks.err;
}

} // namespace
