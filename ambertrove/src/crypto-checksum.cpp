#include "crypto-checksum.hpp"

#include "file-drop.hpp"

#include "crypto-checksum-hash.hpp"
#include "crypto-checksum-verify.hpp"
#include "gui-thread.hpp"
#include "hashes.hpp"
#include "large-text.hpp"
#include "utils.hpp"
#include "widgets.hpp"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace ambertrove {
namespace {

constexpr const char* kPathPref = "checksumPath";
// Initially ticked.
constexpr HashId kDefaultAlgos[] = {HashId::Md5, HashId::Sha1, HashId::Sha256};

// Shows bytes hashed against the total; busy until the walk knows the total.
void showProgress(QProgressBar* bar, const ChecksumProgress& progress) {
    const std::uint64_t total = progress.Total;
    if (!progress.TotalKnown) {
        bar->setRange(0, 0);
        return;
    }
    if (total == 0 && progress.Done > 0) {
        bar->setRange(0, 0); // a device or pipe: no size to measure against
        return;
    }
    bar->setRange(0, 1000);
    const std::uint64_t done = std::min<std::uint64_t>(progress.Done, total);
    bar->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
}

// The run going on, if any: what the progress timer reads and what "Cancel" stops.
struct ChecksumRun {
    std::shared_ptr<ChecksumProgress> Progress;
    std::shared_ptr<CancelSource> Cancel;
};

} // namespace

