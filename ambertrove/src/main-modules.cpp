/*
 * Holds the fixed catalogue of tools behind the navigation: which IDs sit under which parent, and
 * which title, introduction and page builder belong to an ID. The constructor fills two maps that
 * are joined only by the ID strings, so a new tool needs an entry in both. visibleChildren goes
 * from the tree to the table and drops children whose record is absent or hidden. Callers share
 * one registry through modules(), so a change made through a returned Module pointer is seen by
 * all of them.
 */
#include "main-modules.hpp"

#include "crypto-cert.hpp"
#include "crypto-checksum.hpp"
#include "crypto-hash-text.hpp"
#include "crypto-jwt-page.hpp"
#include "crypto-password.hpp"
#include "crypto-uuid.hpp"
#include "main-todo.hpp"
#include "misc-sqlite.hpp"
#include "net-dns-client.hpp"
#include "net-dns-server.hpp"
#include "net-http-client.hpp"
#include "net-http-server.hpp"
#include "net-ip-info.hpp"
#include "net-ip-subnet-page.hpp"
#include "net-mac.hpp"
#include "net-ping.hpp"
#include "net-socks5.hpp"
#include "net-syslog.hpp"
#include "net-tcp-proxy.hpp"
#include "net-whois.hpp"
#include "num-base.hpp"
#include "num-calc.hpp"
#include "num-drip-rate.hpp"
#include "num-percentile.hpp"
#include "num-time.hpp"
#include "num-unit.hpp"
#include "text-backslash-page.hpp"
#include "text-base64.hpp"
#include "text-case-page.hpp"
#include "text-hex-page.hpp"
#include "text-json.hpp"
#include "text-lorem.hpp"
#include "text-sort.hpp"
#include "text-url.hpp"
#include "top-sysinfo.hpp"
#include "top-welcome.hpp"

