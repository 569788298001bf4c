/*
 * Builds the table entry that converts text to a naming style. The stored callback parses its
 * arguments, resolves the style name, takes the text from the single positional argument or from
 * standard input, and writes the converted result. Misuse is ruled out before the text is fetched,
 * so a wrong style is reported without waiting on standard input.
 */
#include "cli-case.hpp"

#include "cli-args.hpp"
#include "text-case.hpp"

namespace ambertrove {

ToolCommand caseCommand() {
    ToolCommand command;
    command.id = "case";
    command.usage = R"(Usage: ambertrove case --to STYLE [TEXT]
Converts every line of the text on its own to a naming style, as the String Case page does.

Options:
  -t, --to STYLE    camel, pascal, snake, kebab, constant, train, dot, path, title,
                    sentence, lower or upper
      --help        show this help

Reads TEXT, or standard input when TEXT is absent. Words split at spaces and punctuation,
where a lower-case letter meets a capital, before the last capital of an acronym, and between
letters and digits: HTTPServerError -> http_server_error, version2Beta -> version_2_beta.

Example:
  ambertrove case --to snake HTTPServerError     prints http_server_error
)";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"to", 't', true}});
        if (!parsed) {
            return usageError("case", parsed.error());
        }
        const auto to = parsed->value("to");
        if (!to) {
            return usageError("case", "--to STYLE is required");
        }
        const auto style = caseStyleByName(*to);
        if (!style) {
            return usageError("case", "unknown style '" + *to +
                                          "' (camel, pascal, snake, kebab, constant, train, dot, "
                                          "path, title, sentence, lower, upper)");
        }
        // Words are not joined back together: `case --to snake foo bar` leaves two positionals and
        // is refused, while "foo bar" in quotes arrives as one.
        if (parsed->positional.size() > 1) {
            return usageError("case", "too many arguments (quote a text with spaces)");
        }
        std::string text;
        // The argument's presence decides, not its content: an empty string that arrives as a
        // positional is converted as it is, and standard input is left alone.
        if (!parsed->positional.empty()) {
            text = parsed->positional.front();
        } else {
            auto input = readInput("");
            if (!input) {
                return workFailed("case", input.error());
            }
            text = input->take();
        }
        writeLine(convertCase(text, *style));
        flushOut();
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
