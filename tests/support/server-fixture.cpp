/*
 * Tries a server callback on one free port after another and keeps the stop function of the
 * attempt that worked; also cuts streamed log text into lines. Each attempt begins with an empty
 * log, so a ready line from an earlier try cannot count for a later one.
 */
#include "server-fixture.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace testing_support {

bool ServerFixture::start(Start starter, bool udp, const std::string& readyLine) {
    stop();
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_log = LineCollector();
        m_port = freePort("127.0.0.1", udp);
        m_stop = starter(m_port, m_log.callback());
        if (m_stop && (readyLine.empty() || m_log.waitFor(readyLine))) {
            return true;
        }
        stop();
    }
    return false;
}

void ServerFixture::stop() {
    if (m_stop) {
        // Empties m_stop before calling the old function, so a second stop() finds nothing to run.
        std::exchange(m_stop, nullptr)();
    }
}

std::function<void(const std::string&)> splitIntoLines(ambertrove::LogCallback lines) {
    struct State {
        std::mutex Mutex;
        std::string Partial;
    };
    return [state = std::make_shared<State>(), lines = std::move(lines)](const std::string& text) {
        std::lock_guard lock(state->Mutex);
        state->Partial += text;
        std::size_t begin = 0;
        for (auto end = state->Partial.find('\n'); end != std::string::npos;
             end = state->Partial.find('\n', begin)) {
            lines(state->Partial.substr(begin, end - begin));
            begin = end + 1;
        }
        // Keeps the unfinished tail for the next call: "a\nb" passes on "a" and leaves "b".
        state->Partial.erase(0, begin);
    };
}

} // namespace testing_support
