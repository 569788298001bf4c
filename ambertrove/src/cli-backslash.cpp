/*
 * Builds the command that escapes text for a chosen format or reads the escapes back. The run
 * function checks all its options before it touches standard input, so a usage error never waits
 * for input. Usage errors and conversion errors leave by different helpers and so with different
 * statuses, 2 and 1.
 */
#include "cli-backslash.hpp"

#include "cli-args.hpp"
#include "text-backslash.hpp"

namespace ambertrove {

ToolCommand backslashCommand() {
    ToolCommand command;
    command.id = "backslash";
    command.usage = R"(Usage: ambertrove backslash (--escape | --unescape) --format FORMAT [TEXT]
Escapes text for a string literal (or markup) of a language, or reads the escapes back, as the
Backslash page does.

Options:
  -e, --escape      write the text as it stands inside the literal's quotes
  -u, --unescape    read the escapes back into the text
  -f, --format F    json, c, java, javascript, python, shell (a single-quoted word),
                    shell-ansi (a $'...' word), csv (a field), xml (element text),
                    xml-attribute, sql (a string literal's body) or regex
      --help        show this help

Reads TEXT, or standard input when TEXT is absent (its final line end is not part of the
text). An escape the format does not know prints a message naming its line and column on
standard error and exits with status 1.

Example:
  ambertrove backslash --escape --format json 'say "hi"'      prints say \"hi\"
  ambertrove backslash --unescape --format c 'tab\there'
)";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(
            args, {{"escape", 'e', false}, {"unescape", 'u', false}, {"format", 'f', true}});
        if (!parsed) {
            return usageError("backslash", parsed.error());
        }
        const bool escape = parsed->has("escape");
        // Equal answers mean both switches or neither were given; either way the direction is
        // undecided.
        if (escape == parsed->has("unescape")) {
            return usageError("backslash", "give one of --escape and --unescape");
        }
        const auto name = parsed->value("format");
        if (!name) {
            return usageError("backslash", "--format FORMAT is required");
        }
        const auto format = escapeFormatByName(*name);
        if (!format) {
            return usageError("backslash", "unknown format '" + *name + "'");
        }
        if (parsed->positional.size() > 1) {
            return usageError("backslash", "too many arguments (quote a text with spaces)");
        }
        std::string text;
        if (!parsed->positional.empty()) {
            // An argument is used exactly as given: "-" here is the text itself, not standard
            // input, and a final line end is kept.
            text = parsed->positional.front();
        } else {
            auto input = readInput("");
            if (!input) {
                return workFailed("backslash", input.error());
            }
            text = input->take();
            // Drops one line end, "\n" or "\r\n", as echo or an editor adds it; "a\r\n" becomes
            // "a", while "a\n\n" keeps one "\n".
            if (text.ends_with('\n')) {
                text.pop_back();
                if (text.ends_with('\r')) {
                    text.pop_back();
                }
            }
        }
        const auto result = escape ? escapeText(text, *format) : unescapeText(text, *format);
        if (!result) {
            return workFailed("backslash", result.error());
        }
        // The added line end is not part of the result. The flush comes before the success status
        // so that a failed write cannot be reported as success.
        writeOut(*result + "\n");
        flushOut();
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
