/*
 * Builds the table entry that runs the forwarding DNS server in the foreground. The callback
 * starts the server with a line callback into a ServerOutput, waits for a terminating signal, then
 * stops the server and waits for its closing log line. The order matters: signals are blocked
 * first, and the output object is created before the server that writes to it and outlives its
 * stop.
 */
#include "cli-dns-server.hpp"

#include "cli-args.hpp"
#include "cli-server.hpp"
#include "net-dns-server-run.hpp"

namespace ambertrove {

ToolCommand dnsServerCommand() {
    ToolCommand command;
    command.id = "dns-server";
    command.usage =
        R"usage(Usage: ambertrove dns-server [--listen ADDR] [--upstream ADDR] [--block FILE]
Runs the forwarding DNS server of the DNS server page in the foreground, over UDP and TCP:
names on the block list are answered NXDOMAIN, every other request goes to the upstream.

Options:
  -l, --listen ADDR     host:port to listen on (default 0.0.0.0:5300, as on the page)
  -u, --upstream ADDR   host:port of the upstream server (default 8.8.8.8:53)
  -b, --block FILE      a block list file, one name a line
      --help            show this help

Writes the page's log lines to standard output, one a line as they happen. SIGINT or
SIGTERM stops the server cleanly (status 0). When it cannot start (the port is taken, the
block list cannot be read) the page's lines go to standard error and the status is 1.

Example:
  ambertrove dns-server --listen 127.0.0.1:5353 --upstream 9.9.9.9:53 --block blocked.txt
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed =
            parseArgs(args, {{"listen", 'l', true}, {"upstream", 'u', true}, {"block", 'b', true}});
        if (!parsed) {
            return usageError("dns-server", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("dns-server",
                              "unexpected argument '" + parsed->positional.front() + "'");
        }
        // Threads inherit the signal mask of the thread that creates them, so this must come
        // before the server starts. Otherwise a server thread could receive SIGTERM and its
        // default action would end the process without a clean stop.
        blockTerminateSignals();
        ServerOutput out;
        const StopFunction stop = runDnsServer(
            parsed->value("block").value_or(""), parsed->value("listen").value_or("0.0.0.0:5300"),
            parsed->value("upstream").value_or("8.8.8.8:53"), out.lineCallback());
        // An empty stop function means the server did not start, so there is nothing to stop and
        // the collected lines are reported as a refusal.
        if (!stop) {
            out.refused();
            return kExitFailed;
        }
        out.started();
        // The predicate is constantly false, so it never asks for an early end to the wait.
        waitForTerminateSignal([] { return false; });
        stop();
        // The stop waits for the requests in flight, bounded by the upstream limits.
        out.waitFor("Server stopped", std::chrono::seconds(30));
        // The status is 0 even if the closing line did not come within the wait above.
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
