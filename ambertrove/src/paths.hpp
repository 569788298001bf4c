#pragma once
// Lexical path helpers shared by the directory walks (the -list-files listing and the checksum
// of a tree). Nothing here looks at the disk.
#include <string>
#include <string_view>

namespace ambertrove {

// Lexical clean of a slash-separated path: doubled separators and "." elements go, inner ".."
// elements remove the element before them, ".." right after the root of an absolute path goes,
// and an empty result becomes ".".
std::string cleanPath(std::string_view path);

// What a walk puts before an entry's name to make its path: nothing for ".", else the cleaned
// directory and a separator.
std::string entryPathPrefix(std::string_view dir);

// The last element of a path, trailing separators ignored: "/" for the root, "." for an empty
// path.
std::string baseName(std::string_view path);

} // namespace ambertrove
