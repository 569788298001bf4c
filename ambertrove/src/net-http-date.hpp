#pragma once
#include <cstdint>
#include <string>

namespace ambertrove {

// The HTTP date form, always in GMT: "Tue, 15 Nov 1994 08:12:31 GMT".
std::string httpDate(std::int64_t unixSeconds);

} // namespace ambertrove
