#pragma once
// What the headless server commands share: the log that goes to standard output line by line
// (held back until the server has started, so that a refused start says why on standard error
// only), and the wait for SIGINT or SIGTERM.
#include "net-server.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ambertrove {

class ServerOutput {
public:
    ServerOutput();
    ~ServerOutput();
    ServerOutput(const ServerOutput&) = delete;
    ServerOutput& operator=(const ServerOutput&) = delete;

    // Takes text with its line ends, from any thread, in order.
    void write(const std::string& text);
    // A log callback: each line and "\n".
    LogCallback lineCallback();
    // Takes text as it is (its own line ends).
    std::function<void(const std::string&)> textCallback();
    // The server runs: what was held back goes to standard output, and everything after it.
    void started();
    // The server did not start: what was held back goes to standard error.
    void refused();
    // Whether a line containing needle has been written since the start.
    bool saw(const std::string& needle) const;
    // Waits up to limit for a line containing needle.
    bool waitFor(const std::string& needle, std::chrono::milliseconds limit) const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Blocks SIGINT and SIGTERM in this thread and every thread started after it, so that the
// wait below takes them; call before the server starts its threads.
void blockTerminateSignals();
// Waits until SIGINT or SIGTERM arrives (true) or ended() holds (false), checking ended a few
// times a second.
bool waitForTerminateSignal(const std::function<bool()>& ended);

} // namespace ambertrove
