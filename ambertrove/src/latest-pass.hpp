#pragma once
// Live pages evaluate their input on every change. LatestPass runs such an evaluation at once
// while it is quick, and on the background pool once the input makes it slow; only the newest
// pass's result is ever shown, and a pass made stale by a newer input is abandoned.
#include "gui-thread.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ambertrove {

class LatestPass : public QObject {
public:
    // Told apart from a real result: set once a newer input has made a pass stale. Long passes
    // poll it and return early; their result is dropped anyway.
    using Stale = std::atomic<bool>;

    // nsPerUnit: a first guess of the time a pass takes per unit of input size, until a pass
    // has been measured. Passes predicted to take less than quick run on the GUI thread.
    LatestPass(QObject* owner, double nsPerUnit,
               std::chrono::milliseconds quick = std::chrono::milliseconds(10))
        : QObject(owner), m_nsPerUnit(nsPerUnit), m_firstGuess(nsPerUnit), m_quick(quick) {}

    // Evaluates for the newest input: compute() (or compute(const Stale&)) makes the result and
    // show(result) puts it into the page on the GUI thread. size measures the input (bytes,
    // lines); a pass at least kAlwaysBackground units large never runs on the GUI thread.
    template <typename Compute, typename Show>
    void run(std::size_t size, Compute compute, Show show) {
        const quint64 generation = ++m_generation;
        if (m_stale) {
            m_stale->store(true);
        }
        if (size < kAlwaysBackground && predictedNs(size) < quickNs()) {
            m_pending = nullptr;
            Stale never{false};
            const auto start = Clock::now();
            auto result = invoke(compute, never);
            learn(size, Clock::now() - start);
            show(std::move(result));
            return;
        }
        m_pending = [this, generation, size, compute = std::move(compute),
                     show = std::move(show)]() mutable {
            launch(generation, size, std::move(compute), std::move(show));
        };
        if (!m_running) {
            startPending();
        }
    }

    // True while a pass runs or waits on the background pool.
    bool busy() const { return m_running || m_pending != nullptr; }

    static constexpr std::size_t kAlwaysBackground = 4 << 20;

private:
    using Clock = std::chrono::steady_clock;

    template <typename Compute> static auto invoke(Compute& compute, const Stale& stale) {
        if constexpr (std::is_invocable_v<Compute&, const Stale&>) {
            return compute(stale);
        } else {
            return compute();
        }
    }

    double predictedNs(std::size_t size) const { return m_nsPerUnit * static_cast<double>(size); }
    double quickNs() const {
        return static_cast<double>(std::chrono::nanoseconds(m_quick).count());
    }

    // The newest measurement sets the rate, but a tiny input's fixed costs never make it look
    // cheaper per unit than the first guess allows.
    void learn(std::size_t size, Clock::duration took) {
        if (size < 64) {
            return;
        }
        const double ns = static_cast<double>(std::chrono::nanoseconds(took).count());
        m_nsPerUnit = std::max(ns / static_cast<double>(size), m_firstGuess / 4);
    }

    void startPending() {
        if (m_pending) {
            auto next = std::move(m_pending);
            m_pending = nullptr;
            next();
        }
    }

    template <typename Compute, typename Show>
    void launch(quint64 generation, std::size_t size, Compute compute, Show show) {
        m_running = true;
        auto stale = std::make_shared<Stale>(false);
        m_stale = stale;
        runInBackground(
            this,
            [compute = std::move(compute), stale]() mutable {
                const auto start = Clock::now();
                auto result = invoke(compute, *stale);
                return std::make_pair(std::move(result), Clock::now() - start);
            },
            [this, generation, size, stale, show = std::move(show)](auto done) mutable {
                m_running = false;
                if (m_stale == stale) {
                    m_stale.reset();
                }
                if (!stale->load()) {
                    learn(size, done.second);
                }
                if (generation == m_generation) {
                    show(std::move(done.first));
                }
                startPending();
            });
    }

    double m_nsPerUnit;
    double m_firstGuess;
    std::chrono::milliseconds m_quick;
    quint64 m_generation = 0;
    bool m_running = false;
    std::shared_ptr<Stale> m_stale;
    std::function<void()> m_pending;
};

} // namespace ambertrove
