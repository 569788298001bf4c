/*
 * Implements the shared test helpers: waits that keep the event loop running, a log sink that
 * records messages, child processes, files and environment variables. The waits go through
 * waitUntil, which polls a condition until a time limit. LogCapture hooks into the default logger
 * while it lives, and its readers split the recorded text afresh on each call.
 */
#include "support/test-support.hpp"

#include "latest-pass.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace testing_support {

QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(pred, static_cast<int>(timeout.count()));
}

bool livePassesSettle(QObject* root, std::chrono::milliseconds timeout) {
    return waitUntil(
        [root] {
            const QList<QObject*> objects = root->findChildren<QObject*>();
            // Looks through all descendants and skips objects of other types; a tree without such
            // passes counts as settled at once.
            return std::none_of(objects.begin(), objects.end(), [](QObject* object) {
                const auto* pass = dynamic_cast<ambertrove::LatestPass*>(object);
                return pass != nullptr && pass->busy();
            });
        },
        timeout);
}

LogCapture::LogCapture() : m_stream(std::make_shared<std::ostringstream>()) {
    // The sink writes into *m_stream by reference and flushes after each message, so lines() sees
    // a message as soon as it is logged. The "%v" pattern leaves the bare message, without time or
    // level.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*m_stream, true);
    sink->set_pattern("%v");
    spdlog::default_logger()->sinks().push_back(sink);
    m_sink = sink;
}

LogCapture::~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Takes out this object's sink alone, found by its address. It must leave the logger before
    // m_stream goes, because it still refers to that stream.
    std::erase_if(sinks, [&](const auto& s) { return s.get() == m_sink.get(); });
}

// Works in two stages: readable characters first, then a substitute if none were found. Index 3
// with "a, b!" gives "3_a_b", index 0 with an empty text gives "0_empty", and index 2 with "+-"
// gives "2_2b2d".
std::string caseName(std::size_t index, std::string_view text) {
    constexpr std::size_t kReadable = 32;
    std::string name = std::to_string(index) + "_";
    const std::size_t start = name.size();
    for (const char c : text) {
        if (name.size() - start >= kReadable) {
            break;
        }
        const auto u = static_cast<unsigned char>(c);
        // The unsigned cast keeps std::isalnum defined for bytes from 0x80 up, and the range check
        // keeps the result free of the locale.
        if (u < 0x80 && std::isalnum(u)) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    // Stops at start, so the underscore after the index stays.
    while (name.size() > start && name.back() == '_') {
        name.pop_back();
    }
    if (text.empty()) {
        name += "empty";
    } else if (name.size() == start) { // only punctuation: its first bytes in hexadecimal
        // Text made of non-ASCII letters alone lands here too: "é" gives "c3a9".
        for (std::size_t i = 0; i < std::min<std::size_t>(text.size(), 4); ++i) {
            name += fmt::format("{:02x}", static_cast<unsigned char>(text[i]));
        }
    }
    return name;
}

// A final line break adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> LogCapture::lines() const { return splitLines(m_stream->str()); }

std::vector<std::string> LogCapture::linesWith(const std::string& needle) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
        if (line.find(needle) != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

std::string ambertrovePath() { return AMBERTROVE_EXE; }

ProcessResult runAmbertrove(const QStringList& args, const QString& workDir,
                            std::chrono::milliseconds timeout) {
    QProcess process;
    if (!workDir.isEmpty()) {
        process.setWorkingDirectory(workDir);
    }
    process.start(QString::fromStdString(ambertrovePath()), args);
    ProcessResult result;
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        // Waits for the killed child to end before the QProcess object is destroyed.
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    // A crash is reported as -1, the value a timed-out run keeps as well.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

std::filesystem::path configDir() {
    const char* dir = std::getenv("XDG_CONFIG_HOME");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    // Opening a file for writing does not create its folders, so they are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool waitForStandardError(QProcess& process, QByteArray& err, const QByteArray& needle,
                          std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            process.waitForReadyRead(50);
            // Appending lets the needle be found even when it arrives split over two reads.
            err += process.readAllStandardError();
            return err.contains(needle);
        },
        limit);
}

// Keeps the name pointer without copying the text, so the name must outlive the object; a literal
// does. m_had tells a variable that was unset from one that was set but empty.
ScopedEnv::ScopedEnv(const char* name, const QString& value) : m_name(name) {
    m_had = qEnvironmentVariableIsSet(name);
    m_old = qgetenv(name);
    qputenv(name, value.toLocal8Bit());
}

ScopedEnv::~ScopedEnv() {
    if (m_had) {
        qputenv(m_name, m_old);
    } else {
        qunsetenv(m_name);
    }
}

} // namespace testing_support
