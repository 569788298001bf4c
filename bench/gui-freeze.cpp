// Drives real pages offscreen with the inputs users really paste and measures how long the GUI
// thread is blocked: a zero-interval timer records the largest gaps between its ticks.
//
//   gui-freeze [scenario...]   scenarios: json, calc, percentile, hash, deep-json, syslog
//
// Prints one line per scenario: the longest gap, the second longest, how long the scenario ran
// and whether it finished (its result appeared); the syslog scenario also gives how much the
// process grew while its log filled.
#include "app.hpp"
#include "crypto-hash-text.hpp"
#include "large-text.hpp"
#include "log-view.hpp"
#include "log.hpp"
#include "main-app.hpp"
#include "net-syslog.hpp"
#include "num-calc.hpp"
#include "num-percentile.hpp"
#include "prefs.hpp"
#include "text-json.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ambertrove;

namespace {

// Records the gaps between ticks of a zero timer: each gap is time the event loop was busy.
class Heartbeat {
public:
    // The tick handler is connected to a timer that is a member, so the connection ends with the
    // object. Everything runs on the thread that owns the timer: a tick can only come when that
    // thread is back in its event loop, so the time between two ticks is the time it was away.
    Heartbeat() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            // Only the three longest gaps are kept: a list of every tick would grow by tens of
            // megabytes in a long scenario and hide the memory the pages use.
            const qint64 gap = now - m_last;
            // The array is sorted longest first, so back() is the shortest gap kept. With 90, 40
            // and 10 ms stored, a gap of 50 ms replaces the 10 and the sort gives 90, 50, 40.
            if (gap > m_gaps.back()) {
                m_gaps.back() = gap;
                std::sort(m_gaps.rbegin(), m_gaps.rend());
            }
            // Kept apart from the gaps because the one with the most CPU time need not be among
            // the three longest.
            m_busiest = std::max(m_busiest, cpu - m_lastCpu);
            if (m_trace && now - m_last > 100'000'000) {
                std::fprintf(stderr, "gap %.1f ms (cpu %.1f ms) ending at %.3f s\n",
                             (now - m_last) / 1e6, (cpu - m_lastCpu) / 1e6, now / 1e9);
            }
            // Both readings were taken at the top of the handler, so the cost of the handler
            // itself counts towards the next gap.
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    // CPU time the GUI thread used: a gap without it was the machine's other work, not ours.
    static qint64 threadCpuNs() {
        timespec ts{};
        // This clock counts the calling thread only, so start() and the ticks must run on the same
        // thread for the difference to mean anything.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }

    void start() {
        // Resets all figures, as one Heartbeat serves every scenario in turn.
        m_gaps.fill(0);
        m_busiest = 0;
        m_lastCpu = threadCpuNs();
        m_clock.start();
        // Matches the clock restarted just above: the first gap runs from start() to the first
        // tick.
        m_last = 0;
        m_timer.start(0);
    }
    // The largest gaps in milliseconds, largest first, then the most CPU time spent in one.
    std::vector<double> stop() {
        m_timer.stop();
        std::vector<double> ms;
        for (const qint64 gap : m_gaps) {
            ms.push_back(static_cast<double>(gap) / 1e6);
        }
        // The CPU figure comes fourth, after the three gaps; main reads the entries by these
        // positions.
        ms.push_back(static_cast<double>(m_busiest) / 1e6);
        return ms;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    std::array<qint64, 3> m_gaps{}; // longest first
    qint64 m_busiest = 0;
    const bool m_trace = qEnvironmentVariableIsSet("GUI_FREEZE_TRACE");
};

// Runs the event loop until done() holds or the time is up; true when done.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    // A condition that already holds returns at once, without running the event loop.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    // The condition is checked on the GUI thread every 20 ms, so an expensive done() adds to the
    // measured gaps, and success may be noticed up to 20 ms late.
    poll.start(20);
    // The loop is the receiver, so when done() ends the wait early and the loop is destroyed, the
    // pending shot goes with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more because the loop may have ended through the time limit; a condition met at
    // the last moment still counts.
    return done();
}

// The condition never holds, so the time limit ends the wait. Unlike a sleep this keeps the event
// loop running, and with it the heartbeat.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// Finds the first child of type T, a button by its caption without surrounding spaces and any
// other type by its placeholder. Callers need no null check: without a match the program ends with
// status 2.
template <typename T> T* byText(QWidget* root, const QString& text) {
    for (T* w : root->findChildren<T*>()) {
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (w->text().trimmed() == text) {
                return w;
            }
        } else if (w->placeholderText() == text) {
            return w;
        }
    }
    std::fprintf(stderr, "gui-freeze: no widget \"%s\"\n", qPrintable(text));
    std::exit(2);
}

// Sends a press and a release per character straight to the widget. The key code is 0, so only the
// event's text says what was typed; sendEvent returns after the widget has handled the event.
void typeText(QWidget* target, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
}

// Fills the clipboard itself, so in a measured body that cost counts too; scenarios that fill it
// beforehand call the entry's paste() directly.
void paste(QPlainTextEdit* entry, const QString& text) {
    QApplication::clipboard()->setText(text);
    entry->setFocus();
    entry->paste();
}

// What one scenario reports: gaps holds the four figures from Heartbeat::stop(), finished says
// whether the body reached its goal in time, and note is free text for the printed line.
struct Outcome {
    std::vector<double> gaps;
    double seconds = 0;
    bool finished = false;
    std::string note;
};

// One window and one set of preferences serve all scenarios; each scenario puts its own page into
// the window and then measures it. Needs a QApplication before it is constructed.
class Bench {
public:
    Bench() : m_prefs(Prefs::defaultPath("ambertrove-bench")) {
        m_window.resize(1000, 800);
        m_window.show();
        // A widget gets the keyboard focus only in an active window, and the scenarios call
        // setFocus() before they paste.
        m_window.activateWindow();
    }

