/*
 * Builds the percentile subcommand, whose run callback gathers its input into one text, whether it
 * comes from a file, the arguments or readInput's default. That text goes through parseNumbers and
 * getPercentiles, and the resulting fields are printed as labelled lines in a single write. A
 * failed read returns through workFailed before anything is computed.
 */
#include "cli-percentile.hpp"

#include "cli-args.hpp"
#include "num-percentile.hpp"

#include <array>
#include <filesystem>

namespace ambertrove {
namespace {

// The error_code overload returns false when the lookup fails instead of throwing, so a plain
// number that names nothing on disk is simply not a file.
bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

ToolCommand percentileCommand() {
    ToolCommand command;
    command.id = "percentile";
    command.usage = R"usage(Usage: ambertrove percentile [-p N] [FILE | NUMBER...]
Computes the statistics of a list of numbers as the percentile page does (nearest rank,
without interpolation).

Options:
  -p, --percentile N  the percentile of the "Result" line (default 50, as on the page)
      --help          show this help

Reads the numbers one a line from FILE, or takes the NUMBER arguments, or reads standard
input when there are none; lines that are not numbers are skipped. Prints one "LABEL: value"
line per field of the page.

Example:
  ambertrove percentile -p 99 latencies.txt
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"percentile", 'p', true}});
        if (!parsed) {
            return usageError("percentile", parsed.error());
        }
        const auto& pos = parsed->positional;
        std::string text;
        // A lone argument can be a file or a number, and the file wins: with a regular file called
        // 42 present, "42" reads that file. Two or more arguments are taken as numbers even if
        // they name files.
        if (pos.size() == 1 && (pos[0] == "-" || isFile(pos[0]))) {
            auto input = readInput(pos[0]);
            if (!input) {
                return workFailed("percentile", input.error());
            }
            text = input->take();
        } else if (!pos.empty()) {
            // One number per line gives parseNumbers the same layout as a file would.
            for (const std::string& number : pos) {
                text += number + "\n";
            }
        } else {
            auto input = readInput("");
            if (!input) {
                return workFailed("percentile", input.error());
            }
            text = input->take();
        }
        const std::string chosen = parsed->value("percentile").value_or("50");
        const PercentileStatistics stats =
            getPercentiles(parseNumbers(text), chosenPercentile(chosen));
        const std::array<std::string, 11> texts = statisticsTexts(stats);
        std::string out;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Labels and texts are paired by index, so their order must match. Index 9 shows the
            // percentile as typed, so -p 99.0 prints 99.0 there.
            out += std::string(resultLabels[i]) + ": " + (i == 9 ? chosen : texts[i]) + "\n";
        }
        writeOut(out);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
