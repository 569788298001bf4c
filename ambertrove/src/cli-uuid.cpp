/*
 * Builds the uuid command, which makes the requested number of UUIDs and writes each one as soon
 * as it exists. Arguments are checked before the first is made, so a usage error prints no UUID.
 */
#include "cli-uuid.hpp"

#include "cli-args.hpp"
#include "crypto-uuid.hpp"

namespace ambertrove {

ToolCommand uuidCommand() {
    ToolCommand command;
    command.id = "uuid";
    command.usage = R"usage(Usage: ambertrove uuid [-n N]
Prints random (version 4) UUIDs as the UUID page's "Generate" does, one a line.

Options:
  -n, --count N     how many (default 1)
      --help        show this help

Example:
  ambertrove uuid -n 3
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"count", 'n', true}});
        if (!parsed) {
            return usageError("uuid", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("uuid", "unexpected argument '" + parsed->positional.front() + "'");
        }
        // Used when --count is absent; otherwise parseCountOption() supplies the number or the
        // message for a bad one.
        long long count = 1;
        if (const auto n = parsed->value("count")) {
            const auto value = parseCountOption("--count", *n);
            if (!value) {
                return usageError("uuid", value.error());
            }
            count = *value;
        }
        for (long long i = 0; i < count; ++i) {
            const auto uuid = newUuid();
            if (!uuid) {
                // Stops at the first failure. Lines already written stay, so a failed run may have
                // printed fewer UUIDs than asked for.
                return workFailed("uuid", "failed to generate UUID: " + uuid.error());
            }
            writeOut(*uuid + "\n");
        }
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
