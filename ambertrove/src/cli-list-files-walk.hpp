#pragma once
// Pieces of the -list-files walk shared with the command that drives it.
#include <string>
#include <string_view>

namespace ambertrove {

// Writes "Error: <text>" as one line to standard error.
void writeErrorLine(std::string_view text);

} // namespace ambertrove
