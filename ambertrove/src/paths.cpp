/*
 * Cleans and splits slash-separated paths as text alone. entryPathPrefix builds on cleanPath,
 * while baseName works on the path as given.
 */
#include "paths.hpp"

#include <algorithm>

namespace ambertrove {

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path.front() == '/';
    std::string out;
    out.reserve(path.size());
    if (rooted) {
        out += '/';
    }
    // Length of out that a ".." may not remove: the root, or leading ".." elements.
    std::size_t floor = out.size();
    // For "a/../../b", the first ".." removes "a", the second finds nothing to remove and is kept
    // with floor raised to 2, and "b" follows: "../b".
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view elem = path.substr(i, end - i);
        i = end + 1;
        if (elem.empty() || elem == ".") {
            continue;
        }
        if (elem == "..") {
            if (out.size() > floor) {
                const std::size_t cut = out.rfind('/');
                // In "/a/.." the last slash is the root itself, at 0 and below the floor of 1, so
                // the cut stops at the floor and leaves "/".
                out.resize(cut == std::string::npos || cut < floor ? floor : cut);
            } else if (!rooted) {
                if (!out.empty()) {
                    out += '/';
                }
                out += "..";
                floor = out.size();
            }
            continue;
        }
        if (!out.empty() && out.back() != '/') {
            out += '/';
        }
        out += elem;
    }
    return out.empty() ? std::string(".") : out;
}

std::string entryPathPrefix(std::string_view dir) {
    std::string prefix = cleanPath(dir);
    if (prefix == ".") {
        prefix.clear();
    } else if (prefix != "/") {
        // The root already ends in a separator, and a second would give "//name".
        prefix += '/';
    }
    return prefix;
}

std::string baseName(std::string_view path) {
    // The length test keeps a lone "/" from being stripped to nothing.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return ".";
    }
    if (path == "/") {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace ambertrove
