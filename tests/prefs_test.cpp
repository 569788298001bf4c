/*
 * Checks the preferences store against real files: where they lie, that values outlive the
 * instance, and what happens to content that cannot be used. A store reads its file when it is
 * built and writes on setString, so the tests prepare the file first and then build a Prefs, often
 * a second one to see what reached the disk. One test starts the whole program on a damaged file.
 */
#include "prefs.hpp"

#include "support/test-support.hpp"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using ambertrove::Prefs;
using namespace testing_support;

namespace {

std::filesystem::path prefsFile() { return configDir() / "app.test" / "preferences.json"; }

TEST(Prefs, LivesUnderConfigFolderNamedByAppId) {
    EXPECT_EQ(Prefs::defaultPath("app.test"), prefsFile());
}

TEST(Prefs, KeepsValuesAcrossInstancesAndLeavesNoTemporaryFiles) {
    {
        // The block ends this instance before the next one is built, so the values read below can
        // only come from the file. The key set twice must give its last value.
        Prefs prefs(prefsFile());
        EXPECT_EQ(prefs.string("lastModule", "welcome"), "welcome");
        prefs.setString("lastModule", "dns-client");
        prefs.setString("sqlitePath", "/tmp/ä b.db");
        prefs.setString("lastModule", "json");
    }
    Prefs again(prefsFile());
    EXPECT_EQ(again.string("lastModule"), "json");
    EXPECT_EQ(again.string("sqlitePath"), "/tmp/ä b.db");
    EXPECT_EQ(again.string("missing", "x"), "x");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(prefsFile().parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    // Comparing the full listing also catches a leftover file whose name the test could not know
    // beforehand.
    EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST(Prefs, UnusableFileIsMovedAsideAndTheStoreStartsEmpty) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // none: no file at all
        bool movedAside;
    };
    // An empty file counts like a missing one and stays in place. Text that is valid JSON but not
    // an object is treated as damaged.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"empty", "", false},
        {"truncated", "{\"lastModule\": \"js", true},
        {"not JSON", "\x01\x02 garbage", true},
        {"not an object", "[\"lastModule\"]", true},
    };
    // The suffix is added to the whole name, giving preferences.json.bad, and does not replace the
    // extension.
    const std::filesystem::path aside = prefsFile().string() + ".bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file and the .bad copy of the round before, which would otherwise upset the
        // check for the moved file.
        std::filesystem::remove_all(prefsFile().parent_path());
        if (c.content) {
            writeFile(prefsFile(), *c.content);
        }
        LogCapture log;
        Prefs prefs(prefsFile());
        EXPECT_EQ(prefs.string("lastModule", "welcome"), "welcome");
        const auto lines = log.linesWith("Preferences:");
        // One line is expected in each case, even for a missing file. The assertion also protects
        // the front() call below from an empty list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front().find(aside.string()) != std::string::npos, c.movedAside)
            << lines.front();

        prefs.setString("lastModule", "sort");
        // The first store is still alive here, so the value must have been written by setString
        // itself and not on destruction.
        EXPECT_EQ(Prefs(prefsFile()).string("lastModule"), "sort");
        // The damaged file is kept, byte for byte, for the user to recover.
        ASSERT_EQ(std::filesystem::exists(aside), c.movedAside);
        if (c.movedAside) {
            EXPECT_EQ(readFile(aside), *c.content);
        }
    }
}

TEST(Prefs, AnEarlierDamagedFileIsNotOverwritten) {
    writeFile(prefsFile().string() + ".bad", "first");
    writeFile(prefsFile(), "second");
    Prefs prefs(prefsFile());
    prefs.setString("lastModule", "json");
    EXPECT_EQ(readFile(prefsFile().string() + ".bad"), "first");
    // With .bad already taken, the next damaged file gets a number, and both contents survive.
    EXPECT_EQ(readFile(prefsFile().string() + ".bad.2"), "second");
}

TEST(Prefs, ProgramStartsWithATruncatedFileAndKeepsItAside) {
    QTemporaryDir config;
    const std::filesystem::path file = std::filesystem::path(config.path().toStdString()) /
                                       "dev.ambertrove.toolbox" / "preferences.json";
    const std::string truncated = "{\"lastModule\": \"sort\", \"checksumPath\": \"/srv/da";
    writeFile(file, truncated);
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display, and XDG_CONFIG_HOME points it
    // at the temporary folder instead of the user's own settings.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(ambertrovePath()), {});
    QByteArray err;
    // Waits for the log line before ending the program, so that terminate does not arrive while it
    // is still starting. The result is asserted only after the process has ended, so a failure
    // leaves none running.
    const bool started = waitForStandardError(process, err, "Lifecycle: Started");
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    // Collects what was written after the awaited line, shutdown included, for the checks and
    // failure messages.
    err += process.readAllStandardError();
    ASSERT_TRUE(started) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("moved aside to " + QByteArray::fromStdString(file.string()) + ".bad"))
        << err.toStdString();
    EXPECT_EQ(readFile(file.string() + ".bad"), truncated);
    // No fallback is passed, so "welcome" comes from the new file the program wrote in place of
    // the damaged one.
    EXPECT_EQ(Prefs(file).string("lastModule"), "welcome");
}

TEST(Prefs, ValueOfAnotherTypeReadsAsFallback) {
    // The number is not turned into the text "42", and one value of the wrong type does not make
    // the rest of the file unusable.
    writeFile(prefsFile(), R"({"lastModule": 42, "checksumPath": "/srv"})");
    Prefs prefs(prefsFile());
    EXPECT_EQ(prefs.string("lastModule", "welcome"), "welcome");
    EXPECT_EQ(prefs.string("checksumPath"), "/srv");
}

} // namespace
