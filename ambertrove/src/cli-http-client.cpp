#include "cli-http-client.hpp"

#include "cli-args.hpp"
#include "net-http-client-report.hpp"
#include "net-http-fetch.hpp"

namespace ambertrove {

ToolCommand httpClientCommand() {
    ToolCommand command;
    command.id = "http-client";
    command.usage = R"usage(Usage: ambertrove http-client URL
Sends a GET as the HTTP client page's "Send" does and prints its report: status, lengths,
cookies, the request, TLS, timing, headers and body.

Options:
      --help        show this help

A URL without http:// or https:// gets http:// in front, as on the page. Exits with status
1 and the client's error on standard error when no response came.

Example:
  ambertrove http-client 127.0.0.1:8080/index.html
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {});
        if (!parsed) {
            return usageError("http-client", parsed.error());
        }
        const auto& pos = parsed->positional;
        if (pos.size() != 1) {
            return usageError("http-client", pos.empty() ? "missing URL" : "too many arguments");
        }
        const std::string url = fixHttpEntry(pos[0]);
        HttpSession session(httpClientSettings());
        auto response = session.get(url);
        if (!response) {
            return workFailed("http-client", response.error());
        }
        writeLine(httpReport(url, std::move(*response)));
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
