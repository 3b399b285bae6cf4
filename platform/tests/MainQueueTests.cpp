/*
 * Checks the main queue through ManualMainQueue: posting order, delayed items, work from other
 * threads, the loops that wait, and the process-wide instance. The thread that creates the queue
 * is its main thread, and items run there only while runPending, runUntil or run is being called.
 * With a ManualClock a delay passes when the test advances the clock; without one the queue
 * follows real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace mainQueueTests {

using namespace std::chrono_literals;
using orvanta::platform::MainQueue;
using orvanta::platform::ManualClock;
using orvanta::platform::ManualMainQueue;

namespace {

// A guard against hangs when something is broken, not a timing check.
constexpr auto kGenerous = 30s;

}  // namespace

TEST(MainQueue, RunsInPostingOrderAndDefersWhatItemsPost) {
    ManualClock clock;
    ManualMainQueue queue(clock);
    std::vector<std::string> log;
    queue.post([&] { log.push_back("a"); });
    queue.post([&] {
        log.push_back("b");
        queue.post([&] { log.push_back("posted by b"); });
    });
    queue.post([&] { log.push_back("c"); });
    queue.post(nullptr);  // ignored

    // A pass runs only what was queued when it began. The item posted by b waits for the next
    // pass, so an item that keeps posting itself cannot hold up runPending for ever.
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(log.back(), "posted by b");
    EXPECT_EQ(queue.runPending(), 0u);
}

TEST(MainQueue, ItemsFromOtherThreadsRunOnTheMainThreadInTheirOrder) {
    ManualMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    constexpr int kThreads = 4, kPerThread = 500;
    // Needs no lock although four threads post: only the items touch it, and they all run on the
    // main thread. Each poster has its own list, since order is promised within a thread and not
    // between threads.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> count{0};
    std::atomic<bool> offMain{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            if (queue.isMainThread()) offMain = true;
            for (int i = 0; i < kPerThread; ++i)
                queue.post([&, t, i] {
                    if (!queue.isMainThread()) offMain = true;
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    ++count;
                });
        });
    // The count can reach 2000 only after every item has been posted and run, so the joins that
    // follow have no further work to wait for.
    EXPECT_TRUE(queue.runUntil([&] { return count == kThreads * kPerThread; }, kGenerous));
    for (auto& t : posters) t.join();
    EXPECT_FALSE(offMain);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
    }
}

TEST(MainQueue, DelayedItemsRunOnceTheClockHasPassedTheirTime) {
    ManualClock clock;
    ManualMainQueue queue(clock);
    std::vector<std::string> log;
    queue.postDelayed(300ms, [&] { log.push_back("300"); });
    queue.postDelayed(100ms, [&] { log.push_back("100 first"); });
    queue.postDelayed(100ms, [&] { log.push_back("100 second"); });
    queue.postDelayed(-5ms, [&] { log.push_back("negative"); });  // as an ordinary post
    queue.post([&] { log.push_back("now"); });

    // The negative delay counts as already due and keeps its place in posting order, ahead of
    // "now".
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"negative", "now"}));
    // The limit is inclusive: nothing runs at 99 ms, both 100 ms items run at exactly 100. Items
    // due at the same time keep the order in which they were posted.
    clock.advance(99ms);
    EXPECT_EQ(queue.runPending(), 0u);
    clock.advance(1ms);
    EXPECT_EQ(queue.runPending(), 2u);
    clock.advance(1s);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"negative", "now", "100 first", "100 second", "300"}));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(MainQueue, AnOverdueTimerRunsBeforeItemsPostedAfterItsTime) {
    ManualClock clock;
    ManualMainQueue queue(clock);
    std::vector<std::string> log;
    queue.postDelayed(100ms, [&] { log.push_back("timer"); });
    clock.advance(200ms);
    // Posted at 200 ms, after the timer's time of 100 ms. Both are ready in the same pass, and the
    // due time decides the order, so waiting timers are not pushed behind newer posts.
    queue.post([&] { log.push_back("later post"); });
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(log, (std::vector<std::string>{"timer", "later post"}));
}

TEST(MainQueue, RunUntilWaitsForTimersOnTheRealClock) {
    ManualMainQueue queue;
    bool fired = false;
    // With no test clock the queue has to sleep until the timer is due and wake by itself, as
    // nothing else is posted.
    queue.postDelayed(1ms, [&] { fired = true; });
    EXPECT_TRUE(queue.runUntil([&] { return fired; }, kGenerous));
}

TEST(MainQueue, RunUntilSeesATestClockMovedByAnotherThread) {
    ManualClock clock;
    ManualMainQueue queue(clock);
    bool fired = false;
    queue.postDelayed(250ms, [&] { fired = true; });
    // The clock may move before runUntil starts or while it is waiting. No item is posted in
    // either case, so the wait has to notice the change of the clock itself.
    std::thread mover([&] { clock.advance(250ms); });
    EXPECT_TRUE(queue.runUntil([&] { return fired; }, kGenerous));
    mover.join();
}

TEST(MainQueue, RunUntilGivesUpWhenThePredicateNeverHolds) {
    ManualMainQueue queue;
    int runs = 0;
    queue.post([&] { ++runs; });
    // Queued items still run while the predicate stays false, and the result is false once the 10
    // ms are over.
    EXPECT_FALSE(queue.runUntil([] { return false; }, 10ms));
    EXPECT_EQ(runs, 1);
}

TEST(MainQueue, AnItemThatThrowsLeavesTheRestQueued) {
    ManualMainQueue queue;
    int after = 0;
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { ++after; });
    EXPECT_THROW(queue.runPending(), std::runtime_error);
    EXPECT_EQ(after, 0);
    // The item that threw is already off the queue, so the second pass runs just the one behind it
    // and does not throw again.
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(after, 1);
}

TEST(MainQueue, RunLoopsUntilStopped) {
    ManualMainQueue queue;
    // Stopped from an item.
    std::vector<int> log;
    queue.post([&] { log.push_back(1); });
    // Stopping takes effect after the current item: the third one stays queued and runs at the
    // start of the next run.
    queue.post([&] {
        log.push_back(2);
        queue.stop();
    });
    queue.post([&] { log.push_back(3); });
    queue.run();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.pendingCount(), 1u);  // left for later

    // Stopped from another thread while idle, after work it posted has run.
    std::atomic<bool> ranWork{false};
    std::thread stopper;
    std::thread other([&] {
        queue.post([&] { ranWork = true; });
        // Queued behind the work above, so ranWork is set before the stop can happen. The item
        // runs on the main thread, which means stopper is assigned there and can be joined after
        // run returns without a race.
        queue.post([&] { stopper = std::thread([&] { queue.stop(); }); });
    });
    // The stop that ended the first run must be used up by it; if it carried over, this call could
    // return before the posted work had run.
    queue.run();
    other.join();
    stopper.join();
    EXPECT_TRUE(ranWork);

    // A stop that comes first makes the next run return at once.
    queue.stop();
    queue.run();
}

TEST(MainQueue, ProcessWideQueue) {
    // Clears the process-wide slot first, so the checks do not depend on what ran earlier in the
    // same process.
    MainQueue::install(nullptr);
    EXPECT_FALSE(MainQueue::isInstalled());
    EXPECT_THROW(MainQueue::current(), std::logic_error);

    auto queue = std::make_shared<ManualMainQueue>();
    MainQueue::install(queue);
    EXPECT_TRUE(MainQueue::isInstalled());
    EXPECT_EQ(&MainQueue::current(), queue.get());
    bool ran = false;
    // The installed queue can be reached from another thread, but the item only waits there. The
    // join makes sure it is queued before the pass below counts it.
    std::thread([&] { MainQueue::current().post([&] { ran = true; }); }).join();
    EXPECT_EQ(queue->runPending(), 1u);
    EXPECT_TRUE(ran);

    // Leaves the slot empty for later tests. The local pointer still holds the queue, so
    // uninstalling and destroying it are separate steps.
    MainQueue::install(nullptr);
    EXPECT_THROW(MainQueue::current(), std::logic_error);
}

}  // namespace mainQueueTests
