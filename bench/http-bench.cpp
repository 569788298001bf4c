// Hosts the HTTP file server without the window, for bench-http: serves DIR on 127.0.0.1:PORT
// until it is sent SIGTERM or SIGINT. Every request's log line is made as the page makes it and
// then dropped (the peers log nothing either).
//   http-bench DIR PORT [THREADS]
#include "net-http-server-run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

using namespace ambertrove;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: http-bench DIR PORT [THREADS]\n");
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // the server threads inherit the mask

    HttpServerLimits limits;
    limits.Threads = argc > 3 ? unsigned(std::atoi(argv[3])) : 0;
    HttpServer server(
        std::string("127.0.0.1:") + argv[2], argv[1], [](const std::string&) {}, limits);
    std::promise<std::string> ended;
    server.serve([&](const std::string& reason) { ended.set_value(reason); });
    auto endedText = ended.get_future();
    if (endedText.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) {
        std::fprintf(stderr, "http-bench: %s\n", endedText.get().c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::promise<void> stopped;
    server.shutdown(std::chrono::seconds(2), [&](const std::string&) { stopped.set_value(); });
    stopped.get_future().wait();
    return 0;
}
