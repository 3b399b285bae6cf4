/*
 * Feeds SlidingWindowLimiter times from a manually set clock and checks which attempts allow()
 * admits. An admitted attempt leaves a stamp that counts against the limit until the window has
 * passed; a refused one leaves none. The constructor takes the limit first, then the window in
 * seconds.
 */
#include "core/SecurityKit/SlidingWindowLimiter.hpp"

#include "platform/Foundation/Clock.hpp"

#include <gtest/gtest.h>

namespace slidingWindowLimiterTests {

using namespace std::chrono_literals;
using orvanta::SlidingWindowLimiter;
using orvanta::platform::ManualClock;

TEST(SlidingWindowLimiter, AdmitsUpToTheLimitPerWindow) {
    ManualClock clock;
    const auto start = clock.now();
    SlidingWindowLimiter limiter(2, 60);
    // The offset counts from start, not from the previous call.
    auto at = [&](std::chrono::duration<double> offset) {
        clock.setNow(start + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset));
        return limiter.allow(clock.now());
    };
    EXPECT_TRUE(at(0s));
    EXPECT_TRUE(at(1s));
    EXPECT_FALSE(at(2s));
    EXPECT_TRUE(at(60s));    // the stamp of 0 s ages out exactly at 60 s
    EXPECT_FALSE(at(60.5s)); // 1 s and 60 s are still inside
    EXPECT_TRUE(at(61s));
    EXPECT_LE(limiter.stamps.size(), 2u);
}

TEST(SlidingWindowLimiter, RefusalsDoNotExtendTheWait) {
    ManualClock clock;
    SlidingWindowLimiter limiter(1, 10);
    EXPECT_TRUE(limiter.allow(clock.now()));
    // Refused at 1 s to 9 s. Had these attempts left stamps, the one at 10 s would be refused too.
    for (int i = 0; i < 9; ++i) {
        clock.advance(1s);
        EXPECT_FALSE(limiter.allow(clock.now()));
    }
    clock.advance(1s);  // 10 s after the one admitted attempt
    EXPECT_TRUE(limiter.allow(clock.now()));
    EXPECT_EQ(limiter.stamps.size(), 1u);
}

TEST(SlidingWindowLimiter, ZeroLimitRefusesEverything) {
    ManualClock clock;
    SlidingWindowLimiter limiter(0, 60);
    EXPECT_FALSE(limiter.allow(clock.now()));
    EXPECT_TRUE(limiter.stamps.empty());
}

}  // namespace slidingWindowLimiterTests
