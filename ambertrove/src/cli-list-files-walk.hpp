#pragma once
// Pieces of the -list-files walk shared with the command that drives it.
#include <string>
#include <string_view>

namespace ambertrove {

// Lexical clean of a slash-separated path: doubled separators and "." elements go, inner ".."
// elements remove the element before them, ".." right after the root of an absolute path goes,
// and an empty result becomes ".". Nothing is looked up on disk.
std::string cleanPath(std::string_view path);

// What the walk puts before an entry's name to make its path: nothing for ".", else the cleaned
// directory and a separator.
std::string entryPathPrefix(std::string_view dir);

// Writes "Error: <text>" as one line to standard error.
void writeErrorLine(std::string_view text);

} // namespace ambertrove
