/*
 * Checks that the gate admits one holder at a time, turns away callers that will not wait and
 * serves the others in arrival order, and that engine load states compare by value. The order test
 * starts each thread only once the previous one is queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"

namespace orvanta::exclusiveGateTests {
namespace {

// Polls for at least 30 seconds (15000 times 2 ms) before failing. It returns void because
// ASSERT_EQ requires that.
void waitForWaiters(const ExclusiveGate& gate, std::size_t count) {
    for (int i = 0; i < 15000 && gate.waiterCount() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(gate.waiterCount(), count);
}

TEST(ExclusiveGate, NonWaitingCallersAreTurnedAwayWhileHeldAndAFreeGateStaysFree) {
    ExclusiveGate gate;
    // The extra release must not be saved up, or the second acquire below would succeed.
    gate.release();  // releasing a free gate leaves it free
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(gate.acquire(false));
    EXPECT_FALSE(gate.acquire(false));
    gate.release();
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(gate.acquire(false));
    gate.release();
}

TEST(ExclusiveGate, WaitersAreServedInArrivalOrderAndTheGateIsHandedOverWithoutFreeing) {
    ExclusiveGate gate;
    ASSERT_TRUE(gate.acquire(false));  // A holds it
    std::mutex m;
    std::vector<char> order;
    std::jthread b([&] {
        gate.acquire(true);
        std::lock_guard lock(m);
        order.push_back('B');
    });
    // B must be queued before C starts, otherwise their arrival order would be left to the
    // scheduler.
    waitForWaiters(gate, 1);
    std::jthread c([&] {
        gate.acquire(true);
        std::lock_guard lock(m);
        order.push_back('C');
    });
    waitForWaiters(gate, 2);

    gate.release();  // to B only
    for (int i = 0; i < 15000 && order.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
        std::lock_guard lock(m);
        ASSERT_EQ(order, std::vector<char>{'B'});
    }
    EXPECT_TRUE(gate.busy());
    EXPECT_FALSE(gate.acquire(false)) << "a late non-waiting caller must not slip in at the hand-over";
    // B's thread never releases; the main thread does it for B, so a hold is not tied to the
    // thread that acquired it.
    gate.release();  // to C
    b.join();
    c.join();
    EXPECT_EQ(order, (std::vector<char>{'B', 'C'}));
    EXPECT_TRUE(gate.busy());
    gate.release();  // frees it
    EXPECT_FALSE(gate.busy());
}

TEST(EngineLoadState, EqualityComparesCaseAndPayload) {
    const EngineLoadState states[] = {EngineDownloading{0.5}, EngineDownloading{0.6}, EngineFailed{"a"}, EngineFailed{"b"},
                                      EngineIdle{},           EngineCompiling{},      EngineReady{}};
    for (std::size_t i = 0; i < std::size(states); ++i)
        for (std::size_t j = 0; j < std::size(states); ++j) EXPECT_EQ(states[i] == states[j], i == j) << i << " vs " << j;
    // The loop's equal pairs compare an object with itself, so this adds two built separately.
    EXPECT_EQ(EngineLoadState(EngineDownloading{0.5}), EngineLoadState(EngineDownloading{0.5}));
}

}  // namespace
}  // namespace orvanta::exclusiveGateTests
