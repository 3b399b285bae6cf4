/*
 * Posts four tasks to the Qt main queue from two threads, then turns the event loop and checks
 * that they ran on the main thread in order of their due time.
 */
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/Platform/EventLoop/QtMainQueue.hpp"
#include "app/tests/UiTestSupport.hpp"

namespace qtMainQueueTests {

using namespace std::chrono_literals;

namespace {

TEST(QtMainQueueTest, RunsOnTheEventLoopThreadInOrderAndAfterDelays) {
    orvanta::testing::uiApplication();
    auto queue = orvanta::platform::makeQtMainQueue();
    EXPECT_TRUE(queue->isMainThread());
    std::vector<int> order;
    std::vector<bool> onMain;
    const auto record = [&](int n) {
        // n is copied because the returned task outlives this call.
        return [&, n] {
            order.push_back(n);
            onMain.push_back(queue->isMainThread());
        };
    };
    // Posted first but due last, so posting order alone cannot give the expected result.
    queue->postDelayed(80ms, record(4));
    std::thread other([&] {
        EXPECT_FALSE(queue->isMainThread());
        queue->post(record(1));
        queue->postDelayed(30ms, record(3));
        queue->postDelayed(0ms, record(2));
    });
    // Once joined, all four tasks are queued, and the vectors are touched by the main thread
    // alone, so they need no lock.
    other.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the loop turns";
    // Waiting here turns the loop and returns as soon as the fourth task has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 20000));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(onMain, std::vector<bool>(4, true));
}

}  // namespace

}  // namespace qtMainQueueTests
