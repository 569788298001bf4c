/*
 * Drives the HTTP server page through its own widgets and checks it from outside, with curl as the
 * client. Each test builds a Page over a directory, sets a loopback host and a free or occupied
 * port, and starts the server by a click or by Enter. From then on the button label, the enabled
 * state of the inputs and the log text are the evidence. Starting shows at once, while stopping
 * and failing arrive later, so these are polled with waitUntil. A test that starts again has to
 * see the page stopped first.
 */
#include "net-http-server.hpp"

#include "support/net-peers.hpp"
#include "support/test-support.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

using namespace ambertrove;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Owns a whole page with the preferences and App behind it, and keeps pointers to the widgets the
// tests operate. The pointers belong to the widget tree under root and are valid only as long as
// it is.
struct Page {
    explicit Page(const std::string& dir) {
        prefs = std::make_unique<Prefs>(configDir() / "ambertrove-test" / "preferences.json");
        // The directory must be stored before httpServerScreen runs, because the tests expect the
        // new page to show it already.
        prefs->setString("httpServerDir", dir);
        app.prefs = prefs.get();
        root.reset(httpServerScreen(app, nullptr));
        // Widgets are found by their texts, so a change of wording on the page has to be made here
        // as well.
        directory = findByText<QLineEdit>(root.get(), "Enter directory path to serve");
        host = findByText<QLineEdit>(root.get(), "0.0.0.0");
        port = findByText<QLineEdit>(root.get(), "8080");
        browse = findByText<QPushButton>(root.get(), "Browse");
        toggle = findByText<QPushButton>(root.get(), "Serve");
        log = findByText<LogView>(root.get(), "Log will appear here");
    }
    // Stops a server that a test left running, whether by a failed assertion or because the test
    // has no stop of its own. The wait happens in the destructor body, while the widgets, the App
    // and the preferences are all still there.
    ~Page() {
        if (toggle->text() == "Stop") {
            toggle->click();
            waitUntil([&] { return toggle->text() == "Serve"; });
        }
    }
    std::string logText() const { return log->toPlainText().toStdString(); }
    // Polls instead of looking once, since a request is logged independently of curl's return.
    bool logHas(const std::string& needle) const {
        return waitUntil([&] { return logText().find(needle) != std::string::npos; });
    }
    bool inputsEnabled(bool enabled) const {
        return directory->isEnabled() == enabled && browse->isEnabled() == enabled &&
               host->isEnabled() == enabled && port->isEnabled() == enabled;
    }
    // The label and the inputs must both be back in the same poll, so a true result means that the
    // page can be started again.
    bool stopped() const {
        return waitUntil([&] { return toggle->text() == "Serve" && inputsEnabled(true); });
    }

    // Members are destroyed in reverse order: the widgets go first, then the App they were built
    // with, then the preferences that App points to.
    std::unique_ptr<Prefs> prefs;
    App app;
    std::unique_ptr<QWidget> root;
    QLineEdit* directory = nullptr;
    QLineEdit* host = nullptr;
    QLineEdit* port = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* toggle = nullptr;
    LogView* log = nullptr;
};

TEST(HttpServerPage, ServesLogsAndStops) {
    QTemporaryDir temp;
    const std::string dir = temp.path().toStdString();
    writeFile(fs::path(dir) / "a file.txt", "content");
    Page page(dir);
    ASSERT_TRUE(page.directory && page.host && page.port && page.browse && page.toggle && page.log);
    EXPECT_EQ(page.directory->text().toStdString(), dir);
    // The log has to have room for at least 15 lines of its own font.
    EXPECT_TRUE(page.log->minimumHeight() >= 15 * page.log->fontMetrics().lineSpacing());
    const std::string port = std::to_string(freePort());
    page.host->setText("127.0.0.1");
    page.port->setText(QString::fromStdString(port));

    // The second round uses the same port, which proves that stopping released it.
    for (int round = 0; round < 2; ++round) {
        page.toggle->click();
        EXPECT_EQ(page.toggle->text(), "Stop");
        EXPECT_TRUE(page.inputsEnabled(false));
        // A new start replaces the whole log.
        EXPECT_EQ(page.logText(), "Serving " + dir + " on port " + port + "\n");

        // The request carries the space as %20, while the log is expected to show the decoded
        // path.
        const QString url = QString::fromStdString("http://127.0.0.1:" + port + "/a%20file.txt");
        const auto result = runCommand("curl", {"-sS", "--max-time", "5", url});
        EXPECT_EQ(result.out, "content") << result.err;
        EXPECT_TRUE(page.logHas(" GET /a file.txt\n"));

        page.toggle->click();
        ASSERT_TRUE(page.stopped());
        // The closing message is the last text in the log, with no newline after it. It is polled
        // for because it may come after the button has changed back.
        EXPECT_TRUE(waitUntil([&] { return page.logText().ends_with("\nhttp: Server closed"); }))
            << page.logText();
    }
}

