/*
 * Builds the url command: it takes text from the argument or from standard input, then picks one
 * of four functions from two switches, encode or decode and query or path form. Encoding has no
 * failure path here, while decoding can return an error, so the two are handled apart.
 */
#include "cli-url.hpp"

#include "cli-args.hpp"
#include "text-url.hpp"

namespace ambertrove {

ToolCommand urlCommand() {
    ToolCommand command;
    command.id = "url";
    command.usage = R"usage(Usage: ambertrove url [--decode] [--path] [TEXT]
Percent-encodes or decodes text as the URL page's buttons do.

Options:
  -d, --decode      decode ("Query Unescape", or "Path Unescape" with --path)
  -p, --path        the path-segment form ("Path Escape"): a space is %20, $ & + : = @ stay;
                    without it the query form ("Query Escape"): a space is +
      --help        show this help

Reads TEXT, or standard input when TEXT is absent (its final line end is not part of the
text). A bad escape prints the page's message on standard error and exits with status 1.

Example:
  ambertrove url 'a b&c'            prints a+b%26c
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"decode", 'd', false}, {"path", 'p', false}});
        if (!parsed) {
            return usageError("url", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("url", "too many arguments (quote a text with spaces)");
        }
        std::string text;
        if (!parsed->positional.empty()) {
            // Only piped text is trimmed; an argument is used exactly as given.
            text = parsed->positional.front();
        } else {
            // The empty path stands for standard input.
            auto input = readInput("");
            if (!input) {
                return workFailed("url", input.error());
            }
            text = input->take();
            // Removes one line end, "\n" or "\r\n", so "a b\r\n" becomes "a b". A further blank
            // line, or a "\r" without "\n", stays and is encoded.
            if (text.ends_with('\n')) {
                text.pop_back();
                if (text.ends_with('\r')) {
                    text.pop_back();
                }
            }
        }
        const bool path = parsed->has("path");
        if (!parsed->has("decode")) {
            writeOut((path ? pathEscape(text) : queryEscape(text)) + "\n");
            return kExitOk;
        }
        // The form has to match the one used to encode: "+" means a space in the query form but is
        // an ordinary character in a path.
        const auto decoded = path ? pathUnescape(text) : queryUnescape(text);
        if (!decoded) {
            return workFailed("url", decoded.error());
        }
        writeOut(*decoded + "\n");
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