    // Widgets found in a page are valid only until the next call, which deletes that page. The App
    // object lives only for this call, while the Prefs it points to stay with the Bench.
    QWidget* page(QWidget* (*builder)(App&, QMainWindow*)) {
        App app{qobject_cast<QApplication*>(QCoreApplication::instance()), &m_prefs};
        QWidget* p = builder(app, &m_window);
        m_window.setCentralWidget(p); // the previous page goes
        // Handles the events that showing the page has queued, so that this work does not fall
        // into the measurement.
        QApplication::processEvents();
        return p;
    }

    // Runs one scenario under the heartbeat.
    Outcome measure(const std::function<bool(Outcome&)>& body) {
        Outcome out;
        QElapsedTimer clock;
        clock.start();
        m_heartbeat.start();
        // The body runs on the GUI thread and has to let the event loop run, through waitUntil or
        // pause, or there are no ticks to measure. It may set the note; gaps and seconds are
        // filled in after it.
        out.finished = body(out);
        out.gaps = m_heartbeat.stop();
        out.seconds = static_cast<double>(clock.elapsed()) / 1000;
        return out;
    }

private:
    QMainWindow m_window;
    Prefs m_prefs;
    Heartbeat m_heartbeat;
};

// Builds an array of records without a line break, so an editor gets it as one huge line. It stops
// after the record that reaches the wanted size, hence the spare room reserved. Record 3, for
// example, is active, has score 0.75, city "Town 3" and zip "10003".
QString singleLineJson(qsizetype bytes) {
    QString text;
    text.reserve(bytes + 200);
    text += u'[';
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) {
            text += u',';
        }
        text += QStringLiteral("{\"id\":%1,\"name\":\"user %1\",\"email\":\"user%1@example.com\","
                               "\"active\":%2,\"score\":%3,\"tags\":[\"a\",\"b\"],"
                               "\"address\":{\"city\":\"Town %4\",\"zip\":\"%5\"}}")
                    .arg(i)
                    .arg(i % 3 == 0 ? "true" : "false")
                    .arg(i * 0.25)
                    .arg(i % 97)
                    .arg(10000 + i % 90000);
    }
    text += u']';
    return text;
}

