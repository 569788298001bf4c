#pragma once
#include <string>

namespace ambertrove {

// The text of the oldest error on OpenSSL's error queue, which is emptied; the fallback when the
// queue holds nothing.
std::string lastOpenSslError(const std::string& fallback);

} // namespace ambertrove
