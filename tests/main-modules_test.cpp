/*
 * Pins down the module registry, the table from which the navigation tree takes its ids, titles,
 * introductions and builders. The tests walk it from the top level through children() and
 * module(), and compare counts, hidden flags and the order of visible titles with fixed lists.
 * Adding, hiding or moving a module therefore means changing the numbers and lists here as well.
 * The registry is one shared object, so a test that alters it must restore it.
 */
#include "main-modules.hpp"

#include <gtest/gtest.h>

#include <set>

using ambertrove::modules;

namespace {

// Maps ids to titles in the same order. The lookup result is used unchecked, so the ids must be
// known ones, as those from visibleChildren() are expected to be.
std::vector<std::string> titles(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        out.push_back(modules().module(id)->Title);
    }
    return out;
}

TEST(ModuleRegistry, TreeAndTableAgree) {
    auto& reg = modules();
    EXPECT_EQ(reg.size(), 48u);
    // A multiset keeps duplicates. Its size and the size of a plain set made from it must both be
    // 48, so an id listed under two parents is caught.
    std::multiset<std::string> children;
    int tools = 0;
    int categories = 0;
    for (const auto& top : reg.children("")) {
        children.insert(top);
        const auto* m = reg.module(top);
        ASSERT_NE(m, nullptr) << top;
        // At the top level a builder marks a tool and its absence a category. A tool must have no
        // children, a category at least one.
        if (m->View) {
            ++tools;
            EXPECT_FALSE(reg.isBranch(top)) << top;
            continue;
        }
        ++categories;
        ASSERT_TRUE(reg.isBranch(top)) << top;
        for (const auto& child : reg.children(top)) {
            children.insert(child);
            ASSERT_NE(reg.module(child), nullptr) << child;
            EXPECT_TRUE(reg.module(child)->View) << child << " is a tool";
            // The tree is two levels deep: what lies under a category has no children of its own.
            EXPECT_TRUE(reg.children(child).empty()) << child;
        }
    }
    // 4 tools and 5 categories at the top leave 39 tools inside categories, which makes 48.
    EXPECT_EQ(tools, 4);
    EXPECT_EQ(categories, 5);
    EXPECT_EQ(children.size(), 48u);
    EXPECT_EQ(std::set<std::string>(children.begin(), children.end()).size(), 48u);
}

TEST(ModuleRegistry, HidesExactlyTheUnfinishedTools) {
    const std::set<std::string> expected{"drip-rate",     "random",    "regex",    "sql",
                                         "serialization", "tcp-proxy", "mac",      "ping",
                                         "encryption",    "kdf",       "pomodoro", "restic"};
    std::set<std::string> hidden;
    // The top level and the five categories. A new category has to be added here, or its hidden
    // tools go unnoticed.
    for (const auto& parent : {"", "number", "text", "network", "cryptography", "misc"}) {
        for (const auto& id : modules().children(parent)) {
            if (modules().module(id)->Hidden) {
                hidden.insert(id);
            }
        }
    }
    // Comparing whole sets catches both a tool hidden by mistake and one shown too early.
    EXPECT_EQ(hidden, expected);
}

TEST(ModuleRegistry, VisibleTreeByTitle) {
    using V = std::vector<std::string>;
    // Vectors are compared in order, so these lists fix the sequence of the rows as well as their
    // titles.
    EXPECT_EQ(titles(modules().visibleChildren("")),
              (V{"Ambertrove", "System Info", "Numbers", "Text Tools", "Network", "Cryptography",
                 "Miscellaneous Tools"}));
    EXPECT_EQ(titles(modules().visibleChildren("number")),
              (V{"Unix Time", "Unit Converter", "Base Converter", "Calculator", "Percentile"}));
    EXPECT_EQ(titles(modules().visibleChildren("text")),
              (V{"JSON Format", "Sort List", "Base64", "URL Encoding", "Lorem Ipsum",
                 "ASCII <=> Hex", "String Case", "Backslash"}));
    EXPECT_EQ(titles(modules().visibleChildren("network")),
              (V{"DNS Server", "DNS Lookup", "WHOIS", "HTTP Server", "HTTP Client", "SOCKS5 Proxy",
                 "Syslog", "IP Info", "IP Subnet Calculator"}));
    EXPECT_EQ(titles(modules().visibleChildren("cryptography")),
              (V{"Password", "Hash", "Checksum", "UUID", "Certificate", "JWT Debugger"}));
    EXPECT_EQ(titles(modules().visibleChildren("misc")), (V{"SQLite"}));
}

TEST(ModuleRegistry, QueriesOnUnknownAndExactIds) {
    auto& reg = modules();
    // A tool without children and an unknown id both give an empty list, so children() cannot tell
    // whether an id exists; module() can.
    EXPECT_TRUE(reg.children("welcome").empty());
    EXPECT_TRUE(reg.children("no-such-id").empty());
    EXPECT_FALSE(reg.children("").empty());
    EXPECT_EQ(reg.module(""), nullptr);
    // Lookup is case-sensitive.
    EXPECT_EQ(reg.module("Welcome"), nullptr);
    ASSERT_NE(reg.module("welcome"), nullptr);
    EXPECT_EQ(reg.module("welcome")->Intro, "Developer Tools in One Place");
    EXPECT_EQ(reg.module("drip-rate")->Title, "IV Drip Rate");
    EXPECT_TRUE(reg.module("drip-rate")->View) << "hidden, yet it has a page";
    EXPECT_FALSE(reg.isBranch("no-such-id"));
}

TEST(ModuleRegistry, BranchCountsHiddenChildren) {
    auto* sqlite = modules().module("sqlite");
    // SQLite is the only visible tool under misc, so hiding it leaves a branch with nothing to
    // show. The checks are non-fatal, so the flag is reset even when one fails.
    sqlite->Hidden = true;
    EXPECT_TRUE(modules().isBranch("misc"));
    EXPECT_TRUE(modules().visibleChildren("misc").empty());
    sqlite->Hidden = false;
}

} // namespace
