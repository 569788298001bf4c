/*
 * Builds the command that evaluates a calculator worksheet and prints its results. The worksheet
 * comes from a named template, a file, the argument's own text or standard input, and each source
 * ends up in one string that goes to doCalc.
 */
#include "cli-calc.hpp"

#include "cli-args.hpp"
#include "num-calc.hpp"

#include <filesystem>

namespace ambertrove {
namespace {

bool isFile(const std::string& path) {
    // The error_code form reports failure as false instead of throwing, which matters because the
    // argument may be worksheet text that is no valid path, for example one too long for a file
    // name.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

ToolCommand calcCommand() {
    ToolCommand command;
    command.id = "calc";
    command.usage = R"usage(Usage: ambertrove calc [--template NAME] [WORKSHEET | FILE]
Evaluates a worksheet of expressions and assignments, one per line, as the calculator page
does, and prints its result lines.

Options:
  -t, --template NAME  evaluate one of the page's ready-made worksheets
      --list-templates print the names of the ready-made worksheets
      --help           show this help

Reads the worksheet from FILE when the argument names a file, else takes the argument as
the worksheet text; without an argument reads standard input. A line that fails gives its
message as its result line, as on the page.

Example:
  ambertrove calc 'x = 3
x * 2 + 1'
  echo 'sqrt(2)' | ambertrove calc
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed =
            parseArgs(args, {{"template", 't', true}, {"list-templates", 0, false}});
        if (!parsed) {
            return usageError("calc", parsed.error());
        }
        // Handled first, so a worksheet or --template given along with it is ignored.
        if (parsed->has("list-templates")) {
            std::string out;
            for (const std::string& name : calcTemplateNames()) {
                out += name + "\n";
            }
            writeOut(out);
            return kExitOk;
        }
        const auto& pos = parsed->positional;
        if (pos.size() > 1) {
            return usageError("calc", "too many arguments (quote the worksheet)");
        }
        std::string worksheet;
        if (const auto name = parsed->value("template")) {
            if (!pos.empty()) {
                return usageError("calc", "--template takes no worksheet");
            }
            worksheet = calcTemplate(*name);
            // An empty worksheet is how an unknown name shows itself here.
            if (worksheet.empty()) {
                return usageError("calc", "unknown template '" + *name + "'");
            }
        } else if (!pos.empty() && !isFile(pos[0])) {
            worksheet = pos[0];
        } else {
            auto input = readInput(pos.empty() ? "" : pos[0]);
            if (!input) {
                return workFailed("calc", input.error());
            }
            worksheet = input->take();
            // One final line end is removed, so text from echo matches the same text given as an
            // argument.
            if (worksheet.ends_with('\n')) {
                worksheet.pop_back();
            }
        }
        std::string result;
        // An exception that escapes the evaluation becomes a message and status 1 instead of
        // ending the process.
        try {
            result = doCalc(worksheet);
        } catch (const std::exception& e) {
            return workFailed("calc", std::string("panic: ") + e.what());
        }
        writeLine(result);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
