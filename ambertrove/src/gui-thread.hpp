#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace ambertrove {

// Runs fn on the GUI thread. From any other thread it is queued behind earlier calls and this
// returns at once; on the GUI thread (also before the event loop runs) it runs immediately.
void runOnGui(std::function<void()> fn);

// Runs task on the program's background pool (a few threads shared by every page). At quit the
// pool is waited for, briefly: long tasks poll backgroundQuitting() (or a token from
// backgroundStopToken()) and end early.
void startBackground(std::function<void()> task);

// True once the program has begun to quit; long background work stops when it sees it.
bool backgroundQuitting();

// A token that is asked to stop when the program begins to quit. Long work that has no cancel
// button of its own polls it, or waits on it (std::condition_variable_any).
std::stop_token backgroundStopToken();

// Waits up to msecs for every background task to end; true when none is left.
bool waitForBackground(int msecs);

// The stop source of one cancellable run: stop() asks the run to end, and so does the program's
// quit. The page keeps it (shared) to cancel; the work polls token().
class CancelSource {
public:
    CancelSource();
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    void stop() { m_source.request_stop(); }
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    std::stop_callback<std::function<void()>> m_atQuit;
};

namespace detail {
// The ordered hand-over behind runInBackground: job runs on the pool and returns the delivery
// to make on the GUI thread; deliveries for one owner are made in the order of the calls.
void runOrdered(QObject* owner, std::function<std::function<void()>()> job);
} // namespace detail

// Runs work() on the background pool and hands its result to onResult(result) on the GUI
// thread. Results for one owner arrive in the order the work was started, even when a later
// run ends first; nothing is delivered once owner is gone or the program quits, so a page can
// pass itself (or its result widget) and is never called after it was destroyed. Call it on the
// GUI thread (from another thread the call itself is queued there first). work must not throw;
// if it does, the exception is logged and that result is skipped.
template <typename Work, typename OnResult>
void runInBackground(QObject* owner, Work work, OnResult onResult) {
    using Result = std::invoke_result_t<Work&>;
    // Shared, so move-only work and handlers fit into std::function.
    auto state = std::make_shared<std::pair<Work, OnResult>>(std::move(work), std::move(onResult));
    detail::runOrdered(owner, [state]() -> std::function<void()> {
        if constexpr (std::is_void_v<Result>) {
            state->first();
            return [state] { state->second(); };
        } else {
            auto result = std::make_shared<Result>(state->first());
            return [state, result] { state->second(std::move(*result)); };
        }
    });
}

} // namespace ambertrove
