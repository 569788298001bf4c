#pragma once
#include <string>
#include <string_view>

namespace ambertrove {

// What the program registers about itself before the entry point runs.
struct AppMetadata {
    std::string ID;
    std::string Name;
    std::string Version;
    int Build = 0;
    bool Release = false;
};

// The product's web address, shown on the welcome page and by -v.
inline constexpr std::string_view kWebsite = "https://ambertrove.dev/";

void registerAppMetadata(AppMetadata metadata);
const AppMetadata& appMetadata();

// The version text that the build fixed ("v0.0.0" unless the build set one).
std::string_view buildVersionText();

// "v" + metadata version + "-r"/"-d", or the build's own version text without double quotes.
std::string versionText(const AppMetadata& metadata, std::string_view buildVersion);
std::string Version();
// Version, target os/arch, toolchain and toolkit, e.g. "v1.0.4-r linux/x86_64 gcc12.2.0-g++
// qt/6.4.2"
std::string BuildVersion();
std::string toolkitVersion();
// The nine-line version block on standard output.
void PrintVersion();

} // namespace ambertrove
