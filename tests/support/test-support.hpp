#pragma once
// Helpers shared by the tests: finding a page's widgets by the texts users see, bounded waits,
// captured log lines, temporary folders and running the real executable.
#include <QAbstractButton>
#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include "log-view.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The widget of type T below root whose visible text (or placeholder) is exactly text.
template <typename T> T* findByText(QWidget* root, const QString& text) {
    for (T* w : root->findChildren<T*>()) {
        if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_base_of_v<QLabel, T>) {
            if (w->text() == text) {
                return w;
            }
        } else if constexpr (std::is_base_of_v<QLineEdit, T>) {
            if (w->placeholderText() == text || w->text() == text) {
                return w;
            }
        } else if constexpr (std::is_base_of_v<QPlainTextEdit, T> ||
                             std::is_base_of_v<ambertrove::LogView, T>) {
            if (w->placeholderText() == text || w->toPlainText() == text) {
                return w;
            }
        }
    }
    return nullptr;
}

// The lines of text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// The name of one case of a parameterised suite: its index, "_", then the ASCII letters and
// digits of text with every run of other bytes as one "_", cut to a readable length (a text
// of punctuation alone by its first bytes in hexadecimal). Stable from run to run, and unique
// through the index.
std::string caseName(std::size_t index, std::string_view text);

// Texts of all labels below root, in creation order.
QStringList labelTexts(QWidget* root);

// Processes events until pred holds or the timeout passes; returns whether it held.
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Waits until no live evaluation below root is still working in the background (a slow
// build or a loaded machine moves even small inputs there); returns whether they all ended.
bool livePassesSettle(QObject* root, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Collects log lines written through the program's logger while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // Lines that contain needle, in order.
    std::vector<std::string> linesWith(const std::string& needle) const;

private:
    std::shared_ptr<std::ostringstream> m_stream;
    std::shared_ptr<void> m_sink;
};

// What a program that ran to its end (or was killed at its time limit) left behind.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built ambertrove executable (no display needed for the command-line modes).
ProcessResult runAmbertrove(const QStringList& args, const QString& workDir = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
std::string ambertrovePath();

// Reads the running process's standard error into err until it contains needle or the limit
// passes; returns whether it did.
bool waitForStandardError(QProcess& process, QByteArray& err, const QByteArray& needle,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// The config folder that this test's preferences live in (fresh for every test).
std::filesystem::path configDir();

// Sets an environment variable for the lifetime of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had = false;
};

void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);

} // namespace testing_support
