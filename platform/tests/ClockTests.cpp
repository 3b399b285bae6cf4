/*
 * Checks that ManualClock moves only on command, with wall time and uptime as separate readings,
 * that SystemClock gives plausible real ones, and that timePointFromUnix refuses whatever a time
 * point cannot hold. The conversion is table-driven, with the cases set on and just beyond both
 * ends of the range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/Foundation/Clock.hpp"

namespace clockTests {

using namespace std::chrono_literals;
using orvanta::platform::ManualClock;
using orvanta::platform::SystemClock;

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
    ManualClock clock;
    auto wall = clock.now();
    auto up = clock.uptime();
    EXPECT_EQ(clock.now(), wall);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - wall, 1500ms);
    EXPECT_EQ(clock.uptime() - up, 1500ms);
    // The manual uptime starts at 3,600 seconds, so 1.5 seconds later it reads 3601.5.
    EXPECT_DOUBLE_EQ(clock.uptimeSeconds(), 3600.0 + 1.5);
}

TEST(Clock, ManualClockWallChangeLeavesUptime) {
    ManualClock clock;
    auto up = clock.uptime();
    clock.setNow(std::chrono::system_clock::time_point{} + 10s);
    EXPECT_EQ(clock.now().time_since_epoch(), 10s);
    EXPECT_EQ(clock.uptime(), up);
}

TEST(Clock, SystemClockIsMonotonic) {
    auto& clock = SystemClock::shared();
    auto a = clock.uptime();
    auto b = clock.uptime();
    // Equality is allowed because two quick reads can fall on the same tick.
    EXPECT_LE(a, b);
    EXPECT_GT(clock.now().time_since_epoch(), std::chrono::hours(24 * 365 * 50));
}

// The fraction always counts forward from the second, so -1 s with 500,000,000 ns is -0.5 s. The
// lower limit is -9,223,372,037 s plus 145,224,192 ns: the seconds alone, turned into nanoseconds,
// overflow 64 bits although the sum fits. The limits in the table assume a system_clock that ticks
// in nanoseconds.
TEST(Clock, UnixSecondsBecomeTimePointsOnlyWithinRange) {
    using orvanta::platform::timePointFromUnix;
    using std::chrono::nanoseconds;
    using TimePoint = std::chrono::system_clock::time_point;
    const std::int64_t maxNanos = TimePoint::max().time_since_epoch().count();  // 2262-04-11T23:47:16.854775807Z
    const std::int64_t minNanos = TimePoint::min().time_since_epoch().count();  // 1677-09-21T00:12:43.145224192Z
    struct Case {
        std::int64_t seconds;
        std::int64_t fraction;
        // Empty when the conversion must be refused.
        std::optional<std::int64_t> nanos;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1'700'000'000, 250'000'000, 1'700'000'000'250'000'000},
        {-1, 500'000'000, -500'000'000},
        {9'223'372'036, 854'775'807, maxNanos},
        {9'223'372'036, 854'775'808, std::nullopt},
        {9'223'372'037, 0, std::nullopt},
        {-9'223'372'037, 145'224'192, minNanos},
        {-9'223'372'037, 145'224'191, std::nullopt},
        {-9'223'372'038, 999'999'999, std::nullopt},
        {253'402'300'799, 0, std::nullopt},  // 9999-12-31T23:59:59Z
        {INT64_MAX, 0, std::nullopt},
        {INT64_MIN, 0, std::nullopt},
        {0, -1, std::nullopt},
        {0, 1'000'000'000, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = timePointFromUnix(c.seconds, nanoseconds(c.fraction));
        // Stops here on a mismatch, so c.nanos is known to hold a value when it is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.nanos.has_value()) << c.seconds << " + " << c.fraction;
        if (got) {
            EXPECT_EQ(got->time_since_epoch().count(), *c.nanos) << c.seconds;
        }
    }
}

}  // namespace clockTests
