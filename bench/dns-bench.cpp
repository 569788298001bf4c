// Hosts Ambertrove's DNS server for the DNS benchmark, in a process of its own as the peer is:
//   dns-bench serve LISTEN UPSTREAM [BLOCKLIST]   runs the server until SIGTERM or SIGINT; the
//                                                 log lines are counted, and the count is
//                                                 printed at the end
#include "net-dns-server-run.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <pthread.h>

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "serve") {
        std::fprintf(stderr, "usage: dns-bench serve LISTEN UPSTREAM [BLOCKLIST]\n");
        return 2;
    }
    // Signals wait for sigwait below, whichever thread they reach.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The page hands each line to the GUI thread; here a line costs what the server spends on
    // making it and one atomic count, so the figure is the server's own.
    auto lines = std::make_shared<std::atomic<long>>(0);
    std::atomic<bool> failed = false;
    auto log = [lines, &failed](const std::string& line) {
        lines->fetch_add(1, std::memory_order_relaxed);
        if (line.starts_with("srv") || line.starts_with("Upstream ")) {
            std::fprintf(stderr, "%s\n", line.c_str());
            failed = line.starts_with("srv") || line.find("own address") != std::string::npos;
        }
    };
    auto stop = ambertrove::runDnsServer(argc > 4 ? argv[4] : "", argv[2], argv[3], log);
    if (!stop || failed) {
        if (stop) {
            stop();
        }
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stop();
    std::printf("%ld log lines\n", lines->load());
    return 0;
}
