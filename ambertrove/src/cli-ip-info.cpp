/*
 * Looks up one IP address, or the caller's own, with the configured information services and
 * prints their answers. The run callback checks the address, loads the preferences that name the
 * services and passes both to ipInfoReport().
 */
#include "cli-ip-info.hpp"

#include "cli-args.hpp"
#include "net-ip-info-query.hpp"
#include "prefs.hpp"
#include "version.hpp"

namespace ambertrove {

ToolCommand ipInfoCommand() {
    ToolCommand command;
    command.id = "ip-info";
    command.usage = R"usage(Usage: ambertrove ip-info [IP]
Asks the three IP information services about an address, as the IP information page's
"Lookup" does, and prints each service's section: its URL, then its answer or error.

Options:
      --help        show this help

Without IP the services report on the address the request comes from. The services are
the ipInfoHost1..3 preferences (defaults ipinfo.io, ip-api.com, ipapi.co). An address that
is neither IPv4 nor IPv6 exits with status 2.

Example:
  ambertrove ip-info 192.0.2.1
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {});
        if (!parsed) {
            return usageError("ip-info", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() > 1) {
            return usageError("ip-info", "too many arguments");
        }
        const std::string address = pos.empty() ? "" : pos[0];
        // An empty address skips the check and asks about the requester. Anything else must be a
        // valid address before preferences are read or a service is contacted.
        if (!address.empty()) {
            if (const auto error = ipAddressError(address)) {
                return usageError("ip-info", *error);
            }
        }
        const Prefs prefs(Prefs::defaultPath(appMetadata().ID));
        // The report carries each service's error as text, so a failed lookup does not change the
        // exit status.
        writeLine(ipInfoReport(address, ipInfoServicesFrom(&prefs)));
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
