#include "prefs.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

using ambertrove::Prefs;
using namespace testing_support;

namespace {

std::filesystem::path prefsFile() { return configDir() / "app.test" / "preferences.json"; }

TEST(Prefs, LivesUnderConfigFolderNamedByAppId) {
    EXPECT_EQ(Prefs::defaultPath("app.test"), prefsFile());
}

TEST(Prefs, KeepsValuesAcrossInstancesAndLeavesNoTemporaryFiles) {
    {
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
    EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST(Prefs, UnusableFileStartsEmptyWithLogLineAndIsRepairedOnWrite) {
    const std::pair<const char*, std::string> cases[] = {
        {"missing", ""},
        {"truncated", "{\"lastModule\": \"js"},
        {"not JSON", "\x01\x02 garbage"},
        {"not an object", "[\"lastModule\"]"},
        {"empty", ""},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(prefsFile().parent_path());
        if (std::string(what) != "missing") {
            writeFile(prefsFile(), content);
        }
        LogCapture log;
        Prefs prefs(prefsFile());
        EXPECT_EQ(prefs.string("lastModule", "welcome"), "welcome");
        EXPECT_EQ(log.linesWith("Preferences:").size(), 1u);

        prefs.setString("lastModule", "sort");
        EXPECT_EQ(Prefs(prefsFile()).string("lastModule"), "sort");
    }
}

TEST(Prefs, ValueOfAnotherTypeReadsAsFallback) {
    writeFile(prefsFile(), R"({"lastModule": 42, "checksumPath": "/srv"})");
    Prefs prefs(prefsFile());
    EXPECT_EQ(prefs.string("lastModule", "welcome"), "welcome");
    EXPECT_EQ(prefs.string("checksumPath"), "/srv");
}

} // namespace
