/*
 * Checks how work passes between threads: calls posted to the GUI thread, background runs whose
 * results come back to it, cancellation, and quitting while work runs. The test's own thread acts
 * as the GUI thread, so a posted call or result can run only once the test lets events be
 * processed. Flags that a background task shares with the running test are atomic, while those
 * touched only by delivered callbacks are plain. The quit case ends its process, so a death test
 * runs it in a child.
 */
#include "gui-thread.hpp"

#include "support/test-support.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

using ambertrove::runOnGui;

TEST(RunOnGui, RunsAtOnceOnGuiThread) {
    bool ran = false;
    runOnGui([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(RunOnGui, QueuesFromBackgroundThreadInOrder) {
    std::vector<int> seen;
    const auto gui = std::this_thread::get_id();
    bool allOnGui = true;
    bool returnedBeforeRunning = true;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            // The counter is captured by value because the loop has moved on by the time the
            // queued call runs.
            runOnGui([&, i] {
                allOnGui = allOnGui && std::this_thread::get_id() == gui;
                seen.push_back(i);
            });
        }
        // Nothing can have run yet: the GUI thread is blocked in join() below.
        returnedBeforeRunning = seen.empty();
    });
    // Joining before any events are processed keeps the queue full and makes the worker's last
    // write visible here.
    worker.join();
    EXPECT_TRUE(returnedBeforeRunning);
    // This must be fatal on failure, since the loop below indexes all 1000 elements.
    ASSERT_TRUE(testing_support::waitUntil([&] { return seen.size() == 1000; }));
    EXPECT_TRUE(allOnGui);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
}

namespace {

using ambertrove::runInBackground;

TEST(RunInBackground, DeliversOnTheGuiThreadInTheOrderTheRunsStarted) {
    QObject owner;
    const auto gui = std::this_thread::get_id();
    std::vector<int> seen;
    bool allOnGui = true;
    // Later runs end first: each sleeps less than the one before.
    for (int i = 0; i < 5; ++i) {
        runInBackground(
            &owner,
            [i] {
                // The sleeps are 200, 160, 120, 80 and 40 ms. If overlapping runs were delivered
                // as they finished, the order would be 4, 3, 2, 1, 0.
                std::this_thread::sleep_for(std::chrono::milliseconds(40 * (5 - i)));
                return i;
            },
            [&](int result) {
                allOnGui = allOnGui && std::this_thread::get_id() == gui;
                seen.push_back(result);
            });
    }
    ASSERT_TRUE(testing_support::waitUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(allOnGui);
}

TEST(RunInBackground, OwnersDoNotWaitForEachOther) {
    QObject slowOwner;
    QObject fastOwner;
    std::atomic<bool> release = false;
    bool slowDone = false;
    bool fastDone = false;
    runInBackground(
        &slowOwner,
        [&] {
            // The slow run cannot end until released, so a result for the other owner proves that
            // it did not queue behind this one.
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        [&] { slowDone = true; });
    runInBackground(
        &fastOwner, [] { return std::make_unique<int>(7); }, // move-only results fit
        [&](std::unique_ptr<int> value) { fastDone = value && *value == 7; });
    // A failure here must not leave the test, because the slow run still spins on a local flag
    // that is set below.
    EXPECT_TRUE(testing_support::waitUntil([&] { return fastDone; }));
    EXPECT_FALSE(slowDone);
    release = true;
    EXPECT_TRUE(testing_support::waitUntil([&] { return slowDone; }));
}

TEST(RunInBackground, NothingReachesADestroyedOwnerAndAFailedRunIsSkipped) {
    auto owner = std::make_unique<QObject>();
    std::atomic<bool> release = false;
    bool delivered = false;
    runInBackground(
        owner.get(),
        [&] {
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return 1;
        },
        [&](int) { delivered = true; });
    // The owner goes while its run is still held, so the result can only be produced after the
    // owner is destroyed.
    owner.reset();
    release = true;
    ASSERT_TRUE(ambertrove::waitForBackground(5000));
    // A delivery already queued gets its turn here, so a false flag means the result was dropped,
    // not merely late.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);

    // Work that throws is logged; the owner's next result still comes.
    QObject other;
    testing_support::LogCapture log;
    std::vector<int> seen;
    runInBackground(
        &other, []() -> int { throw std::runtime_error("boom"); },
        [&](int value) { seen.push_back(value); });
    runInBackground(
        &other, [] { return 2; }, [&](int value) { seen.push_back(value); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(log.linesWith("boom").size(), 1u);
}

TEST(CancelSource, StopReachesTheToken) {
    ambertrove::CancelSource source;
    const std::stop_token token = source.token();
    EXPECT_FALSE(token.stop_requested());
    source.stop();
    EXPECT_TRUE(token.stop_requested());
}

// Quitting changes the whole process, so it runs in a child process of its own.
[[noreturn]] void quitWithLongWorkRunning() {
    // Nothing here calls stop() on this source, so its token can only be stopped by the quit
    // itself.
    ambertrove::CancelSource run;
    std::atomic<bool> sawQuit = false;
    std::atomic<bool> sawCancel = false;
    // One task waits for the quit; another polls its run's own token.
    ambertrove::startBackground([&] {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false, so only a stop request ends this wait.
        wake.wait(lock, ambertrove::backgroundStopToken(), [] { return false; });
        // The task outlives the stop request by 100 ms. If exec() returned without waiting for it,
        // sawQuit would still be false below.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sawQuit = ambertrove::backgroundQuitting();
    });
    ambertrove::startBackground([&, token = run.token()] {
        while (!token.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sawCancel = true;
    });
    // The timer fires only once exec() runs the event loop, which gives both tasks 50 ms to start.
    QTimer::singleShot(50, [] { QCoreApplication::quit(); });
    const auto begun = std::chrono::steady_clock::now();
    QCoreApplication::exec(); // its end drains the pool
    const auto took = std::chrono::steady_clock::now() - begun;
    // A zero timeout requires the pool to be idle already. The expected time is about 150 ms, the
    // timer plus the task's extra sleep, well under the limit.
    const bool ok =
        sawQuit && sawCancel && ambertrove::waitForBackground(0) && took < std::chrono::seconds(1);
    std::fprintf(stderr, "quit=%d cancel=%d took=%lldms\n", int(sawQuit.load()),
                 int(sawCancel.load()),
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Ends the child at once without destructors or exit handlers; the exit code carries the
    // verdict to the parent.
    std::_Exit(ok ? 0 : 1);
}

TEST(BackgroundQuit, QuitStopsLongWorkAndWaitsForIt) {
    // In this style the child re-executes the test binary instead of continuing from a fork of a
    // process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWithLongWorkRunning(), testing::ExitedWithCode(0), "quit=1 cancel=1");
}

} // namespace
