/*
 * Holds the table of tool commands and routes a command line to one of them. runToolCommandLine
 * looks at the first argument, and gives the call back to its caller untouched when that names no
 * tool and is neither --list nor help. Otherwise it quiets the log, sets up Qt Core, and then
 * prints a list, prints a usage text or runs the tool's callback. The table is built once and
 * shared by the lookup, the list and the dispatch. usageOptions works apart from that path and
 * extracts option words from a usage text.
 */
#include "cli-commands.hpp"

#include "cli-args.hpp"
#include "cli-backslash.hpp"
#include "cli-base.hpp"
#include "cli-base64.hpp"
#include "cli-calc.hpp"
#include "cli-case.hpp"
#include "cli-cert.hpp"
#include "cli-checksum.hpp"
#include "cli-dns-client.hpp"
#include "cli-dns-server.hpp"
#include "cli-hash.hpp"
#include "cli-hex.hpp"
#include "cli-http-client.hpp"
#include "cli-http-server.hpp"
#include "cli-ip-info.hpp"
#include "cli-ip-subnet.hpp"
#include "cli-json.hpp"
#include "cli-jwt.hpp"
#include "cli-lorem.hpp"
#include "cli-password.hpp"
#include "cli-percentile.hpp"
#include "cli-socks.hpp"
#include "cli-sort.hpp"
#include "cli-sqlite.hpp"
#include "cli-sysinfo.hpp"
#include "cli-syslog.hpp"
#include "cli-time.hpp"
#include "cli-unit.hpp"
#include "cli-url.hpp"
#include "cli-uuid.hpp"
#include "cli-whois.hpp"
#include "main-modules.hpp"

#include <QCoreApplication>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>

namespace ambertrove {
namespace {

const std::string kListUsage = R"(Usage: ambertrove TOOL [OPTION...] [ARG...]
       ambertrove --list | help [TOOL]
Runs one tool of the toolbox without its window; `ambertrove TOOL --help` shows a tool's options.
)";

int printList() {
    std::string text;
    for (const ToolCommand& command : toolCommands()) {
        const Module* module = modules().module(command.id);
        text += command.id;
        text += '\t';
        // An ID without a registered module still gets its line, with nothing after the tab, so a
        // reader that splits at the tab finds two fields on it.
        text += module != nullptr ? module->Intro : std::string();
        text += '\n';
    }
    writeOut(text);
    flushOut();
    return kExitOk;
}

int printUsage(const ToolCommand& command) {
    writeLine(command.usage);
    flushOut();
    return kExitOk;
}

// The message goes to standard error, which leaves standard output empty for a caller that
// captures the list or a usage text.
int unknownTool(const std::string& id) {
    std::fputs(
        ("ambertrove: unknown tool '" + id + "'\nTry 'ambertrove --list' for the list of tools.\n")
            .c_str(),
        stderr);
    return kExitUsage;
}

// `--help` before any "--" asks for the usage instead of running the tool.
bool asksForHelp(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return false;
        }
        // The scan knows nothing of the tool's options, so --help counts even where a value is
        // expected: `case --to --help` prints the usage. After a "--" it is an ordinary argument.
        if (arg == "--help") {
            return true;
        }
    }
    return false;
}

} // namespace

// The table is built on the first call and lives until the program ends, so pointers into it, such
// as those from findToolCommand, stay valid.
const std::vector<ToolCommand>& toolCommands() {
    // In the navigation's order.
    static const std::vector<ToolCommand> commands{
        sysinfoCommand(), timeCommand(),       unitCommand(),       baseCommand(),
        calcCommand(),    percentileCommand(), jsonCommand(),       sortCommand(),
        base64Command(),  urlCommand(),        loremCommand(),      hexCommand(),
        caseCommand(),    backslashCommand(),  dnsServerCommand(),  dnsClientCommand(),
        whoisCommand(),   httpServerCommand(), httpClientCommand(), socksCommand(),
        syslogCommand(),  ipInfoCommand(),     ipSubnetCommand(),   passwordCommand(),
        hashCommand(),    checksumCommand(),   uuidCommand(),       certCommand(),
        jwtCommand(),     sqliteCommand(),
    };
    return commands;
}

