/*
 * Builds the sqlite command, which prints the text report that parseSQLite() makes for one file.
 * That report is a plain string even on failure, so the command reads the start of the file itself
 * to choose between success and failure.
 */
#include "cli-sqlite.hpp"

#include "cli-args.hpp"
#include "misc-sqlite.hpp"

#include <fstream>

namespace ambertrove {

ToolCommand sqliteCommand() {
    ToolCommand command;
    command.id = "sqlite";
    command.usage = R"usage(Usage: ambertrove sqlite FILE
Prints the SQLite viewer page's report of a database file: the file header and the b-tree
page headers of its leading pages, one labelled value a line. The file is only read.

Options:
      --help        show this help

A file that cannot be opened or read exits with status 1 (the report says why).

Example:
  ambertrove sqlite app.db
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {});
        if (!parsed) {
            return usageError("sqlite", parsed.error());
        }
        if (parsed->positional.size() != 1) {
            return usageError("sqlite",
                              parsed->positional.empty() ? "missing FILE" : "too many arguments");
        }
        const std::string& path = parsed->positional.front();
        // The report carries a failure as its text; the status says whether one happened.
        std::ifstream probe(path, std::ios::binary);
        char header[100];
        // An SQLite file begins with a 100-byte header, so a 40-byte file counts as unreadable.
        // The content of those bytes is not looked at here.
        const bool readable = probe && probe.read(header, sizeof header).gcount() == sizeof header;
        const std::string report = parseSQLite(path);
        // The report is made before this test because on failure it serves as the error message.
        if (!readable) {
            return workFailed("sqlite", report);
        }
        writeLine(report);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
