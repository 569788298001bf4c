/*
 * Builds the unit command: it finds the row of the given unit, turns the value into a byte count
 * and prints that count in every unit. Rows are positions shared by kUnitWords and dataUnits, so
 * the two must keep the same order.
 */
#include "cli-unit.hpp"

#include "ascii.hpp"
#include "cli-args.hpp"
#include "num-unit.hpp"

#include <array>

namespace ambertrove {
namespace {

// The unit words the command takes, in the page's order of dataUnits.
constexpr std::array<std::string_view, std::size(dataUnits)> kUnitWords{
    "B", "KB", "KiB", "MB", "MiB", "GB", "GiB", "TB", "TiB", "LBA"};

// A label as the row shows it, without the colon that the bytes row carries.
std::string_view rowLabel(std::string_view label) {
    // Strips trailing spaces and colons in any mix, so "Bytes: " becomes "Bytes" and the output
    // line does not show two colons. A label of nothing else ends up empty.
    while (!label.empty() && (label.back() == ' ' || label.back() == ':')) {
        label.remove_suffix(1);
    }
    return label;
}

} // namespace

ToolCommand unitCommand() {
    ToolCommand command;
    command.id = "unit";
    command.usage = R"usage(Usage: ambertrove unit VALUE [UNIT]
Converts a data size as the unit converter page does when Enter is pressed in a field, and
prints every field.

Options:
      --help        show this help

UNIT is the field VALUE is typed into: B (default), KB, KiB, MB, MiB, GB, GiB, TB, TiB or
LBA (512-byte blocks), in any letter case. Prints one "LABEL: value" line per field, the
labels as on the page. A VALUE that is not a byte count exits with status 1.

Example:
  ambertrove unit 1.5 GiB
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {});
        if (!parsed) {
            return usageError("unit", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.empty()) {
            return usageError("unit", "missing VALUE");
        }
        if (pos.size() > 2) {
            return usageError("unit", "too many arguments");
        }
        // Row 0 is B, the unit used when only a value is given.
        std::size_t row = 0;
        if (pos.size() == 2) {
            // One past the last row stands for "not found", since 0 is a real row. "gib" matches
            // "GiB" at index 6.
            row = kUnitWords.size();
            for (std::size_t i = 0; i < kUnitWords.size(); ++i) {
                if (asciiEqualFold(kUnitWords[i], pos[1])) {
                    row = i;
                }
            }
            if (row == kUnitWords.size()) {
                return usageError("unit", "unknown unit '" + pos[1] +
                                              "' (B, KB, KiB, MB, MiB, GB, GiB, TB, TiB, LBA)");
            }
        }
        // By now row is a valid index: either 0 or a match from the loop. Converting to bytes
        // first means that each output line starts from the same count.
        const auto bytes = bytesFromText(pos[0], dataUnits[row]);
        if (!bytes) {
            return workFailed("unit", "not a byte count: " + pos[0]);
        }
        std::string out;
        // The unit that was typed is printed too, in the converter's own format.
        for (const DataUnit& unit : dataUnits) {
            out += std::string(rowLabel(unit.Label)) + ": " + unitText(*bytes, unit) + "\n";
        }
        writeOut(out);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
