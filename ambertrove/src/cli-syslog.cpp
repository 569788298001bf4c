/*
 * Builds the syslog command: its run function starts a UDP receiver that hands its text to a
 * ServerOutput, waits for a signal, closes the receiver and waits briefly for its last message.
 * Signals are blocked before the receiver starts so that its threads inherit the mask.
 */
#include "cli-syslog.hpp"

#include "cli-args.hpp"
#include "cli-server.hpp"
#include "net-syslog-server.hpp"

namespace ambertrove {

ToolCommand syslogCommand() {
    ToolCommand command;
    command.id = "syslog";
    command.usage = R"usage(Usage: ambertrove syslog [--listen ADDR]
Receives syslog messages over UDP as the syslog page does, in the foreground: one line per
datagram with its arrival time and sender.

Options:
  -l, --listen ADDR   host:port to listen on (default 0.0.0.0:514, as on the page)
      --help          show this help

Writes the page's lines to standard output as they arrive. SIGINT or SIGTERM closes the
socket and ends the program (status 0). When it cannot bind the error goes to standard
error and the status is 1.

Example:
  ambertrove syslog --listen 127.0.0.1:5514
)usage";
    command.run = [](const std::vector<std::string>& args) {
        const auto parsed = parseArgs(args, {{"listen", 'l', true}});
        if (!parsed) {
            return usageError("syslog", parsed.error());
        }
        if (!parsed->positional.empty()) {
            return usageError("syslog", "unexpected argument '" + parsed->positional.front() + "'");
        }
        blockTerminateSignals();
        ServerOutput out;
        // The text callback adds no line end, so the receiver has to supply its own.
        auto stop = startSyslogReceiver(parsed->value("listen").value_or("0.0.0.0:514"),
                                        out.textCallback());
        if (!stop) {
            // A failed start comes back as an error value, so it is reported directly; text held
            // in out is not printed.
            return workFailed("syslog", stop.error());
        }
        out.started();
        // The condition is never true, so only a signal ends the wait.
        waitForTerminateSignal([] { return false; });
        (*stop)();
        // Looks for the text of the closed socket, giving up after five seconds without changing
        // the status.
        out.waitFor("use of closed network connection", std::chrono::seconds(5));
        return kExitOk;
    };
    return command;
}

} // namespace ambertrove
