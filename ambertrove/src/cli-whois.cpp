/*
 * Builds the whois command: it loads the lookup settings from the saved preferences, lets --server
 * replace the first service, and passes the tidied query to whoisQuery(). The answer comes back as
 * one text and is printed only once the lookup has ended.
 */
#include "cli-whois.hpp"

#include "cli-args.hpp"
#include "net-whois-query.hpp"
#include "net-whois.hpp"
#include "prefs.hpp"
#include "version.hpp"

namespace ambertrove {

ToolCommand whoisCommand() {
    ToolCommand command;
    command.id = "whois";
    command.usage = R"usage(Usage: ambertrove whois [--server HOST[:PORT]] QUERY
Looks up a domain, an IP address or an AS number as the WHOIS page's "Lookup" does: asks the
IANA service first, follows the referrals, and prints the answers with the query time.

Options:
      --server HOST[:PORT]  the service asked first (default whois.iana.org:43, or the
                            whoisIanaServer preference)
      --help                show this help

Exits with status 1, the page's "Error: ..." on standard error, when the lookup fails.

Example:
  ambertrove whois example.com
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"server", 0, true}});
        if (!parsed) {
            return usageError("whois", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() != 1) {
            return usageError("whois", pos.empty() ? "missing QUERY" : "too many arguments");
        }
        // Opens the preferences at the default path for the application's ID, so a server set
        // there applies here too.
        const Prefs prefs(Prefs::defaultPath(appMetadata().ID));
        WhoisSettings settings = whoisSettingsFrom(&prefs);
        // Comes after the preferences are read so that the option wins. Only the first service
        // changes; the other settings stay as loaded.
        if (const auto server = parsed->value("server")) {
            settings.Iana = parseWhoisServer(*server);
        }
        const auto answer = whoisQuery(tidyWhoisEntry(pos[0]), settings);
        if (!answer) {
            // The prefix is added here because the error value holds only the reason.
            return workFailed("whois", "Error: " + answer.error());
        }
        writeLine(*answer);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
