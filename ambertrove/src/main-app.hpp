#pragma once
#include "version.hpp"

namespace ambertrove {

// The application identifier; it also names the folder of the preference store.
inline constexpr std::string_view kAppId = "dev.ambertrove.toolbox";

// The metadata the program registers at start-up.
inline AppMetadata ambertroveMetadata() {
    return AppMetadata{std::string(kAppId), "Ambertrove.exe", "1.0.4", 4, true};
}

} // namespace ambertrove
