#include "crypto-checksum.hpp"

#include "gui-thread.hpp"
#include "hashes.hpp"
#include "log.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace ambertrove {
namespace {

constexpr const char* kPathPref = "checksumPath";
// Initially ticked.
constexpr std::string_view kDefaultAlgos[] = {"MD5", "SHA1", "SHA256"};

// Shows bytes hashed against the total; busy until the walk knows the total.
void showProgress(QProgressBar* bar, const ChecksumProgress& progress) {
    const std::uint64_t total = progress.Total;
    if (!progress.TotalKnown) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, 1000);
    const std::uint64_t done = std::min<std::uint64_t>(progress.Done, total);
    bar->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
}

} // namespace

QWidget* checksumScreen(App& app, QMainWindow* window) {
    Prefs* prefs = app.prefs;
    QLineEdit* pathEntry = lineEntry("Enter file or directory path to checksum");
    if (prefs != nullptr) {
        pathEntry->setText(QString::fromStdString(prefs->string(kPathPref)));
    }
    QPushButton* browse = button("Browse", [pathEntry, prefs, window] {
        const QUrl chosen = QFileDialog::getOpenFileUrl(window);
        if (chosen.isEmpty()) {
            return; // cancelled
        }
        const std::string path = pathFromLocation(chosen.toString().toStdString());
        pathEntry->setText(QString::fromStdString(path));
        if (prefs != nullptr) {
            prefs->setString(kPathPref, path);
        }
    });

    // Ten boxes filled column by column over two rows; the last column holds "Start" below an
    // empty cell.
    auto* options = new QWidget;
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(0, 0, 0, 0);
    std::vector<QCheckBox*> boxes;
    for (const HashAlgorithm& algo : hashAlgorithms()) {
        const int index = static_cast<int>(boxes.size());
        auto* box = new QCheckBox(QString::fromUtf8(algo.Name.data(), algo.Name.size()));
        box->setChecked(std::ranges::find(kDefaultAlgos, algo.Name) != std::end(kDefaultAlgos));
        grid->addWidget(box, index % 2, index / 2);
        boxes.push_back(box);
    }
    QPlainTextEdit* result = multiLineEntry("Result will appear here");
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFormat("%p%");
    auto* timer = new QTimer(bar);
    timer->setInterval(100);
    auto progress = std::make_shared<std::shared_ptr<ChecksumProgress>>();
    QObject::connect(timer, &QTimer::timeout, bar, [bar, progress] {
        if (*progress) {
            showProgress(bar, **progress);
        }
    });

    auto* start = new QPushButton("Start");
    QObject::connect(start, &QPushButton::clicked, start, [=] {
        result->clear();
        std::vector<std::string> algos;
        for (QCheckBox* box : boxes) {
            if (box->isChecked()) {
                algos.push_back(box->text().toStdString());
            }
        }
        if (algos.empty()) {
            result->setPlainText("Please select at least one hashing algorithm");
            return;
        }
        const std::string path = pathEntry->text().toStdString();
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            const std::string error = std::generic_category().message(errno);
            result->setPlainText(
                QString::fromStdString(path.empty() ? error : path + ": " + error));
            return;
        }
        const bool isDirectory = S_ISDIR(info.st_mode);

        start->setEnabled(false);
        *progress = std::make_shared<ChecksumProgress>();
        bar->setValue(0);
        showProgress(bar, **progress);
        timer->start();
        const QPointer<QPlainTextEdit> resultGuard(result);
        const QPointer<QPushButton> startGuard(start);
        const QPointer<QProgressBar> barGuard(bar);
        const std::shared_ptr<ChecksumProgress> runProgress = *progress;
        const auto task = [=] {
            std::string text;
            try {
                text = checksumResult(path, isDirectory, algos, runProgress.get());
            } catch (const std::exception& e) { // out of memory or threads: say so, keep going
                text = std::string("Error: ") + e.what();
            }
            runOnGui([=] {
                if (barGuard) {
                    timer->stop();
                    showProgress(barGuard, *runProgress);
                }
                if (resultGuard) {
                    resultGuard->setPlainText(QString::fromStdString(text));
                }
                if (startGuard) {
                    startGuard->setEnabled(true);
                }
            });
        };
        try {
            std::thread(task).detach();
        } catch (const std::system_error& e) {
            AT_LOG_ERROR("checksum: cannot start a task", e.what());
            timer->stop();
            start->setEnabled(true);
            result->setPlainText(QString("Error: ") + e.what());
        }
    });
    grid->addWidget(start, 1, 5);

    QWidget* top = vbox({border(nullptr, nullptr, nullptr, browse, pathEntry), options});
    return border(top, bar, nullptr, nullptr, result);
}

} // namespace ambertrove
