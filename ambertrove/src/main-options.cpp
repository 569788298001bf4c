/*
 * Turns the command line into an Options value, or into an exit status with text for standard
 * error. parseCommandLine walks the arguments from the left and stops at the first one that is not
 * an option; the rest become Positional. Names are looked up in kOptions, which also drives
 * usageText, so an option added there is both parsed and listed. A caller has to test exit before
 * using options, since a failed parse returns whatever was set up to that point.
 */
#include "main-options.hpp"

#include "utils.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace ambertrove {
namespace {

// flag points to a member of Options, so a single assignment in the parser serves all switches.
struct OptionDef {
    std::string_view name;
    bool Options::*flag; // the switch it sets; nullptr for the text option -scale
    std::string_view help;
};

// Alphabetical by name: the usage summary lists them in this order.
constexpr std::array kOptions{
    OptionDef{"hash-bench", &Options::HashBench, "run hash algorithm benchmark"},
    OptionDef{"list-files", &Options::ListFiles,
              "list files in a directory (provide directory path as argument)"},
    OptionDef{"scale", nullptr, "UI scale factor (e.g. 1.5, 2.0)"},
    OptionDef{"sysinfo", &Options::SysInfo, "print system information"},
    OptionDef{"v", &Options::Version, "print version"},
};

const OptionDef* findOption(std::string_view name) {
    for (const auto& def : kOptions) {
        if (def.name == name) {
            return &def;
        }
    }
    return nullptr;
}

// Gives no value for other spellings, such as yes or an empty text, which the parser then reports
// as an error.
std::optional<bool> parseBool(std::string_view text) {
    for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == on) {
            return true;
        }
    }
    for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == off) {
            return false;
        }
    }
    return std::nullopt;
}

// Double-quoted with backslash escapes, the way a Go-style %q shows a value in a message.
std::string quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (const std::string_view escape = shortEscape(c); !escape.empty()) {
            out += escape;
        } else if (c < 0x20 || c == 0x7f) {
            // Two hex digits, high half first: 0x1b becomes \x1b. Bytes from 0x80 up pass
            // unchanged, so UTF-8 text stays readable.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

std::string usageText(const std::string& program) {
    std::string out = "Usage of " + program + ":\n";
    for (const auto& def : kOptions) {
        std::string entry = "  -" + std::string(def.name);
        if (def.flag == nullptr) {
            entry += " string";
        }
        // A short entry ("  -v") keeps its help on the same line.
        entry += entry.size() <= 4 ? "\t" : "\n    \t";
        out += entry + std::string(def.help) + "\n";
    }
    return out;
}

ParsedCommandLine parseCommandLine(const std::string& program,
                                   const std::vector<std::string>& args) {
    ParsedCommandLine result;
    auto fail = [&](std::string message) {
        result.exit = true;
        result.exitStatus = 2;
        result.errorText = message + "\n" + usageText(program);
        return result;
    };

    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            break; // first positional argument (a lone "-" included)
        }
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {
                ++i; // "--" ends the options and is dropped
                break;
            }
        }
        // One or two dashes mean the same: -v and --v both leave v.
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail("bad flag syntax: " + arg);
        }
        ++i;
        std::optional<std::string> value;
        // Splits at the first equals sign only: -scale=a=b gives a=b, and -scale= gives an empty
        // value that still counts as given.
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            // Reached only when the table has no such name, so an option called help defined there
            // would win.
            if (name == "help" || name == "h") {
                result.exit = true;
                result.exitStatus = 0;
                result.errorText = usageText(program);
                return result;
            }
            return fail("flag provided but not defined: -" + name);
        }
        if (def->flag != nullptr) {
            // A switch takes a value only after an equals sign. -v=false turns it off, while in -v
            // false the word false is the first positional argument and ends the options.
            bool on = true;
            if (value) {
                const auto parsed = parseBool(*value);
                if (!parsed) {
                    return fail("invalid boolean value " + quoted(*value) + " for -" + name +
                                ": parse error");
                }
                on = *parsed;
            }
            result.options.*(def->flag) = on;
        } else {
            if (!value) {
                if (i == args.size()) {
                    return fail("flag needs an argument: -" + name);
                }
                // Takes the next argument whatever it looks like, even one starting with a dash; i
                // already points past the option itself.
                value = args[i++];
            }
            result.options.Scale = *value;
        }
    }
    // i rests on the first argument not consumed: -v dir -sysinfo gives dir and -sysinfo as
    // positional arguments.
    result.options.Positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return result;
}

} // namespace ambertrove
