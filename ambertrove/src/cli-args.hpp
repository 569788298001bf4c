#pragma once
// The option parser and the input and output helpers that every tool command uses.
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// Exit statuses of a tool command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// One option a command accepts: `--name`, and `-c` when shortName is set. An option that takes
// a value accepts `--name value`, `--name=value`, `-c value` and `-cvalue`.
struct OptionDef {
    std::string name;
    char shortName = 0;
    bool takesValue = false;
};

// What the command line gave, options by their long names in the order given.
struct ParsedArgs {
    std::map<std::string, std::vector<std::string>> options; // a switch holds one "" per use
    std::vector<std::string> positional;

    bool has(const std::string& name) const;
    // The last value given (later options override earlier ones).
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;
};

// GNU-style parsing: options and arguments may mix, short switches group ("-ab"), and "--"
// ends the options (a lone "-" is an argument: standard input). The error is the message for
// standard error.
std::expected<ParsedArgs, std::string> parseArgs(const std::vector<std::string>& args,
                                                 const std::vector<OptionDef>& defs);

// Writes "ambertrove TOOL: message" and the hint to --help to standard error; returns 2.
int usageError(std::string_view tool, std::string_view message);
// Writes "ambertrove TOOL: message" to standard error; returns 1.
int workFailed(std::string_view tool, std::string_view message);

// A whole input: the file at path, or standard input for "" or "-". A regular file (standard
// input redirected from one included) is mapped into memory rather than copied.
class Input {
public:
    Input() = default;
    Input(Input&& other) noexcept;
    Input& operator=(Input&& other) noexcept;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();

    std::string_view view() const { return m_mapped ? m_view : std::string_view(m_text); }
    // The text as a string (a copy when the input is mapped).
    std::string take();

private:
    friend std::expected<Input, std::string> readInput(const std::string& path);
    std::string m_text;
    void* m_mapped = nullptr;
    std::size_t m_mappedSize = 0;
    std::string_view m_view;
};

std::expected<Input, std::string> readInput(const std::string& path);

// Hands the input at path ("" or "-": standard input) to sink in pieces, holding one piece at a
// time: for inputs of any size.
std::expected<void, std::string> readChunks(const std::string& path,
                                            const std::function<void(std::string_view)>& sink);

// The name an error gives the input: the path, or "standard input".
std::string inputName(const std::string& path);

// Writes to standard output. When the reader has gone (a closed pipe) the process ends the way
// a shell expects of a writer to a closed pipe, quietly; another write error ends it with a
// message and status 1.
void writeOut(std::string_view text);
// Writes text and a line end unless text already ends with one (an empty text writes nothing).
void writeLine(std::string_view text);
// Flushes standard output with the same handling; call before returning success.
void flushOut();

// Parses a whole non-negative decimal number for an option; the error names the option.
std::expected<long long, std::string> parseCountOption(std::string_view option,
                                                       std::string_view text);

} // namespace ambertrove
