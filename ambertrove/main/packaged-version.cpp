// The version text of the installed and packaged executable. Linked ahead of the library, it
// takes the place of the library's build-version object, which is then never pulled in.
#include "version.hpp"

namespace ambertrove {

std::string_view buildVersionText() { return AMBERTROVE_PACKAGED_VERSION; }

} // namespace ambertrove
