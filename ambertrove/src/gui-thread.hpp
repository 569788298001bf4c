#pragma once
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ambertrove {

// Runs fn on the GUI thread. From any other thread it is queued behind earlier calls and this
// returns at once; on the GUI thread (also before the event loop runs) it runs immediately.
void runOnGui(std::function<void()> fn);

// Runs task on the program's background pool (a few threads shared by every page). At quit the
// pool is waited for, briefly: long tasks poll backgroundQuitting() and end early.
void startBackground(std::function<void()> task);

// True once the program has begun to quit; long background work stops when it sees it.
bool backgroundQuitting();

// Runs work() on the background pool and hands its result to onResult(result) on the GUI
// thread, in the order the results were made. Nothing is delivered once owner is gone, so a
// page can pass itself (or its result widget) and never be called after it was destroyed.
template <typename Work, typename OnResult>
void runInBackground(QObject* owner, Work work, OnResult onResult) {
    using Result = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(owner);
    startBackground([guard, work = std::move(work), onResult = std::move(onResult)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            runOnGui([guard, onResult = std::move(onResult)]() mutable {
                if (guard) {
                    onResult();
                }
            });
        } else {
            auto result = std::make_shared<Result>(work());
            runOnGui([guard, result, onResult = std::move(onResult)]() mutable {
                if (guard) {
                    onResult(std::move(*result));
                }
            });
        }
    });
}

} // namespace ambertrove
