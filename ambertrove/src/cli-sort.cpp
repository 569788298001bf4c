/*
 * Builds the sort command: arguments become two separator characters and a set of options, the
 * input is split and sorted by sortedItems(), and the result is joined and written in chunks.
 * Memory use shapes the order of steps: the input is released before output begins, and the output
 * is never built as one string.
 */
#include "cli-sort.hpp"

#include "cli-args.hpp"
#include "text-sort.hpp"

#include <array>

namespace ambertrove {
namespace {

// The page's separator choices by the words the command takes.
constexpr std::array<std::pair<std::string_view, char>, 5> kSeparators{
    {{"newline", '\n'}, {"comma", ','}, {"semicolon", ';'}, {"space", ' '}, {"tab", '\t'}}};

// Matches the whole word in exact case, so "comma" gives ',' while "Comma" or "," gives nothing.
std::optional<char> separatorNamed(std::string_view name) {
    for (const auto& [word, c] : kSeparators) {
        if (word == name) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace

ToolCommand sortCommand() {
    ToolCommand command;
    command.id = "sort";
    command.usage =
        R"usage(Usage: ambertrove sort [--unique] [--ignore-case] [--reverse] [--strip] [FILE]
Sorts and de-duplicates a list as the sort page's "Sort" does: byte order, or by lower-cased
text with --ignore-case.

Options:
  -u, --unique                remove duplicates ("Remove Duplicates"; with --ignore-case the
                              lower-cased form is kept)
  -i, --ignore-case           compare lower-cased ("Ignore Case")
  -r, --reverse               descending ("Invert Sort")
  -s, --strip                 strip white space around items ("Strip Whitespace")
      --input-separator SEP   newline (default), comma, semicolon, space or tab
      --output-separator SEP  the same choices (default newline)
      --help                  show this help

Reads FILE, or standard input when FILE is absent or "-"; with newline-separated input the
final line end closes the last item rather than starting an empty one. Prints the items
joined by the output separator, ending with a line end.

Example:
  ambertrove sort --unique --ignore-case names.txt
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"unique", 'u', false},
                                             {"ignore-case", 'i', false},
                                             {"reverse", 'r', false},
                                             {"strip", 's', false},
                                             {"input-separator", 0, true},
                                             {"output-separator", 0, true}});
        if (!parsed) {
            return usageError("sort", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("sort", "too many arguments");
        }
        char in = '\n';
        char out = '\n';
        // Each option name is paired with the address of the variable it sets, so both share one
        // check. An absent option leaves the newline default.
        for (auto [name, target] :
             {std::pair{"input-separator", &in}, std::pair{"output-separator", &out}}) {
            if (const auto word = parsed->value(name)) {
                const auto c = separatorNamed(*word);
                if (!c) {
                    return usageError("sort", "invalid value '" + *word + "' for --" + name +
                                                  " (newline, comma, semicolon, space or tab)");
                }
                *target = *c;
            }
        }
        // Values are given by position and must follow the field order of SortOptions: reverse,
        // strip, ignore case, unique.
        const SortOptions options{parsed->has("reverse"), parsed->has("strip"),
                                  parsed->has("ignore-case"), parsed->has("unique")};
        const std::string path = parsed->positional.empty() ? "" : parsed->positional.front();
        // Declared outside the block so that the items outlive the input, which is freed at the
        // closing brace. Past the block it holds a value, because the other paths have returned.
        std::optional<std::vector<std::string>> items;
        {
            auto input = readInput(path);
            if (!input) {
                return workFailed("sort", input.error());
            }
            // A view into input, so it has to be used up inside this block.
            std::string_view text = input->view();
            // "b\na\n" becomes "b\na", two items instead of three. With another separator a final
            // newline stays in the text, as part of the last item.
            if (in == '\n' && text.ends_with('\n')) {
                text.remove_suffix(1);
            }
            // Empty input prints nothing, not even a line end. A lone newline ends here too when
            // newline is the separator.
            if (text.empty()) {
                return kExitOk;
            }
            items = sortedItems(text, in, options);
        }
        // Written item by item: the list is not held a second time as one text.
        std::string buffer;
        for (std::size_t k = 0; k < items->size(); ++k) {
            if (k > 0) {
                buffer += out;
            }
            buffer += (*items)[k];
            // Output leaves in pieces of at least 65536 bytes. The test follows a whole item, so a
            // longer item makes the buffer grow to fit it.
            if (buffer.size() >= (1u << 16)) {
                writeOut(buffer);
                buffer.clear();
            }
        }
        // Sends the remainder with the closing line end, which is a newline whatever the output
        // separator is.
        buffer += '\n';
        writeOut(buffer);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
