/*
 * Validates JSON and prints it again with sorted keys and a chosen indentation. The run callback
 * turns --indent or --compact into an indent string, reads the whole input and passes both to
 * formatJsonTo(), which hands back the text in pieces that go straight to standard output.
 */
#include "cli-json.hpp"

#include "cli-args.hpp"
#include "text-json-format.hpp"

namespace ambertrove {

ToolCommand jsonCommand() {
    ToolCommand command;
    command.id = "json";
    command.usage = R"usage(Usage: ambertrove json [--indent N | --compact] [FILE]
Formats and validates JSON as the page's "Format Indented" and "Format Compact" buttons do:
members sorted by key, one member or element per line.

Options:
  -i, --indent N    indent each level by N spaces (default 2, as "Format Indented")
  -c, --compact     no indentation, as "Format Compact"
      --help        show this help

Reads FILE, or standard input when FILE is absent or "-"; prints the formatted JSON.
Invalid JSON prints the parser's message on standard error, nothing on standard output, and
exits with status 1.

Example:
  curl -s http://127.0.0.1:8080/data.json | ambertrove json --indent 4
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"indent", 'i', true}, {"compact", 'c', false}});
        if (!parsed) {
            return usageError("json", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("json", "too many arguments");
        }
        std::string indent = "  ";
        // Tested first so that giving both options is an error in either order, instead of one
        // silently winning.
        if (parsed->has("compact")) {
            if (parsed->has("indent")) {
                return usageError("json", "--indent and --compact exclude each other");
            }
            // An empty string is what tells the formatter not to indent. Members still go on lines
            // of their own.
            indent.clear();
        } else if (const auto n = parsed->value("indent")) {
            const auto count = parseCountOption("--indent", *n);
            // Refuses text that is not a count as well as counts above 16. "--indent 4" gives four
            // spaces per level; "--indent 0" gives an empty string and so the same output as
            // --compact.
            if (!count || *count > 16) {
                return usageError("json", "invalid value '" + *n + "' for --indent (0 to 16)");
            }
            indent.assign(static_cast<std::size_t>(*count), ' ');
        }
        const std::string path = parsed->positional.empty() ? "" : parsed->positional.front();
        auto input = readInput(path);
        if (!input) {
            return workFailed("json", input.error());
        }
        // Nothing reaches standard output before the whole text has parsed.
        const auto formatted =
            formatJsonTo(input->view(), indent, [](std::string_view piece) { writeOut(piece); });
        if (!formatted) {
            return workFailed("json", formatted.error());
        }
        // Written only after success, so invalid input does not leave even an empty line on
        // standard output.
        writeOut("\n");
        flushOut();
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
