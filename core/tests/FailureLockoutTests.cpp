/*
 * Checks a sliding-window limit on failures, counted separately for each key. The tests pass the
 * time in from a ManualClock, so they can stand exactly on the edge of the window without waiting.
 * They also read the failures map directly, because dropping old entries does not show in what
 * isBlocked answers.
 */
#include "core/SecurityKit/FailureLockout.hpp"

#include "platform/Foundation/Clock.hpp"

#include <gtest/gtest.h>

#include <string>

namespace failureLockoutTests {

using namespace std::chrono_literals;
using orvanta::FailureLockout;
using orvanta::platform::ManualClock;

TEST(FailureLockout, BlocksAfterMaxFailuresWithinTheWindow) {
    ManualClock clock;
    FailureLockout lockout(8, 60);
    const auto first = clock.now();
    EXPECT_FALSE(lockout.isBlocked("10.0.0.5:5000", clock.now()));
    // Failures land at 0, 5, up to 30 s, and the last advance leaves the clock at 35 s for the
    // eighth.
    for (int i = 0; i < 7; ++i) {
        lockout.recordFailure("10.0.0.5:5000", clock.now());
        clock.advance(5s);
    }
    EXPECT_FALSE(lockout.isBlocked("10.0.0.5:5000", clock.now()));
    lockout.recordFailure("10.0.0.5:5000", clock.now());  // the 8th, 35 s after the first
    EXPECT_TRUE(lockout.isBlocked("10.0.0.5:5000", clock.now()));
    EXPECT_FALSE(lockout.isBlocked("other", clock.now()));

    clock.setNow(first + 60s - 1ms);
    EXPECT_TRUE(lockout.isBlocked("10.0.0.5:5000", clock.now()));
    clock.setNow(first + 60s);  // the oldest ages out: 7 left
    EXPECT_FALSE(lockout.isBlocked("10.0.0.5:5000", clock.now()));

    // At 60 s the failures from 5 to 35 s still count, so a single new one is enough to block
    // again.
    lockout.recordFailure("10.0.0.5:5000", clock.now());  // a new failure brings it back to 8
    EXPECT_TRUE(lockout.isBlocked("10.0.0.5:5000", clock.now()));
}

TEST(FailureLockout, RecordingDropsTheKeysOwnExpiredFailures) {
    ManualClock clock;
    FailureLockout lockout(2, 10);
    lockout.recordFailure("k", clock.now());
    // An age equal to the window already counts as expired, so the second failure stands alone.
    clock.advance(10s);
    lockout.recordFailure("k", clock.now());
    EXPECT_EQ(lockout.failures["k"].size(), 1u);
    EXPECT_FALSE(lockout.isBlocked("k", clock.now()));
}

TEST(FailureLockout, PrunesStaleKeysOnlyAboveThreshold) {
    ManualClock clock;
    FailureLockout lockout(3, 60);
    for (std::size_t i = 0; i < FailureLockout::pruneThreshold; ++i) lockout.recordFailure("old" + std::to_string(i), clock.now());
    clock.advance(30s);
    lockout.recordFailure("recent", clock.now());
    EXPECT_EQ(lockout.failures.size(), FailureLockout::pruneThreshold + 1);  // 513 keys: not pruned yet

    // At 61 s the old keys are 61 s old and "recent" is 31 s old, inside the 60 s window.
    // Recording "next" is what sets off the pruning.
    clock.advance(31s);  // the "old" keys have aged out, "recent" has not
    lockout.recordFailure("next", clock.now());
    EXPECT_EQ(lockout.failures.size(), 2u);
    EXPECT_TRUE(lockout.failures.contains("recent"));
    EXPECT_TRUE(lockout.failures.contains("next"));
}

}  // namespace failureLockoutTests
