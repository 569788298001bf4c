#include "gui-thread.hpp"

#include "support/test-support.hpp"

#include <gtest/gtest.h>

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
            runOnGui([&, i] {
                allOnGui = allOnGui && std::this_thread::get_id() == gui;
                seen.push_back(i);
            });
        }
        // Nothing can have run yet: the GUI thread is blocked in join() below.
        returnedBeforeRunning = seen.empty();
    });
    worker.join();
    EXPECT_TRUE(returnedBeforeRunning);
    ASSERT_TRUE(testing_support::waitUntil([&] { return seen.size() == 1000; }));
    EXPECT_TRUE(allOnGui);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
}
