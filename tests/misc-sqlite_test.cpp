#include "misc-sqlite.hpp"

#include "main-app.hpp"
#include "support/shell-support.hpp"
#include "support/test-support.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace ambertrove;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own, removed with the fixture, so file names may
// repeat between tests.
class SQLiteFiles : public testing::Test {
protected:
    fs::path path(const std::string& name) const {
        return fs::path(m_dir.path().toStdString()) / name;
    }

    // A database made by sqlite3 from the given statements.
    fs::path database(const std::string& name, const std::string& sql) const {
        const fs::path db = path(name);
        // The SQL stands in double quotes on a shell command line: it may hold single quotes, but
        // a double quote, dollar sign or backtick would be taken by the shell. Error output is
        // merged in, so an empty string means that the statements ran without complaint.
        const std::string out = shellOutput("sqlite3 '" + db.string() + "' \"" + sql + "\" 2>&1");
        EXPECT_EQ(out, "") << sql;
        return db;
    }

    static std::string pragma(const fs::path& db, const std::string& name) {
        return shellOutput("sqlite3 '" + db.string() + "' 'PRAGMA " + name + "'");
    }

    // Overwrites a big-endian 4-byte field of the header.
    static void patch32(const fs::path& db, std::streamoff offset, std::uint32_t value) {
        // Opening for both reading and writing keeps the existing contents; with out alone the
        // file would be truncated.
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        // The most significant byte goes first: 1000 is written as 00 00 03 E8.
        const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                               static_cast<char>(value >> 8), static_cast<char>(value)};
        f.seekp(offset);
        f.write(bytes, 4);
    }

    // Returns the rest of the first line that starts with the label and a space; the label
    // includes its colon and any indentation. Page sections repeat their labels, so to read a
    // later page the caller must cut the report first. "<missing>" keeps an absent line apart from
    // an empty value.
    static std::string valueOf(const std::string& report, const std::string& label) {
        for (const std::string& line : splitLines(report)) {
            if (line.starts_with(label + " ")) {
                return line.substr(label.size() + 1);
            }
        }
        return "<missing>";
    }

private:
    QTemporaryDir m_dir;
};

// Inserts 900 rows of 100 characters each. At most four such rows fit in a 512-byte page, so the
// table needs at least 225 leaf pages, which puts the file between 200 and 299 pages.
constexpr const char* kFillRows = "CREATE TABLE t(x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                                  "ALL SELECT i+1 FROM n WHERE i < 900) INSERT INTO t SELECT "
                                  "printf('%0100d', i) FROM n;";

} // namespace

TEST_F(SQLiteFiles, FreshDatabaseShowsTheHeaderOnly) {
    const fs::path db = database("fresh.db", "PRAGMA user_version=7; PRAGMA application_id=42; "
                                             "CREATE TABLE t(x);");
    const std::string report = parseSQLite(db.string());
    const auto lines = splitLines(report);
    ASSERT_EQ(lines.size(), 22u) << report;
    // The length is given because the header holds a NUL that would end a plain literal early: 21
    // characters of label, 16 of header and the newline make 38.
    EXPECT_EQ(report.substr(0, 38), std::string("Magic Header String: SQLite format 3\0\n", 38));
    EXPECT_EQ(lines[1], "Page Size: " + pragma(db, "page_size"));
    EXPECT_EQ(valueOf(report, "Page Count:"), pragma(db, "page_count"));
    EXPECT_EQ(valueOf(report, "Schema Cookie:"), pragma(db, "schema_version"));
    EXPECT_EQ(valueOf(report, "User Version:"), "7");
    EXPECT_EQ(valueOf(report, "Application ID:"), "42");
    EXPECT_EQ(valueOf(report, "Database Text Encoding:"), "1");
    EXPECT_EQ(valueOf(report, "Max Payload:"), "64");
    EXPECT_EQ(valueOf(report, "Min Payload:"), "32");
    EXPECT_EQ(valueOf(report, "Leaf Payload:"), "32");
    EXPECT_EQ(lines[21], "SQLite Version Number: 3040001"); // the sqlite3 that wrote it
    // Page sections come one for each full hundred pages of the page count, so a database this
    // small has none.
    EXPECT_EQ(report.find("Page 0"), std::string::npos);
}

