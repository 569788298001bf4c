/*
 * Covers the version text at three levels: versionText with chosen inputs, the build line made for
 * this build, and the block the executable prints for -v. The last compares output from another
 * process with BuildVersion called here, so both must be built with the same settings.
 */
#include "version.hpp"

#include "main-app.hpp"
#include "support/test-support.hpp"

#include <QtGlobal>

#include <gtest/gtest.h>

using namespace ambertrove;

namespace {

TEST(Version, TextFollowsBuildVersionAndReleaseFlag) {
    AppMetadata release = ambertroveMetadata();
    AppMetadata debug = release;
    debug.Release = false;
    // A build version of v0.0.0 gives way to the version in the metadata; any other wins over it.
    // Quotes are removed wherever they stand, so v2."3" becomes v2.3, and the release flag alone
    // picks -r or -d.
    EXPECT_EQ(versionText(release, "v0.0.0"), "v1.0.4-r");
    EXPECT_EQ(versionText(debug, "v0.0.0"), "v1.0.4-d");
    EXPECT_EQ(versionText(release, "\"v2.3.4\""), "v2.3.4-r");
    EXPECT_EQ(versionText(debug, "v2.\"3\""), "v2.3-d");
}

TEST(Version, BuildLineNamesPlatformToolchainAndToolkit) {
    const std::string line = BuildVersion();
    EXPECT_TRUE(line.starts_with("v1.0.4-r linux/")) << line;
    EXPECT_TRUE(line.ends_with(" qt/" QT_VERSION_STR)) << line;
    EXPECT_EQ(toolkitVersion(), QT_VERSION_STR);
}

TEST(Version, ExecutablePrintsNineLineBlock) {
    const auto result = testing_support::runAmbertrove({"-v"});
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // The first line carries the resolved version, while "version:" shows the raw v0.0.0. The
    // empty third line counts towards the nine.
    const std::string expected = "Ambertrove " + BuildVersion() + "\n" + std::string(kWebsite) +
                                 "\n"
                                 "\n"
                                 "version: v0.0.0\n"
                                 "app id: " +
                                 std::string(kAppId) +
                                 "\n"
                                 "app name: Ambertrove.exe\n"
                                 "app version: 1.0.4\n"
                                 "app build: 4\n"
                                 "app release: true\n";
    EXPECT_EQ(result.out, expected);
}

} // namespace