Outcome jsonScenario(Bench& bench) {
    QWidget* p = bench.page(jsonScreen);
    auto* editor = byText<QPlainTextEdit>(p, "{}");
    auto* indented = byText<QPushButton>(p, "Format Indented");
    const QString text = singleLineJson(20'000'000);
    // Done before measuring, so that only the paste itself is timed.
    QApplication::clipboard()->setText(text);
    return bench.measure([&](Outcome& out) {
        editor->setFocus();
        editor->paste();
        if (!waitUntil(
                [&] {
                    // A document counts one closing paragraph separator beyond its text, so a
                    // count above text.size() means the whole text is in.
                    return !entryTextPending(editor) &&
                           editor->document()->characterCount() > text.size();
                },
                120'000)) {
            out.note = "paste not laid out";
            return false;
        }
        // Five seconds with the cursor blinking on the long line.
        for (int i = 0; i < 10; ++i) {
            // Asks for a repaint of the cursor's rectangle, as a blink does, ten times at 500 ms
            // intervals.
            editor->viewport()->update(editor->cursorRect());
            pause(500);
        }
        indented->click();
        const bool done =
            waitUntil([&] { return indented->isEnabled() && !entryTextPending(editor); }, 300'000);
        out.note = "formatted " + std::to_string(editor->document()->characterCount()) + " chars";
        return done;
    });
}

Outcome calcScenario(Bench& bench) {
    QWidget* p = bench.page(calcScreen);
    auto* input = byText<QPlainTextEdit>(p, "Enter expression to evaluate");
    // The output is found by elimination: the plain text entry that is not the input.
    QPlainTextEdit* output = nullptr;
    for (auto* e : p->findChildren<QPlainTextEdit*>()) {
        if (e != input) {
            output = e;
        }
    }
    QString sheet;
    for (int i = 1; i <= 20'000; ++i) {
        sheet += QStringLiteral("v%1 = %1*2+sqrt(%1)\n").arg(i);
    }
    QApplication::clipboard()->setText(sheet);
    return bench.measure([&](Outcome& out) {
        input->setFocus();
        input->paste();
        // The pasted text shows (and the entry takes keys again) once it is laid out.
        waitUntil([&] { return !entryTextPending(input); }, 120'000);
        // The sheet ends with a line feed, so typing at the end starts a new line that uses the
        // first and last names.
        input->moveCursor(QTextCursor::End);
        const QString typed = "total = v1 + v20000";
        // Twenty keys with 150 ms after each take about three seconds, and the event loop runs in
        // between, as with a person typing.
        for (QChar c : typed + QStringLiteral(" ")) {
            typeText(input, QString(c));
            pause(150);
        }
        // The last line evaluated shows that the newest pass is in.
        const bool done = waitUntil(
            [&] {
                // The pending check comes first, so the whole output is fetched and searched only
                // when nothing is waiting. No other line can match, as the names in the sheet all
                // start with "v".
                return !entryTextPending(output) &&
                       entryText(output).contains(QStringLiteral("total = "));
            },
            600'000);
        out.note = std::to_string(output->document()->blockCount()) + " output lines";
        return done;
    });
}

Outcome percentileScenario(Bench& bench) {
    QWidget* p = bench.page(percentileScreen);
    auto* list = p->findChildren<QPlainTextEdit*>().front();
    QLineEdit* count = p->findChildren<QLineEdit*>().front();
    std::string bytes;
    // Yields unsorted values with two decimals: i = 1 gives 7919.01 and i = 13 gives 2944.13. The
    // product reaches about 5.5 billion, more than 32 bits hold, so i relies on the 64-bit long of
    // 64-bit Linux.
    for (long i = 0; i < 700'000; ++i) {
        char number[32];
        const int n =
            std::snprintf(number, sizeof number, "%ld.%02ld\n", (i * 7919) % 100003, i % 100);
        bytes.append(number, static_cast<std::size_t>(n));
    }
    const QString values = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    QApplication::clipboard()->setText(values);
    return bench.measure([&](Outcome& out) {
        paste(list, values);
        // One value per line, so the exact count shows that the whole list was taken in.
        const bool done = waitUntil([&] { return count->text() == "700000"; }, 300'000);
        out.note = "count " + count->text().toStdString();
        return done;
    });
}

Outcome hashScenario(Bench& bench) {
    QWidget* p = bench.page(hashScreen);
    auto* input = byText<QPlainTextEdit>(p, "Enter text to hash");
    QLineEdit* size = p->findChildren<QLineEdit*>().front();
    QString text;
    const QString line = QStringLiteral(
        "2026-12-15T21:50:58.123456Z host app[1234]: request served in 12 ms, status 200\n");
    while (text.size() < 50'000'000) {
        text += line;
    }
    // The size field is compared as UTF-8 bytes. Working the number out here keeps the conversion
    // of some 50 million characters out of the measurement.
    const QString bytes = QString::number(text.toUtf8().size());
    QApplication::clipboard()->setText(text);
    return bench.measure([&](Outcome& out) {
        input->setFocus();
        input->paste();
        const bool done = waitUntil([&] { return size->text() == bytes; }, 300'000);
        out.note = "size " + size->text().toStdString();
        return done;
    });
}

Outcome deepJsonScenario(Bench& bench) {
    QWidget* p = bench.page(jsonScreen);
    auto* editor = byText<QPlainTextEdit>(p, "{}");
    auto* indented = byText<QPushButton>(p, "Format Indented");
    // Only 19,998 characters, but nested 9,999 deep, so indentation that grows with each level
    // makes the result far longer than the input. The text is set before measuring; only the
    // formatting is timed.
    editor->setPlainText(QString(9999, u'[') + QString(9999, u']'));
    return bench.measure([&](Outcome& out) {
        indented->click();
        const bool done =
            waitUntil([&] { return indented->isEnabled() && !entryTextPending(editor); }, 600'000);
        out.note = "formatted " + std::to_string(editor->document()->characterCount()) + " chars";
        return done;
    });
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reports. The socket
// is closed again so that the page's server can bind the port itself.
int freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that starts the same way.
        if (line.starts_with(field + ":")) {
            // stol skips the blanks before the number and stops at the unit after it; a field that
            // is not there gives -1.
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// Starts a new peak for VmHWM.
void resetPeakRss() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    // The value 5 tells the Linux kernel to set the peak back to the current resident size; it is
    // written out when the stream closes at the end of the function.
    clearRefs << "5";
}

Outcome syslogScenario(Bench& bench) {
    QWidget* p = bench.page(syslogScreen);
    auto* address = byText<QLineEdit>(p, "Listen address");
    auto* serve = byText<QPushButton>(p, "Serve");
    auto* log = byText<LogView>(p, "Log will appear here");
    const int port = freeUdpPort();
    address->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    serve->click();
    // The server is already started and the peak is reset before the baseline is read, so growth
    // and peak cover the filling of the log, not the start of the page.
    resetPeakRss();
    const long before = statusKb("VmRSS");
    constexpr int kDatagrams = 1'000'000;
    Outcome result = bench.measure([&](Outcome& out) {
        // Set by the sender thread and read by the GUI thread while it waits, hence atomic.
        std::atomic<bool> sent = false;
        // Sending from a thread of its own leaves the GUI thread only the page's work. The lambda
        // refers to local variables, so the thread must be joined before this body returns.
        std::thread sender([&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kDatagrams; ++i) {
                const std::string msg =
                    "<13>Dec 15 21:50:58 bench app: message " + std::to_string(i);
                ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
                if (i % 1000 == 999) { // a thousand every 10 ms: all within 10 seconds
                    // Wakes at times counted from the start, so delays do not add up: after i =
                    // 999 at 9 ms, after i = 1999 at 19 ms, after the last datagram at 9999 ms.
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(i / 100));
                }
            }
            ::close(fd);
            sent = true;
        });
        waitUntil([&] { return sent.load(); }, 60'000);
        sender.join();
        pause(1000); // the last batches arrive
        const long after = statusKb("VmRSS");
        const long peak = statusKb("VmHWM");
        char growth[96];
        std::snprintf(growth, sizeof growth, "memory growth %.1f MB (peak %.1f MB); ",
                      double(after - before) / 1024, double(peak - before) / 1024);
        out.note = growth + std::to_string(log->rowCount()) +
                   " log rows, first: " + log->rowText(0).left(60).toStdString();
        // Finished here means only that the sending is over. UDP does not promise delivery, so no
        // row count is required; the note gives the count instead.
        return true;
    });
    // The same button now stops the server. This has to happen before the next page comes, as
    // destroying a ServerToggle leaves its server running.
    serve->click();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the temporary directory is removed only after the
    // pages and preferences are gone. The variable set next points the XDG configuration directory
    // there, away from the user's own settings.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    initLogging();
    registerAppMetadata(ambertroveMetadata());
    QApplication app(argc, argv);
    // Read after QApplication is constructed, which removes the options meant for Qt, such as
    // -platform, from argc and argv; what is left are scenario names.
    std::vector<std::string> chosen(argv + 1, argv + argc);
    if (chosen.empty()) {
        chosen = {"json", "calc", "percentile", "hash", "deep-json", "syslog"};
    }
    const std::vector<std::pair<std::string, Outcome (*)(Bench&)>> scenarios = {
        {"json", jsonScenario}, {"calc", calcScenario},          {"percentile", percentileScenario},
        {"hash", hashScenario}, {"deep-json", deepJsonScenario}, {"syslog", syslogScenario},
    };
    Bench bench;
    int failures = 0;
    for (const std::string& name : chosen) {
        // Names are looked up one at a time, so an unknown one ends the program with status 2
        // after the scenarios before it have run and printed.
        auto it = std::find_if(scenarios.begin(), scenarios.end(),
                               [&](const auto& s) { return s.first == name; });
        if (it == scenarios.end()) {
            std::fprintf(stderr, "gui-freeze: unknown scenario %s\n", name.c_str());
            return 2;
        }
        const Outcome out = it->second(bench);
        std::printf("%-10s longest gap %7.1f ms, next %7.1f, third %7.1f; most GUI CPU in one gap "
                    "%7.1f ms; %6.1f s; %s (%s)\n",
                    name.c_str(), out.gaps[0], out.gaps[1], out.gaps[2], out.gaps[3], out.seconds,
                    out.finished ? "finished" : "NOT FINISHED", out.note.c_str());
        // Output to a pipe or file is buffered; flushing shows each line as soon as its scenario
        // is over, even if a later one ends the program.
        std::fflush(stdout);
        failures += out.finished ? 0 : 1;
    }
    // The status reflects only whether the scenarios finished; a long gap is reported but does not
    // fail the run.
    return failures == 0 ? 0 : 1;
}