namespace ambertrove {

ModuleRegistry::ModuleRegistry() {
    // The order inside a list is the display order, while the order of the outer entries is
    // irrelevant because the map sorts its keys. A category appears twice: in its parent's list
    // and as a key of its own, as number does here.
    m_tree = {
        {"",
         {"welcome", "sysinfo", "number", "text", "network", "cryptography", "misc", "pomodoro",
          "restic"}},
        {"number", {"time", "unit", "base", "calc", "percentile", "drip-rate"}},
        {"text",
         {"json", "sort", "base64", "url", "lorem", "hex", "random", "case", "regex", "backslash",
          "sql", "serialization"}},
        {"network",
         {"dns-server", "dns-client", "whois", "http-server", "http-client", "socks", "syslog",
          "ip-info", "tcp-proxy", "mac", "ip-subnet", "ping"}},
        {"cryptography",
         {"password", "hash", "checksum", "uuid", "cert", "encryption", "kdf", "jwt"}},
        {"misc", {"sqlite"}},
    };

    struct Row {
        const char* id;
        const char* title;
        const char* intro;
        bool hidden;
        ViewBuilder view;
    };
    // An empty std::function, shared by the category rows. Calling it would throw
    // std::bad_function_call, so code that uses View has to test it first.
    const ViewBuilder category;
    // Hidden rows are registered like the others and module() still finds them; within this class
    // only visibleChildren looks at the flag. Row order has no effect, as the records end up in a
    // map.
    const Row rows[] = {
        {"welcome", "Ambertrove", "Developer Tools in One Place", false, welcomeScreen},
        {"sysinfo", "System Info", "System Information", false, sysinfoScreen},
        {"number", "Numbers", "Number Tools", false, category},
        {"time", "Unix Time", "Unix Time Converter", false, timeScreen},
        {"unit", "Unit Converter", "KB / KiB / MB / MiB / GB / GiB Converter", false, unitScreen},
        {"base", "Base Converter", "Number Base Converter", false, baseScreen},
        {"calc", "Calculator", "Minimalistic evaluator for mathematical expressions", false,
         calcScreen},
        {"percentile", "Percentile", "Percentile Calculator", false, percentileScreen},
        {"drip-rate", "IV Drip Rate", "IV Drip Rate Calculator", true, tcpDripRate},
        {"text", "Text Tools", "Text Tools", false, category},
        {"json", "JSON Format", "JSON Formatter / Validator", false, jsonScreen},
        {"sort", "Sort List", "Sort/Dedupe List", false, sortScreen},
        {"base64", "Base64", "Base64 String Encode/Decode", false, base64Screen},
        {"url", "URL Encoding", "URL Encode/Decode", false, urlScreen},
        {"lorem", "Lorem Ipsum", "Lorem Ipsum Generator", false, loremScreen},
        {"hex", "ASCII <=> Hex", "ASCII <=> Hex Converter", false, hexScreen},
        {"random", "Random String", "Random String Generator", true, randomScreen},
        {"case", "String Case", "String Case Converter", false, caseScreen},
        {"regex", "RegExp", "RegExp Tester", true, regexScreen},
        {"backslash", "Backslash", "Backslash Escape/Unescape", false, backslashScreen},
        {"sql", "SQL", "SQL Formatter", true, sqlScreen},
        {"serialization", "Serialization", "YAML <=> JSON <=> CSV Converter", true,
         serializationScreen},
        {"network", "Network", "Network Utilities", false, category},
        {"dns-server", "DNS Server", "DNS Server", false, dnssScreen},
        {"dns-client", "DNS Lookup", "DNS Lookup", false, dnscScreen},
        {"whois", "WHOIS", "WHOIS Lookup", false, whoisScreen},
        {"http-server", "HTTP Server", "HTTP Static File Server", false, httpServerScreen},
        {"http-client", "HTTP Client", "HTTP Client", false, httpClientScreen},
        {"socks", "SOCKS5 Proxy", "Local SOCKS5 Proxy Server", false, socksScreen},
        {"syslog", "Syslog", "Syslog Server", false, syslogScreen},
        {"ip-info", "IP Info", "IP Info", false, ipInfoScreen},
        {"tcp-proxy", "TCP Proxy", "TCP Proxy Server", true, tcpProxyScreen},
        {"mac", "MAC Lookup", "Ethernet MAC Address / OUI / Fibre Channel WWN / Vendor Lookup",
         true, macScreen},
        {"ip-subnet", "IP Subnet Calculator", "IP Subnet Calculator", false, ipScreen},
        {"ping", "Ping", "Ping", true, pingScreen},
        {"cryptography", "Cryptography", "Cryptography", false, category},
        {"password", "Password", "Random Password Generator", false, passwordScreen},
        {"hash", "Hash", "Plain Text Hash Generator", false, hashScreen},
        {"checksum", "Checksum", "File and Directory Checksum Calculator", false, checksumScreen},
        {"uuid", "UUID", "UUID Generator", false, uuidScreen},
        {"cert", "Certificate", "SSL Certificate Decoder (X.509)", false, certScreen},
        {"encryption", "Encryption", "Encryption", true, encryptionScreen},
        {"kdf", "KDF", "key derivation function (KDF)", true, kdfScreen},
        {"jwt", "JWT Debugger", "JWT Debugger", false, jwtScreen},
        {"misc", "Miscellaneous Tools", "Miscellaneous Tools", false, category},
        {"sqlite", "SQLite", "SQLite DB Metadata Viewer", false, sqliteScreen},
        {"pomodoro", "Pomodoro", "Pomodoro Timer", true, pomodoroScreen},
        {"restic", "Restic", "Restic Backup", true, resticScreen},
    };
    // emplace keeps the first record for an ID and silently ignores a later one, so a repeated ID
    // would lose its second row.
    for (const Row& row : rows) {
        m_table.emplace(row.id, Module{row.title, row.intro, row.view, row.hidden, {}});
    }
}

// Returns a copy, so callers may alter it without touching the tree. An unknown ID and a leaf both
// give an empty list.
std::vector<std::string> ModuleRegistry::children(const std::string& id) const {
    const auto it = m_tree.find(id);
    return it == m_tree.end() ? std::vector<std::string>{} : it->second;
}

// For number the tree lists six children; drip-rate is hidden, so time, unit, base, calc and
// percentile come back, in that order.
std::vector<std::string> ModuleRegistry::visibleChildren(const std::string& id) const {
    std::vector<std::string> visible;
    for (const std::string& child : children(id)) {
        const auto it = m_table.find(child);
        if (it != m_table.end() && !it->second.Hidden) {
            visible.push_back(child);
        }
    }
    return visible;
}

// Counts hidden children too, so a category whose tools are all hidden is still a branch although
// visibleChildren returns nothing for it.
bool ModuleRegistry::isBranch(const std::string& id) const {
    const auto it = m_tree.find(id);
    return it != m_tree.end() && !it->second.empty();
}

// Points to the map's own record, which lets the caller store CachedView or change Hidden. The
// pointer stays valid as long as the registry, because std::map does not move its nodes and no
// method here removes one.
Module* ModuleRegistry::module(const std::string& id) {
    const auto it = m_table.find(id);
    return it == m_table.end() ? nullptr : &it->second;
}

// Built on the first call and kept until the process ends. C++ runs the initialisation once even
// if threads race to it, but later changes to a record are not locked.
ModuleRegistry& modules() {
    static ModuleRegistry registry;
    return registry;
}

} // namespace ambertrove
