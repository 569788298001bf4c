/*
 * Drops files on the text, SQLite, checksum and certificate pages and checks what each does with
 * them. dropOn sends the enter and drop events of a drag, and files turns paths into the URLs they
 * carry. The fixture gives each test its own temporary directory and an App that points at its
 * preferences. Work that may finish later is awaited with waitUntil. Expected digests and
 * certificates come from command-line tools, so sha256sum, openssl and sqlite3 have to be
 * installed.
 */
#include "file-drop.hpp"

#include "crypto-cert.hpp"
#include "crypto-checksum.hpp"
#include "crypto-hash-text.hpp"
#include "large-text.hpp"
#include "misc-sqlite.hpp"
#include "prefs.hpp"
#include "support/shell-support.hpp"
#include "support/test-support.hpp"
#include "text-backslash-page.hpp"
#include "text-base64.hpp"
#include "text-case-page.hpp"
#include "text-json.hpp"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ambertrove;
using namespace testing_support;

namespace {

// Drags urls over target and drops them there, as a file manager does; whether it was taken.
bool dropOn(QWidget* target, const QList<QUrl>& urls) {
    // A true result means that the widget accepted the events, not that a file was loaded: a page
    // that refuses a folder still accepts the drop and then gives its reason. The drop is sent
    // only after an accepted enter event, as in a real drag. sendEvent delivers at once, so the
    // data and events can live on the stack.
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QList<QUrl> files(std::initializer_list<std::filesystem::path> paths) {
    QList<QUrl> urls;
    for (const auto& p : paths) {
        urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    }
    return urls;
}

class FileDrop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The App is given the address of m_prefs, which is declared before m_app and so is
        // destroyed after it.
        m_app = App{qApp, &m_prefs};
    }
    std::filesystem::path file(const std::string& name, const std::string& content) {
        const std::filesystem::path p = path(name);
        writeFile(p, content);
        return p;
    }
    std::filesystem::path path(const std::string& name) const {
        return std::filesystem::path(m_dir.path().toStdString()) / name;
    }

    QTemporaryDir m_dir;
    Prefs m_prefs{Prefs::defaultPath("dev.ambertrove.toolbox")};
    App m_app;
};

TEST_F(FileDrop, TextPagesLoadADroppedTextFileAndSayWhyTheyRefuseOthers) {
    struct Case {
        const char* name;
        QWidget* (*screen)(App&, QMainWindow*);
        const char* entry; // its placeholder
    };
    const Case pages[] = {{"json", jsonScreen, "{}"},
                          {"base64", base64Screen, "Enter text to encode/decode"},
                          {"hash", hashScreen, "Enter text to hash"},
                          {"case", caseScreen, "Enter text to convert, one item per line"},
                          {"backslash", backslashScreen, "Enter text to escape/unescape"}};
    std::string longText = "{\"k\": \"" + std::string(300'000, 'x') + "\"}\n";
    const auto text = file("doc.json", "{\"a\": [1, 2]}\n\tend\n");
    const auto large = file("large.json", longText);
    // The explicit length of 11 keeps the three zero bytes at the end, which a plain C string
    // would cut off.
    const auto binary = file("data.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    // The last byte is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never
    // follows, so the file is not valid UTF-8.
    const auto latin1 = file("latin1.txt", "caf\xe9");
    std::filesystem::create_directory(path("folder"));

    for (const Case& c : pages) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> page(c.screen(m_app, nullptr));
        page->show();
        auto* entry = findByText<QPlainTextEdit>(page.get(), c.entry);
        ASSERT_NE(entry, nullptr);
        // Onto the text box itself, where a file manager's drop would otherwise paste its address.
        ASSERT_TRUE(dropOn(entry->viewport(), files({text})));
        // The text has to arrive exactly, tab and final newline included, even on the JSON page,
        // where it is not valid JSON.
        ASSERT_TRUE(waitUntil([&] { return entryText(entry) == "{\"a\": [1, 2]}\n\tend\n"; }));

        const struct {
            QList<QUrl> urls;
            const char* reason;
        } refused[] = {
            {files({binary}), "data.bin is not a text file"},
            {files({latin1}), "latin1.txt is not a text file"},
            {files({path("folder")}), "folder is a folder"},
            {files({text, large}), "Drop one file here; 2 were dropped"},
            {files({path("gone.txt")}), "Cannot read gone.txt"},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.reason);
            // Refused files are accepted as drops too; the refusal shows up as a label, perhaps a
            // little later, hence the wait.
            ASSERT_TRUE(dropOn(page.get(), r.urls));
            EXPECT_TRUE(waitUntil([&] {
                return labelTexts(page.get()).filter(r.reason).size() == 1;
            })) << labelTexts(page.get()).join(" | ").toStdString();
            EXPECT_EQ(entryText(entry), "{\"a\": [1, 2]}\n\tend\n") << "what was there stays";
        }

        // A large file goes the background way and arrives whole.
        ASSERT_TRUE(dropOn(entry->viewport(), files({large})));
        // The file is 300,010 bytes, so this wait gets a longer limit of its own.
        EXPECT_TRUE(waitUntil([&] { return entryText(entry) == QString::fromStdString(longText); },
                              std::chrono::seconds(20)));
        EXPECT_TRUE(labelTexts(page.get()).filter("not a text file").isEmpty())
            << "a good drop clears the reason";
    }
}

