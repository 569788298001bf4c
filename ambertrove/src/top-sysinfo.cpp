/*
 * Builds the system page: the report text fills the centre, with live memory and disk usage below
 * it. A background task takes a reading, posts it to the GUI thread, which updates the labels and
 * bars, and then pauses for a second. The task and the widgets' destroyed handlers share one
 * MonitorState, whose mutex guards the flag that tells the task to end. Losing any one of the four
 * usage widgets ends the refresh for them all.
 */
#include "top-sysinfo.hpp"

#include "gui-thread.hpp"
#include "log.hpp"
#include "top-sysinfo-report.hpp"
#include "widgets.hpp"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace ambertrove {
namespace {

// Whether the widgets the monitor updates still exist. The GUI thread clears it when they are
// destroyed; the monitor posts only while holding the lock and finding it set, so nothing is
// queued for widgets that are gone, and it wakes at once to end. It also wakes and ends when
// the program quits.
struct MonitorState {
    std::mutex Mutex;
    // The "any" variant is needed because the wait also takes a stop token.
    std::condition_variable_any Wake;
    // Read and written only with Mutex held; once false it stays false.
    bool WidgetsAlive = true;
};

QString usageText(const char* what, double percent, std::uint64_t used, std::uint64_t total) {
    return QString::fromStdString(
        fmt::format("{}: {:.2f}% ({} / {})", what, percent, formatBytes(used), formatBytes(total)));
}

// Clamps to the 0 to 100 range that sysinfoScreen gives the bars. The cast cuts the fraction, so
// 99.9 shows as 99 and a full bar means 100 percent.
int barValue(double percent) {
    return percent <= 0 ? 0 : percent >= 100 ? 100 : static_cast<int>(percent);
}

void monitor(const UsageWidgets& widgets, const std::shared_ptr<MonitorState>& state) {
    AT_LOG("Starting system resource monitoring...");
    const std::string drive = systemDrivePath();
    const std::stop_token quit = backgroundStopToken();
    while (!quit.stop_requested()) {
        // Both queries run before the lock is taken, so a slow one does not hold up the GUI thread
        // in the destroyed handler.
        const auto memory = queryMemory();
        if (!memory) {
            AT_LOG("error retrieving memory information: {}", memory.error());
            return;
        }
        const auto disk = queryDiskUsage(drive);
        if (!disk) {
            AT_LOG("error retrieving disk information: {}", disk.error());
            return;
        }
        std::unique_lock lock(state->Mutex);
        // Checked again because the widgets may have gone, or the program begun to quit, while the
        // queries ran.
        if (!state->WidgetsAlive || quit.stop_requested()) {
            return;
        }
        // The readings are copied into the closure. The widgets can still be destroyed before it
        // runs, which is why they travel as QPointers that showUsage tests.
        runOnGui([widgets, m = *memory, d = *disk] { showUsage(widgets, m, d); });
        // The wait releases the lock, so the destroyed handler can get in. It returns true only
        // when the widgets are gone; after a full second or a stop request it returns false, and
        // the loop condition then tells those two apart.
        if (state->Wake.wait_for(lock, quit, std::chrono::seconds(1),
                                 [&] { return !state->WidgetsAlive; })) {
            return;
        }
    }
}

} // namespace

std::string formatBytes(std::uint64_t n) {
    constexpr std::uint64_t kUnit = 1024;
    if (n < kUnit) {
        return fmt::format("{} B", n);
    }
    std::uint64_t divisor = kUnit;
    int exponent = 0;
    // For 1572864 bytes, v starts at 1536, so the divisor grows to 1048576 and v drops to 1: the
    // result is "1.5 MB". The largest 64-bit value stops at exponent 5, so the index never passes
    // 'E'.
    for (std::uint64_t v = n / kUnit; v >= kUnit; v /= kUnit) {
        divisor *= kUnit;
        ++exponent;
    }
    return fmt::format("{:.1f} {}B", static_cast<double>(n) / static_cast<double>(divisor),
                       "KMGTPE"[exponent]);
}

void showUsage(const UsageWidgets& w, const MemoryStat& memory, const DiskUsage& disk) {
    if (w.MemoryLabel) {
        w.MemoryLabel->setText(
            usageText("Memory Usage", memory.UsedPercent, memory.Used, memory.Total));
    }
    if (w.MemoryBar) {
        w.MemoryBar->setValue(barValue(memory.UsedPercent));
    }
    if (w.DiskLabel) {
        w.DiskLabel->setText(
            usageText("Disk Space Usage", disk.UsedPercent, disk.Used, disk.Total));
    }
    if (w.DiskBar) {
        w.DiskBar->setValue(barValue(disk.UsedPercent));
    }
}

void startMonitoring(QLabel* memoryLabel, QProgressBar* memoryBar, QLabel* diskLabel,
                     QProgressBar* diskBar) {
    auto state = std::make_shared<MonitorState>();
    // The handler holds its own share of the state, so it works whether or not the task has
    // already ended. Changing the flag under the lock keeps the change from falling between the
    // monitor's test and its wait, where the wake-up would be lost.
    const auto stop = [state] {
        std::lock_guard lock(state->Mutex);
        state->WidgetsAlive = false;
        state->Wake.notify_all();
    };
    for (QObject* w : std::initializer_list<QObject*>{memoryLabel, memoryBar, diskLabel, diskBar}) {
        QObject::connect(w, &QObject::destroyed, stop);
    }
    // On the background pool for the rest of the run: it ends when the program quits.
    startBackground([widgets = UsageWidgets{memoryLabel, memoryBar, diskLabel, diskBar}, state] {
        monitor(widgets, state);
    });
}

QWidget* sysinfoScreen(App&, QMainWindow*) {
    QPlainTextEdit* report = multiLineEntry();
    passTabOn(report);
    report->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    report->setWordWrapMode(QTextOption::WordWrap);
    // The report is gathered once, as the page is built; only the usage lines change afterwards.
    report->setPlainText(QString::fromStdString(GetSysInfo() + "\n"));

    const auto usageLabel = [] {
        QLabel* l = label(QString());
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    const auto usageBar = [] {
        auto* bar = new QProgressBar;
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(true);
        return bar;
    };
    QLabel* memoryLabel = usageLabel();
    QProgressBar* memoryBar = usageBar();
    QLabel* diskLabel = usageLabel();
    QProgressBar* diskBar = usageBar();
    startMonitoring(memoryLabel, memoryBar, diskLabel, diskBar);

    return border(nullptr, vbox({memoryLabel, memoryBar, diskLabel, diskBar}), nullptr, nullptr,
                  report);
}

} // namespace ambertrove
