/*
 * Builds the time command: it settles which input forms to try, reads the text with the first one
 * that fits, and prints five renderings of that moment. Without text the current time takes the
 * place of the parsed one, and both cases share the same output code.
 */
#include "cli-time.hpp"

#include "cli-args.hpp"
#include "num-time.hpp"

#include <array>

namespace ambertrove {
namespace {

// The order matters: without --form the forms are tried from top to bottom, and the first that
// reads the text wins.
constexpr std::array<std::pair<std::string_view, TimeForm>, 4> kForms{{
    {"unix", TimeForm::UnixSeconds},
    {"rfc3339", TimeForm::Rfc3339},
    {"iso8601", TimeForm::Iso8601},
    {"ms", TimeForm::Milliseconds},
}};

} // namespace

ToolCommand timeCommand() {
    ToolCommand command;
    command.id = "time";
    command.usage = R"usage(Usage: ambertrove time [--form FORM] [TEXT]
Converts a point in time as the Unix time page does and prints its five outputs.

Options:
  -f, --form FORM   how TEXT is written: unix ("Unix time"), rfc3339 ("RFC 3339"), iso8601
                    ("ISO 8601") or ms ("yyyy-MM-dd hh:mm:ss.zzz"); without it the first
                    form that reads TEXT, in that order
      --help        show this help

Without TEXT it converts the present moment (the page's "Now"). Prints one "LABEL: value"
line per output, the labels as on the page. Text that no form reads prints why on standard
error and exits with status 1.

Example:
  ambertrove time 1700000000
  ambertrove time --form rfc3339 2024-01-01T10:00:00+05:00
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"form", 'f', true}});
        if (!parsed) {
            return usageError("time", parsed.error());
        }
        if (parsed->positional.size() > 1) {
            return usageError("time", "too many arguments (quote a text with spaces)");
        }
        // Holds one form when --form is given and all four otherwise, so the parsing loop below
        // needs no special case.
        std::vector<TimeForm> forms;
        if (const auto name = parsed->value("form")) {
            for (const auto& [word, form] : kForms) {
                if (word == *name) {
                    forms.push_back(form);
                }
            }
            // Still empty means that no word matched. The comparison is exact, so "Unix" is
            // refused.
            if (forms.empty()) {
                return usageError("time", "invalid value '" + *name +
                                              "' for --form (unix, rfc3339, iso8601 or ms)");
            }
        } else {
            for (const auto& entry : kForms) {
                forms.push_back(entry.second);
            }
        }
        // Stands as the result when no TEXT is given, and is replaced below otherwise.
        PointInTime t = PointInTime::now(timeago::Zone::local());
        if (!parsed->positional.empty()) {
            // Only the first failure is kept. With --form that is the message of the chosen form;
            // without it, that of the Unix form, which is tried first.
            std::string firstError;
            std::optional<PointInTime> found;
            for (TimeForm form : forms) {
                const auto read = parseTimeInput(parsed->positional.front(), form);
                if (read) {
                    found = *read;
                    break;
                }
                if (firstError.empty()) {
                    firstError = read.error();
                }
            }
            if (!found) {
                return workFailed("time", firstError);
            }
            t = *found;
        }
        // The second argument is the present moment, read after parsing, against which the
        // relative text is worked out.
        const TimeTexts texts = timeTexts(t, PointInTime::now());
        // The order must match timeOutputLabels, because the loop below pairs label and value by
        // index. Pointers avoid copying the strings.
        const std::array<const std::string*, 5> values = {
            &texts.UnixSeconds, &texts.Local, &texts.Utc, &texts.Milliseconds, &texts.Relative};
        std::string out;
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += std::string(timeOutputLabels[i]) + ": " + *values[i] + "\n";
        }
        writeOut(out);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
