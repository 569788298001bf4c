/*
 * Routes a server's log through one state that the ServerOutput object shares with its callbacks.
 * Text piles up in Held until started() or refused() picks a stream, and from then on goes
 * straight out; a trimmed copy in Seen serves saw() and waitFor(). One mutex guards the state. The
 * two signal functions form a pair: blocking has to come first, or the default action ends the
 * process before the wait can take the signal.
 */
#include "cli-server.hpp"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>

namespace ambertrove {

// Held by shared_ptr, so a callback still in use on a server thread keeps this state alive after
// ServerOutput is gone.
struct ServerOutput::Impl {
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    enum class Mode { Holding, Out, Err } Where = Mode::Holding;
    std::string Held;
    std::string Seen; // the latest lines, for saw() and waitFor()

    // Callers hold Mutex. The flush makes each line show at once when the output is a pipe or a
    // file.
    void put(std::FILE* stream, const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }

    void write(const std::string& text) {
        std::lock_guard lock(Mutex);
        // A server runs for months: only the latest lines are kept to look for.
        constexpr std::size_t kKept = 64 * 1024;
        Seen += text;
        // Cutting only past 131072 bytes, down to the last 65536, spreads the cost of the erase
        // over many writes.
        if (Seen.size() > 2 * kKept) {
            Seen.erase(0, Seen.size() - kKept);
        }
        switch (Where) {
        case Mode::Holding:
            Held += text;
            break;
        case Mode::Out:
            put(stdout, text);
            break;
        case Mode::Err:
            put(stderr, text);
            break;
        }
        Changed.notify_all();
    }
};

ServerOutput::ServerOutput() : m_impl(std::make_shared<Impl>()) {}
ServerOutput::~ServerOutput() = default;

void ServerOutput::write(const std::string& text) { m_impl->write(text); }

LogCallback ServerOutput::lineCallback() {
    return [impl = m_impl](const std::string& line) { impl->write(line + "\n"); };
}

std::function<void(const std::string&)> ServerOutput::textCallback() {
    return [impl = m_impl](const std::string& text) { impl->write(text); };
}

void ServerOutput::started() {
    // The lock spans the mode change and the output, so no other thread's line can get ahead of
    // the held text.
    std::lock_guard lock(m_impl->Mutex);
    m_impl->Where = Impl::Mode::Out;
    m_impl->put(stdout, m_impl->Held);
    m_impl->Held.clear();
}

void ServerOutput::refused() {
    std::lock_guard lock(m_impl->Mutex);
    m_impl->Where = Impl::Mode::Err;
    m_impl->put(stderr, m_impl->Held);
    m_impl->Held.clear();
}

bool ServerOutput::saw(const std::string& needle) const {
    std::lock_guard lock(m_impl->Mutex);
    return m_impl->Seen.find(needle) != std::string::npos;
}

bool ServerOutput::waitFor(const std::string& needle, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->Mutex);
    // The condition is tested before sleeping, so text written earlier returns true at once.
    return m_impl->Changed.wait_for(lock, limit,
                                    [&] { return m_impl->Seen.find(needle) != std::string::npos; });
}

void blockTerminateSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool waitForTerminateSignal(const std::function<bool()>& ended) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec tick{0, 200'000'000};
    while (!ended()) {
        // A timeout after 0.2 seconds or an interruption gives -1, and the loop then asks ended()
        // again.
        if (sigtimedwait(&set, nullptr, &tick) > 0) {
            return true;
        }
    }
    return false;
}

} // namespace ambertrove