TEST(HttpServerPage, PortInUseShowsTheErrorAndReturnsToServe) {
    QTemporaryDir temp;
    // The peer's handler does nothing, as the peer is here only to occupy the port.
    TcpPeer other("127.0.0.1", [](int) {});
    Page page(temp.path().toStdString());
    const std::string port = std::to_string(other.port());
    page.host->setText("127.0.0.1");
    page.port->setText(QString::fromStdString(port));
    page.toggle->click();
    // The label may read "Stop" for a moment before the bind fails, so the outcome is awaited.
    ASSERT_TRUE(page.stopped());
    EXPECT_EQ(page.logText(), "Serving " + temp.path().toStdString() + " on port " + port +
                                  "\nlisten tcp 127.0.0.1:" + port +
                                  ": bind: address already in use");
}

TEST(HttpServerPage, EmptyDirectoryServesTheWorkingDirectory) {
    Page page("");
    EXPECT_TRUE(page.directory->text().isEmpty());
    page.host->setText("127.0.0.1");
    page.port->setText(QString::number(freePort()));
    page.toggle->click();
    // The click writes the directory actually served into the empty field, so the user can see it.
    EXPECT_EQ(page.directory->text().toStdString(), fs::current_path().string());
    EXPECT_TRUE(page.logText().starts_with("Serving " + fs::current_path().string() + " on port"));
}

// Enter in any entry of the stopped page starts serving as "Serve" would.
TEST(HttpServerPage, EnterInEachEntryStarts) {
    QTemporaryDir temp;
    Page page(temp.path().toStdString());
    // Each round takes a new free port, and the expected log names it, so text left from the round
    // before cannot pass.
    for (QLineEdit* entry : {page.directory, page.host, page.port}) {
        const std::string port = std::to_string(freePort());
        page.host->setText("127.0.0.1");
        page.port->setText(QString::fromStdString(port));
        QTest::keyClick(entry, Qt::Key_Return);
        EXPECT_EQ(page.toggle->text(), "Stop") << entry->text().toStdString();
        EXPECT_EQ(page.logText(),
                  "Serving " + temp.path().toStdString() + " on port " + port + "\n");
        page.toggle->click();
        ASSERT_TRUE(page.stopped());
    }
}

} // namespace

namespace {

// A FIFO, a socket, a device (through a link) and a dangling link cannot be served: the listing
// leaves them out, and keeps files, folders and links to them.
TEST(HttpServerPage, ListingShowsOnlyWhatCanBeServed) {
    QTemporaryDir temp;
    const fs::path dir = temp.path().toStdString();
    writeFile(dir / "file.txt", "content");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file.txt", dir / "link-to-file");
    fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink("/dev/null", dir / "link-to-device");
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    // A Unix socket path has to fit in sun_path with its terminating zero, hence strictly less. A
    // long temporary directory fails here and not in the copy below.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    // The extra byte copies the terminating zero.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding is what creates the socket entry in the directory; no listen is needed for it to
    // appear.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    Page page(dir.string());
    const std::string port = std::to_string(freePort());
    page.host->setText("127.0.0.1");
    page.port->setText(QString::fromStdString(port));
    page.toggle->click();
    ASSERT_EQ(page.toggle->text(), "Stop");
    const auto result =
        runCommand("curl", {"-sS", "--max-time", "5",
                            QString::fromStdString("http://127.0.0.1:" + port + "/")});
    ::close(sock);
    EXPECT_EQ(result.err, "");
    // The angle brackets match the whole link text, so "link-to-file" is not satisfied by a longer
    // name. Folders, linked ones too, end in a slash.
    for (const char* shown : {"file.txt", "folder/", "link-to-file", "link-to-folder/"}) {
        EXPECT_NE(result.out.find(std::string(">") + shown + "<"), std::string::npos)
            << shown << "\n"
            << result.out;
    }
    // These names are searched for without brackets, so they may not turn up in a link target
    // either.
    for (const char* left : {"fifo", "socket", "link-to-device", "dangling"}) {
        EXPECT_EQ(result.out.find(left), std::string::npos) << left << "\n" << result.out;
    }
}

} // namespace