// The match is exact, case included; null means that no tool has this ID.
const ToolCommand* findToolCommand(const std::string& id) {
    for (const ToolCommand& command : toolCommands()) {
        if (command.id == id) {
            return &command;
        }
    }
    return nullptr;
}

// Option words come back in the order of the text, repeats included. For "  -t, --to STYLE
// camel" the head is cut to "-t, --to STYLE", which yields "-t" and "--to"; STYLE has no dash and
// is passed over. A usage text must keep two spaces before each description, or dashed words in
// the description would be collected as well.
std::vector<std::string> usageOptions(const std::string& usage) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < usage.size()) {
        std::size_t end = usage.find('\n', start);
        if (end == std::string::npos) {
            end = usage.size();
        }
        const std::string_view line(usage.data() + start, end - start);
        // For a last line without a newline this moves start past the end, which ends the loop.
        start = end + 1;
        // "  -i, --indent N    text" or "      --help        text" (aligned under the long
        // names): the words that begin with a dash, up to the first gap of two spaces.
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos || indent < 2 || line[indent] != '-') {
            continue;
        }
        std::string_view head = line.substr(indent);
        if (const auto gap = head.find("  "); gap != std::string_view::npos) {
            head = head.substr(0, gap);
        }
        std::size_t pos = 0;
        while (pos < head.size()) {
            // A word also stops at "=" and "[", so "--name=VALUE" would give "--name". The search
            // for the next space below then skips the rest of that word.
            std::size_t stop = head.find_first_of(" ,=[", pos);
            if (stop == std::string_view::npos) {
                stop = head.size();
            }
            const std::string_view word = head.substr(pos, stop - pos);
            if (word.size() > 1 && word[0] == '-') {
                names.emplace_back(word);
            }
            pos = head.find(' ', stop);
            if (pos == std::string_view::npos) {
                break;
            }
            ++pos;
        }
    }
    return names;
}

std::optional<int> runToolCommandLine(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    const std::string first = argv[1];
    const bool listing = first == "--list" || first == "help";
    const ToolCommand* command = findToolCommand(first);
    if (!listing && command == nullptr) {
        // Nothing has been changed up to here, neither the log level nor Qt, so the caller can go
        // on as if this function had not run.
        return std::nullopt;
    }
    // The early return for argc below 2 keeps argv + 2 within bounds; with just a tool name the
    // range is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);

    // Diagnostics stay out of a command's standard error unless asked for: it carries the
    // tool's own messages only.
    if (std::getenv("AMBERTROVE_DEBUG") == nullptr) {
        // Only the variable's presence counts: even an empty value keeps the log on.
        spdlog::set_level(spdlog::level::off);
    }
    // Qt Core only: a command never needs a display.
    static int coreArgc = 1;
    // QCoreApplication keeps a reference to the count, which must outlive it, hence the static.
    // The count of 1 shows Qt the program name alone, so it cannot take options meant for the
    // tool.
    QCoreApplication app(coreArgc, argv);

    if (listing) {
        // `help json` prints the same text as `json --help`; arguments after the first name are
        // ignored.
        if (first == "help" && !args.empty()) {
            const ToolCommand* named = findToolCommand(args.front());
            return named != nullptr ? printUsage(*named) : unknownTool(args.front());
        }
        if (!args.empty() && first == "--list") {
            std::fputs("ambertrove: --list takes no arguments\n", stderr);
            return kExitUsage;
        }
        if (first == "help") {
            // The text already ends in a newline, so the added one leaves a blank line before the
            // list.
            writeOut(kListUsage + "\n");
        }
        return printList();
    }
    if (asksForHelp(args)) {
        return printUsage(*command);
    }
    const int status = command->run(args);
    // Callbacks such as the hash tool's return without flushing, so successful output is flushed
    // here.
    if (status == kExitOk) {
        flushOut();
    }
    return status;
}

} // namespace ambertrove
