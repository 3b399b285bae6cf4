/*
 * Exercises a signal whose subscriptions last as long as the Connection handles that connect()
 * returns. Slots record their calls in local lists or counters, and slotCount() shows how many
 * remain. Handles are disconnected, moved and left to outlive their signal, and slots add or
 * remove subscriptions from inside an emit. The last test emits from several threads while another
 * keeps connecting and disconnecting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Concurrency/Signal.hpp"

namespace signalTests {

using orvanta::platform::Connection;
using orvanta::platform::Signal;

TEST(Signal, SlotsRunUntilTheirConnectionGoes) {
    Signal<int, const std::string&> signal;
    std::vector<std::string> seen;
    {
        auto a = signal.connect([&](int n, const std::string& s) { seen.push_back("a" + std::to_string(n) + s); });
        auto b = signal.connect([&](int n, const std::string& s) { seen.push_back("b" + std::to_string(n) + s); });
        EXPECT_EQ(signal.slotCount(), 2u);
        signal.emit(1, "x");
        b.disconnect();
        EXPECT_FALSE(b.connected());
        EXPECT_EQ(signal.slotCount(), 1u);
        signal.emit(2, "y");
    }
    // `a` was still connected at the end of the block, so the drop from 1 to 0 comes from its
    // destructor alone.
    EXPECT_EQ(signal.slotCount(), 0u);
    signal.emit(3, "z");
    EXPECT_EQ(seen, (std::vector<std::string>{"a1x", "b1x", "a2y"}));
}

TEST(Signal, MovingAConnectionKeepsOrReplacesTheSubscription) {
    Signal<> signal;
    int first = 0, second = 0;
    Connection kept;
    {
        auto c = signal.connect([&] { ++first; });
        kept = std::move(c);  // the moved-from handle no longer disconnects
    }
    signal.emit();
    EXPECT_EQ(first, 1);
    kept = signal.connect([&] { ++second; });  // assigning drops the old subscription
    signal.emit();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(signal.slotCount(), 1u);
}

TEST(Signal, DisconnectDuringEmit) {
    Signal<> signal;
    std::vector<std::string> calls;
    // Declared before the slots because the lambdas capture these handles by reference and
    // disconnect through them once they are filled in.
    Connection self, later;
    auto first = signal.connect([&] {
        calls.push_back("first");
        later.disconnect();  // a slot further down this same emit
    });
    self = signal.connect([&] {
        calls.push_back("self");
        self.disconnect();  // itself, while running
    });
    later = signal.connect([&] { calls.push_back("later"); });

    signal.emit();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    signal.emit();
    // "first" runs again and calls later.disconnect() on a handle that is already disconnected, so
    // a repeated disconnect has to be harmless.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(signal.slotCount(), 1u);
}

TEST(Signal, ConnectDuringEmitTakesEffectNextTime) {
    Signal<> signal;
    int added = 0;
    // Keeps the new handles alive; a discarded handle would take its slot with it. The first emit
    // adds a slot without calling it, the second calls that one and adds another, so `added` ends
    // at 1, not 2.
    std::vector<Connection> extra;
    auto c = signal.connect([&] { extra.push_back(signal.connect([&] { ++added; })); });
    signal.emit();
    EXPECT_EQ(added, 0);
    signal.emit();
    EXPECT_EQ(added, 1);
}

TEST(Signal, SignalDestroyedBeforeItsConnection) {
    Connection c;
    {
        auto signal = std::make_unique<Signal<int>>();
        c = signal->connect([](int) {});
    }
    c.disconnect();  // must not touch the destroyed signal
    EXPECT_FALSE(c.connected());
    auto signal = std::make_unique<Signal<int>>();
    c = signal->connect([](int) {});
    signal.reset();
    // `c` is destroyed after its signal when the test ends.
}

TEST(Signal, EmitFromSeveralThreadsWhileSlotsComeAndGo) {
    Signal<int> signal;
    std::atomic<long> total{0};
    auto a = signal.connect([&](int n) { total += n; });
    auto b = signal.connect([&](int n) { total += n; });

    constexpr int kThreads = 4, kEmits = 5'000;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        std::atomic<int> ignored{0};
        while (!done) {
            // `temp` disconnects at the end of each pass. The loop ends only after the emitters
            // have joined, so no emit can still be running a slot that refers to `ignored`.
            auto temp = signal.connect([&](int) { ++ignored; });
        }
    });
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t)
        emitters.emplace_back([&] {
            for (int i = 0; i < kEmits; ++i) signal.emit(1);
        });
    for (auto& t : emitters) t.join();
    done = true;
    churn.join();

    // 2 slots x 4 threads x 5,000 emits of 1 gives 40,000, so a single lost or doubled call
    // changes the total.
    EXPECT_EQ(total.load(), 2L * kThreads * kEmits);
    EXPECT_EQ(signal.slotCount(), 2u);
}

}  // namespace signalTests
