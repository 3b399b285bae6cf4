#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Concurrency/WorkerPool.hpp"

namespace workerPoolTests {

using namespace std::chrono_literals;
using orvanta::platform::WorkerPool;

namespace {

// A guard against hangs when something is broken, not a timing check.
constexpr auto kGenerous = 30s;

std::future_errc futureError(std::future<void>& f) {
    try {
        f.get();
    } catch (const std::future_error& e) {
        return static_cast<std::future_errc>(e.code().value());
    }
    return {};
}

}  // namespace

TEST(WorkerPool, SubmitDeliversResultsFromSeveralThreads) {
    WorkerPool pool(4);
    EXPECT_EQ(pool.threadCount(), 4u);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 200; ++i) results.push_back(pool.submit([i] { return i * i; }));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i * i);

    // Two tasks that each wait for the other finish only if they run at once.
    std::latch both(2);
    auto a = pool.submit([&] { both.arrive_and_wait(); });
    auto b = pool.submit([&] { both.arrive_and_wait(); });
    ASSERT_EQ(a.wait_for(kGenerous), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kGenerous), std::future_status::ready);
}

// Idle means nothing queued and nothing running, tasks posted by tasks included.
TEST(WorkerPool, WaitIdleWaitsForRunningTasksAndWhatTheyPost) {
    WorkerPool pool(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i) {
        pool.post([&pool, &done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pool.post([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++done;
            });
            ++done;
        });
    }
    pool.waitIdle();
    EXPECT_EQ(done.load(), 8);
    pool.waitIdle();  // already idle: returns at once
    EXPECT_THROW(pool.submit([&pool] { pool.waitIdle(); }).get(), std::logic_error);
}

TEST(WorkerPool, DefaultSizeAndSharedPool) {
    WorkerPool pool;
    EXPECT_GE(pool.threadCount(), 2u);
    EXPECT_EQ(&WorkerPool::shared(), &WorkerPool::shared());
    EXPECT_EQ(WorkerPool::shared().submit([] { return 42; }).get(), 42);
}

TEST(WorkerPool, SubmittedExceptionTravelsInTheFuture) {
    WorkerPool pool(2);
    std::atomic<int> handled{0};
    pool.setErrorHandler([&](std::exception_ptr) { ++handled; });
    auto f = pool.submit([]() -> int { throw std::invalid_argument("bad"); });
    EXPECT_THROW(f.get(), std::invalid_argument);
    pool.shutdown();
    EXPECT_EQ(handled, 0);  // the future carries it; the handler is for posted tasks
}

TEST(WorkerPool, PostedExceptionReachesTheHandlerAndTheWorkerLivesOn) {
    std::promise<std::string> reported;
    WorkerPool pool(1, [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reported.set_value(ex.what());
        }
    });
    EXPECT_TRUE(pool.post([] { throw std::runtime_error("task failed"); }));
    EXPECT_EQ(reported.get_future().get(), "task failed");
    // The single worker survived it, and a throwing handler does not kill it either.
    pool.setErrorHandler([](std::exception_ptr) { throw std::logic_error("handler"); });
    pool.post([] { throw 1; });
    EXPECT_EQ(pool.submit([] { return 5; }).get(), 5);
}

TEST(WorkerPool, DestructionFinishesQueuedWork) {
    std::atomic<int> done{0};
    std::promise<void> gate;
    auto gateFuture = gate.get_future().share();
    {
        WorkerPool pool(2);
        // Hold both workers so the rest is still queued when destruction begins.
        for (int i = 0; i < 2; ++i) pool.post([gateFuture] { gateFuture.wait(); });
        for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
        std::thread opener([&] { gate.set_value(); });
        opener.join();
    }
    EXPECT_EQ(done, 100);
}

TEST(WorkerPool, DrainingShutdownRunsWhatWasQueuedWhenItBegan) {
    WorkerPool pool(1);
    std::atomic<int> ran{0};
    std::latch started(1);
    std::promise<void> gate;
    pool.post([&] {
        started.count_down();
        gate.get_future().wait();
    });
    started.wait();
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });

    std::thread stopper([&] { pool.shutdown(); });
    while (pool.post([&] { ++ran; })) std::this_thread::yield();
    // Shutdown has begun with the work still queued behind the held worker.
    const int before = ran;
    gate.set_value();
    stopper.join();

    EXPECT_EQ(before, 0);
    EXPECT_GE(ran, 10);
}

TEST(WorkerPool, ShutdownWithoutDrainDropsQueuedWork) {
    WorkerPool pool(1);
    std::atomic<int> ran{0};
    std::latch started(1);
    std::promise<void> gate;
    pool.post([&] {
        started.count_down();
        gate.get_future().wait();
    });
    started.wait();
    for (int i = 0; i < 10; ++i) pool.post([&] { ++ran; });
    auto dropped = pool.submit([] {});

    std::thread stopper([&] { pool.shutdown(false); });
    // Once posting is refused, the queue has been dropped.
    while (pool.post([] {})) std::this_thread::yield();
    gate.set_value();
    stopper.join();

    EXPECT_EQ(ran, 0);
    EXPECT_EQ(futureError(dropped), std::future_errc::broken_promise);
}

TEST(WorkerPool, NothingIsTakenAfterShutdown) {
    WorkerPool pool(2);
    pool.shutdown();
    pool.shutdown();  // idempotent
    EXPECT_FALSE(pool.post([] {}));
    auto f = pool.submit([] {});
    EXPECT_EQ(futureError(f), std::future_errc::broken_promise);
}

TEST(WorkerPool, ShutdownFromItsOwnTaskIsRefused) {
    WorkerPool pool(2);
    auto f = pool.submit([&] { pool.shutdown(); });
    EXPECT_THROW(f.get(), std::logic_error);
    EXPECT_TRUE(pool.post([] {}));
}

}  // namespace workerPoolTests
