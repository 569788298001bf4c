// The version text a build fixes, on its own in this file: the packaged executable links a file
// of its own that defines the same function with the release version, so that it shares every
// other object with the development build.
#include "version.hpp"

#ifndef AMBERTROVE_BUILD_VERSION
#define AMBERTROVE_BUILD_VERSION "v0.0.0"
#endif

namespace ambertrove {

std::string_view buildVersionText() { return AMBERTROVE_BUILD_VERSION; }

} // namespace ambertrove
