/*
 * Builds the password subcommand, whose run callback turns the options into four numbers and a few
 * switches, then calls generatePassword once for each requested password. Bad options end the run
 * through usageError before any password is made, while a generator failure ends it through
 * workFailed. Lines are written as they are made, so a failure on a later pass leaves the earlier
 * passwords already written.
 */
#include "cli-password.hpp"

#include "cli-args.hpp"
#include "crypto-password.hpp"

#include <cmath>

namespace ambertrove {

ToolCommand passwordCommand() {
    ToolCommand command;
    command.id = "password";
    command.usage =
        R"usage(Usage: ambertrove password [--length N] [--digits N] [--symbols N] [-n N]
Prints random passwords from the secure random source as the password page's "Generate"
does, one a line.

Options:
  -l, --length N     password length (default 16)
  -d, --digits N     number of digits (default 4)
  -s, --symbols N    number of symbols (default 4)
      --no-upper     lower-case letters only (the page's "Upper Case Letters" unticked)
      --no-repeat    no character twice (the page's "Allow Reapeating Charcters" unticked)
      --entropy      follow each password with a tab and the page's "Entropy: N bits"
  -n, --count N      how many passwords (default 1)
      --help         show this help

A combination the generator cannot meet prints its message on standard error and exits
with status 1.

Example:
  ambertrove password --length 24 --symbols 0 -n 5
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"length", 'l', true},
                                             {"digits", 'd', true},
                                             {"symbols", 's', true},
                                             {"no-upper", 0, false},
                                             {"no-repeat", 0, false},
                                             {"entropy", 0, false},
                                             {"count", 'n', true}});
        if (!parsed) {
            return usageError("password", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("password",
                              "unexpected argument '" + parsed->positional.front() + "'");
        }
        // Defaults and option names share an index, and the loop below reads the numbers by
        // position, so both arrays must keep the same order. With only --length 24 given, the
        // values end up as 24, 4, 4, 1.
        long long numbers[4] = {16, 4, 4, 1};
        const char* names[4] = {"length", "digits", "symbols", "count"};
        for (int k = 0; k < 4; ++k) {
            if (const auto text = parsed->value(names[k])) {
                const auto value = parseCountOption(std::string("--") + names[k], *text);
                if (!value) {
                    return usageError("password", value.error());
                }
                numbers[k] = *value;
            }
        }
        // A count below 1 skips the loop, giving no output and kExitOk.
        for (long long i = 0; i < numbers[3]; ++i) {
            // The no-repeat switch is negated while no-upper is passed as it stands, so with
            // neither given the last two arguments are false and true.
            const auto result =
                generatePassword(numbers[0], numbers[1], numbers[2], parsed->has("no-upper"),
                                 !parsed->has("no-repeat"));
            if (!result) {
                return workFailed("password", result.error());
            }
            std::string line = *result;
            if (parsed->has("entropy")) {
                // Rounds up to whole bits, so 95.2 would be shown as 96.
                const auto bits = static_cast<long long>(std::ceil(calcEntropy(*result)));
                line += "\tEntropy: " + std::to_string(bits) + " bits";
            }
            writeOut(line + "\n");
        }
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
