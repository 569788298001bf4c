/*
 * Assembles the version texts from the metadata registered at start, the version fixed by the
 * build, and compiler and platform macros. Registration has to come first, since the readers
 * otherwise see empty default metadata.
 */
#include "version.hpp"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace ambertrove {
namespace {

// A local static is created on first use, so registering works even from another file's static
// initializer. Access to it is not locked, so registration must be over before other threads read
// it.
AppMetadata& registered() {
    static AppMetadata metadata;
    return metadata;
}

std::string targetPlatform() {
#if defined(__linux__)
    std::string os = "linux";
#elif defined(_WIN32)
    std::string os = "windows";
#elif defined(__APPLE__)
    std::string os = "darwin";
#else
    std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    return os + "/x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return os + "/aarch64";
#else
    return os + "/unknown";
#endif
}

// Clang is tested first because it defines __GNUC__ too and would otherwise be reported as gcc.
// Its version string may carry more text after a space, which is cut off; without a space find
// returns npos and the whole string is kept.
std::string toolchain() {
#if defined(__clang__)
    return "clang" +
           std::string(__clang_version__).substr(0, std::string(__clang_version__).find(' ')) +
           "-clang++";
#elif defined(__GNUC__)
    return "gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__) + "-g++";
#else
    return "unknown-unknown";
#endif
}

} // namespace

void registerAppMetadata(AppMetadata metadata) { registered() = std::move(metadata); }
const AppMetadata& appMetadata() { return registered(); }

std::string versionText(const AppMetadata& metadata, std::string_view buildVersion) {
    const std::string suffix = metadata.Release ? "-r" : "-d";
    // "v0.0.0" means that the build set no version, so the metadata decides: version 1.0.4 in a
    // release gives "v1.0.4-r".
    if (buildVersion == "v0.0.0") {
        return "v" + metadata.Version + suffix;
    }
    std::string text(buildVersion);
    // Quotes are removed wherever they stand, so a build version of "v1.2.0" passed with its
    // quotes gives v1.2.0-d when not a release.
    std::erase(text, '"');
    return text + suffix;
}

std::string Version() { return versionText(appMetadata(), buildVersionText()); }

std::string toolkitVersion() {
    // Recorded at build time with a leading "v", which is dropped here.
    const std::string recorded = "v" QT_VERSION_STR;
    // QT_VERSION_STR comes from the headers compiled against, so a different Qt library loaded at
    // run time does not show here.
    return recorded.substr(1);
}

std::string BuildVersion() {
    return Version() + " " + targetPlatform() + " " + toolchain() + " qt/" + toolkitVersion();
}

void PrintVersion() {
    const AppMetadata& m = appMetadata();
    std::string block;
    block += "Ambertrove " + BuildVersion() + "\n";
    block += std::string(kWebsite) + "\n";
    block += "\n";
    block += "version: " + std::string(buildVersionText()) + "\n";
    block += "app id: " + m.ID + "\n";
    block += "app name: " + m.Name + "\n";
    block += "app version: " + m.Version + "\n";
    block += "app build: " + std::to_string(m.Build) + "\n";
    block += std::string("app release: ") + (m.Release ? "true" : "false") + "\n";
    // The block goes out in one write and is flushed at once, so it does not wait in the buffer.
    std::fwrite(block.data(), 1, block.size(), stdout);
    std::fflush(stdout);
}

} // namespace ambertrove