TEST_F(SQLiteFiles, TwoHundredFiftyPagesShowPagesZeroAndOne) {
    // 512-byte pages keep the file small.
    fs::path db = database("pages.db", std::string("PRAGMA page_size=512; ") + kFillRows);
    const int pages = std::stoi(pragma(db, "page_count"));
    // These bounds are what the rest of the test stands on: any count from 200 to 299 gives two
    // sections, Page 0 and Page 1.
    ASSERT_GE(pages, 200);
    ASSERT_LT(pages, 300);
    const std::string report = parseSQLite(db.string());
    // Type 13 is a leaf page of a table b-tree. The first page holds the schema table, and its one
    // cell is the entry for t.
    const std::string page0 = "Page 0\n"
                              "  Page Type: 13\n"
                              "  First Freeblock: 0\n"
                              "  Cell Count: 1\n";
    EXPECT_NE(report.find(page0), std::string::npos) << report;
    // Page 2 is the table's root, an interior page once the rows fill many pages.
    const auto page1 = report.find("Page 1\n  Page Type: 5\n");
    // The position is used in substr below, which throws when given npos.
    ASSERT_NE(page1, std::string::npos) << report;
    EXPECT_EQ(report.find("Page 2"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\n"));
    // Page 0 has a line with the same label, so the search starts at Page 1. An interior page must
    // point to a right-most child, hence not 0.
    EXPECT_NE(valueOf(report.substr(page1), "  Right Most Pointer:"), "0");
}

TEST_F(SQLiteFiles, PageSizeOneMeans65536AndPagesStopAtTheEndOfTheFile) {
    // 65536 does not fit in the header's two-byte page size field, so the format stores 1 for it.
    // The report shows the stored 1, while the page walk has to step by the real size.
    const fs::path db = database("big.db", "PRAGMA page_size=65536; CREATE TABLE t(x);");
    ASSERT_EQ(pragma(db, "page_count"), "2");
    // The file holds two pages; the header claims 1000, enough for ten page sections.
    patch32(db, 28, 1000);
    const std::string report = parseSQLite(db.string());
    EXPECT_EQ(valueOf(report, "Page Size:"), "1");
    EXPECT_EQ(valueOf(report, "Page Count:"), "1000");
    // Chunks of 65436 and 65536 bytes land on the b-tree headers of pages 1 and 2.
    EXPECT_NE(report.find("Page 0\n  Page Type: 13\n  First Freeblock: 0\n  Cell Count: 1\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Page 1\n  Page Type: 13\n  First Freeblock: 0\n  Cell Count: 0\n"),
              std::string::npos)
        << report;
    // The third section finds no more data: "EOF" ends the report without a newline, in place of
    // the other eight sections the header claims.
    EXPECT_TRUE(report.ends_with("  Right Most Pointer: 0\nEOF")) << report;
}

TEST_F(SQLiteFiles, OddHeaderFieldsReportedAsStored) {
    const fs::path db = database("odd.db", std::string("PRAGMA page_size=512; ") + kFillRows);
    // Older writers stored a negative default cache size: shown as the unsigned 32-bit value.
    patch32(db, 48, static_cast<std::uint32_t>(-2000));
    // 4294967296 - 2000 = 4294965296.
    EXPECT_EQ(valueOf(parseSQLite(db.string()), "Default Page Cache Size:"), "4294965296");

    // A page size too small to hold the rest of page 1: reported, with no pages walked.
    {
        // The inner scope closes the stream, so the bytes are in the file before parseSQLite opens
        // it.
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16);
        // The page size is a big-endian field of two bytes, here 0x0032 = 50. The length is passed
        // separately because the first byte is NUL.
        f.write("\x00\x32", 2);
    }
    const std::string report = parseSQLite(db.string());
    EXPECT_EQ(valueOf(report, "Page Size:"), "50");
    EXPECT_EQ(splitLines(report).size(), 22u) << report;
    EXPECT_EQ(report.find("Page 0"), std::string::npos);
}

TEST_F(SQLiteFiles, AnyFileAndFailuresAsText) {
    writeFile(path("note.txt"), "hello, db!");
    const std::string text = parseSQLite(path("note.txt").string());
    // The file is shorter than the 16-byte header string: its 10 characters are followed by six
    // NULs, and the fields beyond its end read as 0.
    EXPECT_TRUE(text.starts_with(std::string("Magic Header String: hello, db!\0\0\0\0\0\0\n", 38)))
        << text;
    EXPECT_EQ(splitLines(text).size(), 22u);
    EXPECT_EQ(valueOf(text, "Page Size:"), "0");
    EXPECT_EQ(valueOf(text, "SQLite Version Number:"), "0");

    writeFile(path("empty.db"), "");
    // With no byte at all to read, the report is the end marker alone and has no header lines.
    EXPECT_EQ(parseSQLite(path("empty.db").string()), "EOF");

    const std::string missing = parseSQLite(path("missing.db").string());
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
    EXPECT_NE(missing.find("missing.db"), std::string::npos) << missing;

    // An empty name gives the temporary folder itself, a path that exists but cannot be read as a
    // file.
    const std::string folder = parseSQLite(path("").string());
    EXPECT_NE(folder.find("Is a directory"), std::string::npos) << folder;
}

TEST_F(SQLiteFiles, PageParsesTheTypedPathAndKeepsThePreference) {
    const fs::path db = database("page.db", "CREATE TABLE t(x);");
    Prefs prefs(Prefs::defaultPath(kAppId));
    // Set before the page is built, because the page fills its path entry from this preference.
    prefs.setString("sqlitePath", db.string());
    App app{qApp, &prefs};
    std::unique_ptr<QWidget> page(sqliteScreen(app, nullptr));
    auto* pathEntry = findByText<QLineEdit>(page.get(), "Enter SQLite database path");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* parse = findByText<QPushButton>(page.get(), "Parse");
    ASSERT_TRUE(pathEntry && result && parse && findByText<QPushButton>(page.get(), "Browse"));
    EXPECT_EQ(pathEntry->text().toStdString(), db.string());

    parse->click();
    // Checked straight after the click with no waiting, so Parse has to finish within the click
    // handler.
    EXPECT_EQ(result->toPlainText(), QString::fromStdString(parseSQLite(db.string())));
    EXPECT_TRUE(parse->isEnabled());

    // Enter in the path runs Parse; no earlier result survives.
    pathEntry->setText(QString::fromStdString(path("gone.db").string()));
    QTest::keyClick(pathEntry, Qt::Key_Return);
    EXPECT_TRUE(result->toPlainText().contains("No such file or directory"));
}
