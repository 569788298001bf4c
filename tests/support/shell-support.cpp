/*
 * Collects what a shell command prints by reading a pipe to its end; a pipe that cannot be opened
 * gives an empty string.
 */
#include "shell-support.hpp"

#include <cstdio>
#include <memory>

namespace testing_support {

std::string shellOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, got);
    }
    // Drops every final newline, not just one: "a\n\n" becomes "a".
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

} // namespace testing_support
