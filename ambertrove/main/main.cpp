// Entry point: parses the command line, runs a command-line mode without a display, or opens
// the main window.
#include "cli-commands.hpp"
#include "cli-hash-bench.hpp"
#include "cli-list-files.hpp"
#include "log.hpp"
#include "main-app.hpp"
#include "main-main.hpp"
#include "main-modules.hpp"
#include "main-options.hpp"
#include "prefs.hpp"
#include "top-sysinfo-report.hpp"
#include "version.hpp"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

#include <cstdio>
#include <string>
#include <vector>

using namespace ambertrove;

namespace {

// Metadata and the module registry exist before main runs.
const bool kInitialised = [] {
    registerAppMetadata(ambertroveMetadata());
    modules();
    return true;
}();

void applyMetadata(QCoreApplication& app) {
    const AppMetadata& m = appMetadata();
    app.setApplicationName(QString::fromStdString(m.Name));
    app.setApplicationVersion(QString::fromStdString(m.Version));
    app.setOrganizationDomain(QString::fromStdString(m.ID));
}

int runCommandLineMode(const Options& options) {
    if (options.Version) {
        PrintVersion();
        return 0;
    }
    if (options.SysInfo) {
        const std::string report = GetSysInfo() + "\n";
        std::fwrite(report.data(), 1, report.size(), stdout);
        return 0;
    }
    if (options.HashBench) {
        RunHashBenchmark();
        return 0;
    }
    RunListFiles(options.Positional.empty() ? std::string() : options.Positional.front());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    initLogging();
    // `ambertrove TOOL ...`: a tool's command form, never the window.
    if (const auto status = runToolCommandLine(argc, argv)) {
        return *status;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(argv[0], args);
    if (parsed.exit) {
        std::fputs(parsed.errorText.c_str(), stderr);
        return parsed.exitStatus;
    }
    const Options& options = parsed.options;
    if (!options.Scale.empty()) {
        // Read by the toolkit when the application object is created; passed on unchecked.
        qputenv("QT_SCALE_FACTOR", QByteArray::fromStdString(options.Scale));
    }
    // Our own options are parsed already: the toolkit sees only the program name, so no
    // positional argument is mistaken for one of its options.
    int toolkitArgc = 1;

    if (options.Version || options.SysInfo || options.HashBench || options.ListFiles) {
        QCoreApplication app(toolkitArgc, argv);
        applyMetadata(app);
        return runCommandLineMode(options);
    }

    QApplication app(toolkitArgc, argv);
    applyMetadata(app);
    QGuiApplication::setDesktopFileName(QString::fromStdString(appMetadata().ID));
    QApplication::setWindowIcon(QIcon(":/Icon.png"));

    setWindowedLogFormat();
    LogLifecycle(app);
    quitOnTerminateSignals();
    QMainWindow window;
    window.setWindowTitle("Ambertrove");
    Prefs prefs(Prefs::defaultPath(appMetadata().ID));
    App context{&app, &prefs};
    Setup(context, &window);
    window.show();
    return app.exec();
}