TEST_F(FileDrop, OtherDropsKeepTheirMeaning) {
    std::unique_ptr<QWidget> page(jsonScreen(m_app, nullptr));
    auto* entry = page->findChild<QPlainTextEdit*>();
    QMimeData remote;
    remote.setUrls({QUrl("https://127.0.0.1/doc.json")});
    EXPECT_TRUE(droppedPaths(&remote).isEmpty());
    QMimeData mixed;
    // One remote address among local files makes droppedPaths return nothing, rather than just the
    // local part.
    mixed.setUrls({QUrl::fromLocalFile("/tmp/a"), QUrl("https://127.0.0.1/b")});
    EXPECT_TRUE(droppedPaths(&mixed).isEmpty());
    QMimeData plain;
    plain.setText("just text");
    EXPECT_TRUE(droppedPaths(&plain).isEmpty());
    // The page does not accept the enter event, so dropOn stops before the drop and the entry
    // stays empty.
    EXPECT_FALSE(dropOn(page.get(), {QUrl("https://127.0.0.1/doc.json")}));
    EXPECT_EQ(entryText(entry), "");
}

TEST_F(FileDrop, SqlitePageOpensADroppedDatabase) {
    const auto db = path("drop.db");
    // Creating a table makes sqlite3 write a database header, which holds the page size that the
    // result is expected to show.
    shellOutput("sqlite3 '" + db.string() + "' 'CREATE TABLE t(x); PRAGMA page_size'");
    std::unique_ptr<QWidget> page(sqliteScreen(m_app, nullptr));
    auto* entry = page->findChild<QLineEdit*>();
    auto* result = page->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(entry && result);
    ASSERT_TRUE(dropOn(entry, files({db})));
    EXPECT_EQ(entry->text().toStdString(), db.string());
    EXPECT_TRUE(result->toPlainText().contains("Page Size:"))
        << result->toPlainText().toStdString();
    EXPECT_EQ(m_prefs.string("sqlitePath"), db.string());

    const QString before = result->toPlainText();
    // The same file is listed twice: the number of items decides, not whether they differ, and the
    // path from the first drop stays in the entry.
    ASSERT_TRUE(dropOn(page.get(), files({db, db})));
    EXPECT_TRUE(result->toPlainText().startsWith("Drop one database file; 2 were dropped"));
    EXPECT_EQ(entry->text().toStdString(), db.string());
}

