/*
 * Checks that Debouncer holds back an action until its delay has passed without a newer one, and
 * that the action then runs on the main thread. Time comes from a ManualClock and work runs only
 * when the test pumps the queue, so the limits are exact to the millisecond and nothing sleeps.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Concurrency/Debouncer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace mainQueueDebouncerTests {

using namespace std::chrono_literals;
using orvanta::platform::Debouncer;
using orvanta::platform::ManualClock;
using orvanta::platform::ManualMainQueue;

namespace {

struct DebouncerTest : ::testing::Test {
    ManualClock clock;
    // Built from clock, so clock has to stay declared above it: members are initialised in
    // declaration order.
    ManualMainQueue queue{clock};
    std::vector<int> applied;

    // Moving the clock alone runs nothing; a due timer fires only when the queue is run
    // afterwards.
    void pumpAfter(std::chrono::milliseconds step) {
        clock.advance(step);
        queue.runPending();
    }
};

}  // namespace

TEST_F(DebouncerTest, ABurstIsAppliedOnceWithItsLastValue) {
    Debouncer debouncer(queue, 250ms);
    for (int v = 1; v <= 5; ++v) {
        debouncer.schedule([this, v] { applied.push_back(v); });
        pumpAfter(100ms);  // each change comes before the previous one is due
    }
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(debouncer.isPending());
    // The last change was scheduled at 400 ms and is due at 650. The loop ended at 500, so this
    // reaches 649 and the next step hits 650 exactly.
    pumpAfter(149ms);
    EXPECT_TRUE(applied.empty());
    pumpAfter(1ms);
    EXPECT_EQ(applied, std::vector<int>{5});
    EXPECT_FALSE(debouncer.isPending());
    pumpAfter(1s);
    EXPECT_EQ(applied, std::vector<int>{5});

    // A later, separate change is applied on its own.
    debouncer.schedule([this] { applied.push_back(6); });
    pumpAfter(250ms);
    EXPECT_EQ(applied, (std::vector<int>{5, 6}));
}

TEST_F(DebouncerTest, CancelAndDestructionDropThePendingAction) {
    {
        Debouncer debouncer(queue, 250ms);
        debouncer.schedule([this] { applied.push_back(1); });
        debouncer.cancel();
        EXPECT_FALSE(debouncer.isPending());
        pumpAfter(300ms);

        debouncer.schedule([this] { applied.push_back(2); });
    }
    // The timer outlives the debouncer; firing it must do nothing.
    pumpAfter(300ms);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(DebouncerTest, TheActionCanScheduleAgain) {
    Debouncer debouncer(queue, 250ms);
    debouncer.schedule([&] {
        applied.push_back(1);
        // The nested action waits a full delay of its own. If the debouncer cleared its pending
        // action only after calling it, this new one would be lost.
        debouncer.schedule([this] { applied.push_back(2); });
    });
    pumpAfter(250ms);
    EXPECT_EQ(applied, std::vector<int>{1});
    EXPECT_TRUE(debouncer.isPending());
    pumpAfter(250ms);
    EXPECT_EQ(applied, (std::vector<int>{1, 2}));
}

TEST_F(DebouncerTest, SchedulesFromAnotherThreadRunOnTheMainThread) {
    Debouncer debouncer(queue, 250ms);
    bool onMain = false;
    // Joined before the clock moves, so the action is sure to be scheduled at time 0 and due at
    // 250 ms.
    std::thread([&] { debouncer.schedule([&] { onMain = queue.isMainThread(); }); }).join();
    pumpAfter(250ms);
    EXPECT_TRUE(onMain);
}

}  // namespace mainQueueDebouncerTests
