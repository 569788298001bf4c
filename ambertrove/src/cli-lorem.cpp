/*
 * Builds the lorem subcommand: a ToolCommand that carries its id, its help text and a run
 * callback. The callback parses the arguments, checks the length, then hands the generated text to
 * writeOut. Rejected input returns through usageError before that call.
 */
#include "cli-lorem.hpp"

#include "cli-args.hpp"
#include "text-lorem.hpp"

namespace ambertrove {

ToolCommand loremCommand() {
    ToolCommand command;
    command.id = "lorem";
    command.usage = R"usage(Usage: ambertrove lorem [-n N]
Prints placeholder text as the lorem ipsum page's "Generate" does: the first N characters of
the paragraph repeated end to end.

Options:
  -n, --length N    the length in characters, 1 to 100000 (default 1000)
      --help        show this help

Example:
  ambertrove lorem -n 200
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"length", 'n', true}});
        if (!parsed) {
            return usageError("lorem", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("lorem", "unexpected argument '" + parsed->positional.front() + "'");
        }
        const std::string text = parsed->value("length").value_or("1000");
        // The default stays text until here, so "1000" passes the same check as a typed length.
        const std::optional<long long> count = loremLength(text);
        if (!count) {
            return usageError("lorem", "Please enter a positive integer length.");
        }
        // The newline comes on top of the count: -n 200 asks for 200 characters and then adds the
        // line end.
        writeOut(generateLoremChars(*count) + "\n");
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
