#include "cli-dns-client.hpp"

#include "ascii.hpp"
#include "cli-args.hpp"
#include "net-dns-client-exchange.hpp"
#include "net-dns-client.hpp"
#include "net-dns-message.hpp"

#include <QString>

namespace ambertrove {

ToolCommand dnsClientCommand() {
    ToolCommand command;
    command.id = "dns-client";
    command.usage = R"usage(Usage: ambertrove dns-client [--server S] [--protocol P] NAME [TYPE | ALL]
Looks a name up as the DNS lookup page's "Send" does and prints the replies in the page's
message text.

Options:
  -s, --server S     the server, host:port (default 8.8.8.8:53, as on the page)
  -p, --protocol P   UDP, TCP (default, as on the page) or TCP-TLS (DNS over TLS)
      --help         show this help

TYPE is a record type (A, AAAA, CNAME, MX, NS, PTR, TXT, SOA, ANY, ...) or ALL (default, the
page's "(ALL)": one block per type that has answers). A leading http:// or https:// and a
trailing "/" are dropped from NAME, as the page does. Exits with status 1 when no reply came.

Example:
  ambertrove dns-client --server 127.0.0.1:5353 --protocol UDP example.com MX
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"server", 's', true}, {"protocol", 'p', true}});
        if (!parsed) {
            return usageError("dns-client", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.empty() || pos.size() > 2) {
            return usageError("dns-client", pos.empty() ? "missing NAME" : "too many arguments");
        }
        const std::string protocol = asciiUpper(parsed->value("protocol").value_or("TCP"));
        if (protocol != "UDP" && protocol != "TCP" && protocol != "TCP-TLS") {
            return usageError("dns-client", "invalid value '" + protocol +
                                                "' for --protocol (UDP, TCP or TCP-TLS)");
        }
        std::string type = "(ALL)";
        if (pos.size() == 2) {
            type = asciiUpper(pos[1]);
            if (type == "ALL") {
                type = "(ALL)";
            } else if (!dnsTypeCode(type)) {
                return usageError("dns-client", "unknown record type '" + pos[1] + "'");
            }
        }
        const QString domain = tidyDomain(QString::fromStdString(pos[0]));
        const std::string server = parsed->value("server").value_or("8.8.8.8:53");
        bool failed = false;
        const std::string text = dnsLookupText(server, dnsTransport(protocol),
                                               dnsQueryName(domain), type, {}, &failed);
        if (failed) {
            return workFailed("dns-client", text);
        }
        writeLine(text);
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
