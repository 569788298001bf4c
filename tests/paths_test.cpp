/*
 * Checks path functions that work on the text alone, so none of the paths has to exist. The tables
 * pair an input with its expected result, and the input is printed when a row fails.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace ambertrove;

namespace {

TEST(Paths, CleansPathsLexically) {
    // At the root, ".." has nowhere to go and is dropped, so "/a/b/../../.." ends at "/". A
    // relative path keeps the steps it cannot cancel: in "a/../.." the first ".." removes a and
    // the second remains. Three dots are an ordinary name.
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../..", "../.."},
        {"../a/..", ".."},
        {"../../a/../b", "../../b"},
        {"abc/def/../../../ghi", "../ghi"},
        {"a//b/./c/", "a/b/c"},
        {"./a", "a"},
        {"a/...", "a/..."},
        {"/tmp//x/./y/../z", "/tmp/x/z"},
    };
    for (const auto& [path, clean] : cases) {
        EXPECT_EQ(cleanPath(path), clean) << path;
    }
}

TEST(Paths, EntryPrefixAndBaseName) {
    // A prefix is meant to have an entry name put straight after it: the current folder adds
    // nothing, and the root stays "/" without a second slash.
    const std::pair<const char*, const char*> prefixes[] = {
        {".", ""}, {"", ""}, {"/", "/"}, {"a/./b//", "a/b/"}, {"/tmp/x/..", "/tmp/"}};
    for (const auto& [dir, prefix] : prefixes) {
        EXPECT_EQ(entryPathPrefix(dir), prefix) << dir;
    }
    const std::pair<const char*, const char*> bases[] = {
        {"", "."},           {"/", "/"}, {"//", "/"}, {"a", "a"}, {"/x/y.txt", "y.txt"},
        {"dir/sub//", "sub"}};
    for (const auto& [path, base] : bases) {
        EXPECT_EQ(baseName(path), base) << path;
    }
}

} // namespace
