#include "latest-pass.hpp"

#include "support/test-support.hpp"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace ambertrove;
using testing_support::waitUntil;

TEST(LatestPass, QuickPassesRunAtOnce) {
    QObject owner;
    LatestPass pass(&owner, 1); // 1 ns a unit: anything small is quick
    std::vector<int> shown;
    for (int i = 1; i <= 3; ++i) {
        pass.run(
            100, [i] { return i * 10; }, [&](int r) { shown.push_back(r); });
        EXPECT_EQ(shown.back(), i * 10); // before run() returns
    }
    EXPECT_FALSE(pass.busy());
}

// Slow passes go to the pool; of a burst of inputs only the newest result is shown, and a pass
// made stale is told so and may stop early.
TEST(LatestPass, OnlyTheNewestSlowPassIsShown) {
    QObject owner;
    LatestPass pass(&owner, 1e6); // 1 ms a unit: 100 units are slow
    std::vector<int> shown;
    std::atomic<int> stoppedEarly = 0;
    for (int i = 1; i <= 5; ++i) {
        pass.run(
            100,
            [i, &stoppedEarly](const LatestPass::Stale& stale) {
                for (int k = 0; k < 50; ++k) {
                    if (stale.load()) {
                        ++stoppedEarly;
                        return -i;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return i;
            },
            [&](int r) { shown.push_back(r); });
        EXPECT_TRUE(shown.empty());
    }
    ASSERT_TRUE(waitUntil([&] { return !pass.busy(); }, std::chrono::seconds(10)));
    QTest::qWait(20);
    EXPECT_EQ(shown, std::vector<int>({5}));
    EXPECT_EQ(stoppedEarly.load(), 1); // the first one ran; the middle ones never started
}

// A quick input after slow ones shows at once, and the slow result still running is dropped.
TEST(LatestPass, AQuickPassOvertakesASlowOne) {
    QObject owner;
    LatestPass pass(&owner, 1e5);
    std::vector<int> shown;
    pass.run(
        1000,
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return 1;
        },
        [&](int r) { shown.push_back(r); });
    pass.run(
        10, [] { return 2; }, [&](int r) { shown.push_back(r); });
    EXPECT_EQ(shown, std::vector<int>({2}));
    ASSERT_TRUE(waitUntil([&] { return !pass.busy(); }, std::chrono::seconds(10)));
    QTest::qWait(20);
    EXPECT_EQ(shown, std::vector<int>({2}));
}

// Nothing is shown once the owner is gone.
TEST(LatestPass, NothingIsShownAfterTheOwnerIsGone) {
    bool shown = false;
    {
        QObject owner;
        auto* pass = new LatestPass(&owner, 1e6);
        pass->run(
            100,
            [] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return 1;
            },
            [&](int) { shown = true; });
    }
    QTest::qWait(200);
    EXPECT_FALSE(shown);
}

} // namespace
