/*
 * Builds the socks command: its run function checks the arguments, starts the proxy with a log
 * callback, sleeps until a signal comes and then stops the proxy. Signals are blocked before the
 * start so that threads the proxy creates inherit the mask. The log is held until the start is
 * known to have worked.
 */
#include "cli-socks.hpp"

#include "cli-args.hpp"
#include "cli-server.hpp"
#include "net-socks5-server.hpp"

namespace ambertrove {

ToolCommand socksCommand() {
    ToolCommand command;
    command.id = "socks";
    command.usage = R"usage(Usage: ambertrove socks [--listen ADDR] [--block FILE]
Runs the SOCKS5 proxy of the SOCKS5 proxy page in the foreground: no authentication, CONNECT
only; destinations on the block list are refused.

Options:
  -l, --listen ADDR   host:port to listen on (default 0.0.0.0:1080, as on the page)
  -b, --block FILE    a block list file of destination names and addresses
      --help          show this help

Writes the page's log lines to standard output as they happen. SIGINT or SIGTERM closes the
listener and ends the program (status 0). When it cannot start the page's lines go to
standard error and the status is 1.

Example:
  ambertrove socks --listen 127.0.0.1:1080
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"listen", 'l', true}, {"block", 'b', true}});
        if (!parsed) {
            return usageError("socks", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("socks", "unexpected argument '" + parsed->positional.front() + "'");
        }
        const std::string listen = parsed->value("listen").value_or("0.0.0.0:1080");
        // The last colon splits host from port, so "[::1]:1080" gives "[::1]" and "1080".
        const auto colon = listen.rfind(':');
        if (colon == std::string::npos) {
            return usageError("socks", "--listen takes host:port");
        }
        blockTerminateSignals();
        ServerOutput out;
        // An empty function means the start failed. The reason is then in the held log lines,
        // which refused() prints to standard error.
        const StopFunction stop =
            runSocksServer(parsed->value("block").value_or(""), listen.substr(0, colon),
                           listen.substr(colon + 1), out.lineCallback());
        if (!stop) {
            out.refused();
            return kExitFailed;
        }
        out.started();
        // The condition is never true here, so only SIGINT or SIGTERM ends the wait.
        waitForTerminateSignal([] { return false; });
        // Stopping comes before the wait for the closing line, which lasts five seconds at most;
        // the status is 0 either way.
        stop();
        // The listener's closing line; open tunnels end with the process.
        out.waitFor("accept error", std::chrono::seconds(5));
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