TEST_F(FileDrop, ChecksumPageHashesDroppedFilesInDropOrder) {
    // b is dropped before a, so drop order differs from alphabetical order and sorted output would
    // fail the position checks at the end.
    const auto b = file("b.txt", "second\n");
    const auto a = file("a.txt", "first\n");
    std::unique_ptr<QWidget> page(checksumScreen(m_app, nullptr));
    auto* entry = findByText<QLineEdit>(page.get(), "Enter file or directory path to checksum");
    auto* result = findByText<QPlainTextEdit>(page.get(), "Result will appear here");
    auto* start = findByText<QPushButton>(page.get(), "Start");
    ASSERT_TRUE(entry && result && start);
    // Start being enabled is not enough, as it can also be enabled before a run begins; the text
    // shows that a run has produced something.
    const auto finished = [&] { return start->isEnabled() && !result->toPlainText().isEmpty(); };

    ASSERT_TRUE(dropOn(entry, files({a})));
    ASSERT_TRUE(waitUntil(finished));
    EXPECT_EQ(entry->text().toStdString(), a.string());
    EXPECT_EQ(m_prefs.string("checksumPath"), a.string());
    const std::string one = result->toPlainText().toStdString();
    // sha256sum prints 64 hex digits and then the file name; cut keeps just the digest.
    EXPECT_NE(one.find(shellOutput("sha256sum '" + a.string() + "' | cut -c1-64")),
              std::string::npos)
        << one;

    // Otherwise the old result could satisfy finished before the second run has written anything.
    result->clear();
    // The missing file sits between two good ones, so its error has to appear in its place and the
    // file after it still has to be hashed.
    ASSERT_TRUE(dropOn(page.get(), files({b, path("missing"), a})));
    ASSERT_TRUE(waitUntil(finished));
    const std::string all = result->toPlainText().toStdString();
    const auto at = [&](const std::string& needle) { return all.find(needle); };
    const std::string digestB = shellOutput("sha256sum '" + b.string() + "' | cut -c1-64");
    const std::string digestA = shellOutput("sha256sum '" + a.string() + "' | cut -c1-64");
    ASSERT_NE(at(digestB), std::string::npos) << all;
    ASSERT_NE(at("missing: No such file or directory"), std::string::npos) << all;
    ASSERT_NE(at(digestA), std::string::npos) << all;
    EXPECT_LT(at(digestB), at("missing: No such file"));
    EXPECT_LT(at("missing: No such file"), at(digestA));
}

TEST_F(FileDrop, CertificatePageDecodesDroppedPemAndDerFiles) {
    const std::string pem = path("cert.pem").string();
    const std::string der = path("cert.der").string();
    // A new self-signed certificate on each run means that no stored one can expire, and -nodes
    // leaves the key without a passphrase, so openssl does not stop to ask for one.
    shellOutput("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" +
                path("key.pem").string() + "' -out '" + pem +
                "' -subj /CN=drop.amber.test -days 3 2>/dev/null");
    shellOutput("openssl x509 -in '" + pem + "' -outform DER -out '" + der + "'");
    // The length is given because the third byte is zero and would otherwise end the string.
    const auto junk = file("junk.bin", std::string("\x30\x82\x00\x01garbage", 12));
    std::unique_ptr<QWidget> page(certScreen(m_app, nullptr));
    const auto boxes = page->findChildren<QPlainTextEdit*>();
    ASSERT_EQ(boxes.size(), 2);
    // Relies on findChildren listing the input before the output; the size check above catches an
    // added box that could shift the indexes.
    QPlainTextEdit* input = boxes[0];
    QPlainTextEdit* output = boxes[1];

    ASSERT_TRUE(dropOn(input->viewport(), files({der})));
    // Converting the DER file back has to give the very text openssl wrote, line breaks included.
    EXPECT_EQ(input->toPlainText().toStdString(), readFile(pem)) << "DER shown as PEM";
    EXPECT_TRUE(output->toPlainText().contains("Common Name: drop.amber.test"))
        << output->toPlainText().toStdString();

    const QString before = input->toPlainText();
    for (const auto& bad : {junk, path("folder")}) {
        std::filesystem::create_directories(path("folder"));
        ASSERT_TRUE(dropOn(page.get(), files({bad})));
        EXPECT_TRUE(output->toPlainText().startsWith("Error: "))
            << output->toPlainText().toStdString();
        // The error goes to the output box alone, so the certificate from the good drop stays in
        // the input.
        EXPECT_EQ(input->toPlainText(), before);
    }
    ASSERT_TRUE(dropOn(page.get(), files({pem, der})));
    // Both files hold the same certificate and the DER one is converted, so the input is the PEM
    // text twice with nothing added between.
    EXPECT_EQ(input->toPlainText().toStdString(), readFile(pem) + readFile(pem));
}

} // namespace