// The results of several paths, one after another with a blank line between, each as a run of
// its own would show it.
std::string checksumEach(const std::vector<std::string>& paths, const std::vector<HashId>& algos,
                         ChecksumProgress* progress, std::stop_token stop) {
    std::string out;
    for (const std::string& path : paths) {
        if (stop.stop_requested() && out.ends_with(kChecksumCancelled)) {
            break;
        }
        if (!out.empty()) {
            out += "\n\n";
        }
        if (stop.stop_requested()) {
            out += kChecksumCancelled;
            break;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            out += path + ": " + std::generic_category().message(errno);
            continue;
        }
        out += checksumResult(path, S_ISDIR(info.st_mode), algos, progress, stop);
    }
    return out;
}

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
    // empty cell, and "Cancel" stands beside it.
    auto* options = new QWidget;
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(0, 0, 0, 0);
    std::vector<std::pair<QCheckBox*, HashId>> boxes;
    for (const HashAlgorithm& algo : hashAlgorithms()) {
        const int index = static_cast<int>(boxes.size());
        auto* box = new QCheckBox(QString::fromUtf8(algo.Name.data(), algo.Name.size()));
        box->setChecked(std::ranges::find(kDefaultAlgos, algo.Id) != std::end(kDefaultAlgos));
        grid->addWidget(box, index % 2, index / 2);
        boxes.emplace_back(box, algo.Id);
    }
    QPlainTextEdit* result = multiLineEntry("Result will appear here");
    passTabOn(result);
    auto* bar = new QProgressBar;
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setFormat("%p%");
    auto* timer = new QTimer(bar);
    timer->setInterval(100);
    auto run = std::make_shared<ChecksumRun>();
    QObject::connect(timer, &QTimer::timeout, bar, [bar, run] {
        if (run->Progress) {
            showProgress(bar, *run->Progress);
        }
    });

    // The expected digest for "Verify"; empty, the path names a checksum list to check.
    QLineEdit* expected =
        lineEntry("Expected digest to verify the file against (empty: the path is a checksum "
                  "file whose files are verified)");

    auto* start = new QPushButton("Start");
    auto* verify = new QPushButton("Verify");
    auto* cancel = new QPushButton("Cancel");
    cancel->setEnabled(false);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [cancel, run] {
        if (run->Cancel) {
            run->Cancel->stop();
        }
        cancel->setEnabled(false); // the run ends within a read; its result re-enables "Start"
    });

    // Starts a run of job on the background pool with the progress bar and "Cancel" in step.
    const auto startRun = [=](auto job) {
        start->setEnabled(false);
        verify->setEnabled(false);
        cancel->setEnabled(true);
        run->Progress = std::make_shared<ChecksumProgress>();
        run->Cancel = std::make_shared<CancelSource>();
        bar->setValue(0);
        showProgress(bar, *run->Progress);
        timer->start();
        runInBackground(
            result,
            [job, progress = run->Progress, stop = run->Cancel->token()] {
                try {
                    return job(progress.get(), stop);
                } catch (const std::exception& e) { // out of memory or threads: say so
                    return std::string("Error: ") + e.what();
                }
            },
            [=](std::string text) {
                timer->stop();
                showProgress(bar, *run->Progress);
                // A long verify report is laid out off the GUI thread.
                setEntryText(result, QString::fromStdString(text));
                start->setEnabled(true);
                verify->setEnabled(true);
                cancel->setEnabled(false);
                run->Cancel.reset();
            });
    };
    const auto tickedAlgos = [boxes] {
        std::vector<HashId> algos;
        for (const auto& [box, id] : boxes) {
            if (box->isChecked()) {
                algos.push_back(id);
            }
        }
        return algos;
    };
    // The path as typed, when it can be examined; otherwise the error is shown.
    const auto examinePath = [pathEntry, result](bool& isDirectory) -> std::optional<std::string> {
        const std::string path = pathEntry->text().toStdString();
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            const std::string error = std::generic_category().message(errno);
            result->setPlainText(
                QString::fromStdString(path.empty() ? error : path + ": " + error));
            return std::nullopt;
        }
        isDirectory = S_ISDIR(info.st_mode);
        return path;
    };

    QObject::connect(start, &QPushButton::clicked, start, [=] {
        result->clear();
        const std::vector<HashId> algos = tickedAlgos();
        if (algos.empty()) {
            result->setPlainText("Please select at least one hashing algorithm");
            return;
        }
        bool isDirectory = false;
        const std::optional<std::string> path = examinePath(isDirectory);
        if (!path) {
            return;
        }
        startRun(
            [path = *path, isDirectory, algos](ChecksumProgress* progress, std::stop_token stop) {
                return checksumResult(path, isDirectory, algos, progress, std::move(stop));
            });
    });
    QObject::connect(verify, &QPushButton::clicked, verify, [=] {
        result->clear();
        bool isDirectory = false;
        const std::optional<std::string> path = examinePath(isDirectory);
        if (!path) {
            return;
        }
        if (isDirectory) {
            result->setPlainText(QString::fromStdString(
                *path + ": a directory; verify a file, or a checksum file that lists files"));
            return;
        }
        // The ticked boxes decide between SHA-2 and SHA-3 where a digest's length fits both.
        const std::vector<HashId> algos = tickedAlgos();
        const std::string digest = expected->text().toStdString();
        startRun([path = *path, digest, algos](ChecksumProgress* progress, std::stop_token stop) {
            if (digest.find_first_not_of(" \t") == std::string::npos) {
                return verifyChecksumFile(path, algos, progress, std::move(stop));
            }
            return verifyDigest(path, digest, algos, progress, std::move(stop));
        });
    });
    QObject::connect(expected, &QLineEdit::returnPressed, verify, &QPushButton::click);
    grid->addWidget(start, 1, 5);
    grid->addWidget(cancel, 1, 6);
    grid->addWidget(verify, 0, 6);

    // Says why a drop was not taken; hidden until then.
    QLabel* notice = label("");
    notice->setWordWrap(true);
    notice->hide();
    QWidget* top =
        vbox({border(nullptr, nullptr, nullptr, browse, pathEntry), expected, options, notice});
    QWidget* page = border(top, bar, nullptr, nullptr, result);

    // A dropped file or folder is checksummed as if chosen with "Browse" and started; several
    // are checksummed in turn, their blocks in drop order.
    acceptFileDrops(page, [=](const QStringList& paths) {
        if (!start->isEnabled()) {
            notice->setText("A run is in progress: drop again when it has ended");
            notice->show();
            return;
        }
        const std::vector<HashId> algos = tickedAlgos();
        if (algos.empty()) {
            notice->setText("Please select at least one hashing algorithm");
            notice->show();
            return;
        }
        notice->hide();
        pathEntry->setText(paths.front());
        if (prefs != nullptr) {
            prefs->setString(kPathPref, paths.front().toStdString());
        }
        if (paths.size() == 1) {
            start->click();
            return;
        }
        result->clear();
        std::vector<std::string> files;
        for (const QString& path : paths) {
            files.push_back(path.toStdString());
        }
        startRun([files, algos](ChecksumProgress* progress, std::stop_token stop) {
            return checksumEach(files, algos, progress, std::move(stop));
        });
    });
    return page;
}

} // namespace ambertrove
