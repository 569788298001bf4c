#pragma once
#include "app.hpp"
#include "top-sysinfo-platform.hpp"

#include <QPointer>

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;

namespace ambertrove {

// The page of the system information report and live usage.
QWidget* sysinfoScreen(App& app, QMainWindow* window);

// The two usage lines of the page: a label and a bar each for memory and disk space.
struct UsageWidgets {
    QPointer<QLabel> MemoryLabel;
    QPointer<QProgressBar> MemoryBar;
    QPointer<QLabel> DiskLabel;
    QPointer<QProgressBar> DiskBar;
};

// Starts the background task that refreshes the usage lines once a second, from now until a
// query fails, the widgets are destroyed or the program quits. Call on the GUI thread; updates
// reach the widgets only through the GUI thread.
void startMonitoring(QLabel* memoryLabel, QProgressBar* memoryBar, QLabel* diskLabel,
                     QProgressBar* diskBar);

// Shows one reading in the usage lines (GUI thread); widgets already gone are skipped.
void showUsage(const UsageWidgets& widgets, const MemoryStat& memory, const DiskUsage& disk);

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", ... in powers of 1024.
std::string formatBytes(std::uint64_t n);

} // namespace ambertrove
