/*
 * Builds the command that reads one number in base 2, 8, 10 or 16 and prints it in each of the
 * converter's fields, then in words. The base comes from --from or else from a prefix on the
 * number, and parseInBase then judges the remaining digits.
 */
#include "cli-base.hpp"

#include "cli-args.hpp"
#include "num-base.hpp"

namespace ambertrove {

ToolCommand baseCommand() {
    ToolCommand command;
    command.id = "base";
    command.usage = R"usage(Usage: ambertrove base [--from BASE] NUMBER
Converts a number as the base converter page does when it is typed into a field, and prints
every field and the English words.

Options:
  -f, --from BASE   the base NUMBER is written in: 2, 8, 10 (default) or 16; without it a
                    0b, 0o or 0x prefix also names the base
      --help        show this help

NUMBER is digits of the base only (no sign), at most 2^64 - 1. Prints one "LABEL: value"
line per field, the labels as on the page. A NUMBER the base does not read exits with
status 1.

Example:
  ambertrove base 0xff
  ambertrove base --from 2 101010
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"from", 'f', true}});
        if (!parsed) {
            return usageError("base", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() != 1) {
            return usageError("base", pos.empty() ? "missing NUMBER" : "too many arguments");
        }
        // A copy, because the prefix may be cut off below while the error message still quotes the
        // number as typed.
        std::string digits = pos[0];
        int base = 10;
        if (const auto from = parsed->value("from")) {
            if (*from != "2" && *from != "8" && *from != "10" && *from != "16") {
                return usageError("base",
                                  "invalid value '" + *from + "' for --from (2, 8, 10 or 16)");
            }
            // The check above leaves just four possible strings, so stoi cannot throw.
            base = std::stoi(*from);
        } else if (digits.size() > 2 && digits[0] == '0') {
            // "0xff" selects 16 and leaves "ff", while "0123" has no base letter and stays
            // decimal. A bare "0x" is too short to get here. With --from this branch is skipped
            // and nothing is cut, so "0b11" under --from 16 keeps its b as a hexadecimal digit.
            const char p = digits[1];
            base = p == 'x' || p == 'X'   ? 16
                   : p == 'o' || p == 'O' ? 8
                   : p == 'b' || p == 'B' ? 2
                                          : 10;
            if (base != 10) {
                digits.erase(0, 2);
            }
        }
        const auto value = parseInBase(digits, base);
        if (!value) {
            return workFailed("base", "not a base " + std::to_string(base) + " number: " + pos[0]);
        }
        std::string out;
        for (const BaseField& field : baseFields) {
            out += std::string(field.Label) + ": " + toBaseDigits(*value, field.Base) + "\n";
        }
        out += "Words: " + num2words(static_cast<std::int64_t>(*value)) + "\n";
        writeOut(out);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
