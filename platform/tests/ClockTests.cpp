#include <gtest/gtest.h>

#include "platform/Foundation/Clock.hpp"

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
    EXPECT_LE(a, b);
    EXPECT_GT(clock.now().time_since_epoch(), std::chrono::hours(24 * 365 * 50));
}
