/*
 * Provides a real and a hand-driven clock, and converts second counts to system time points
 * without overflow. SystemClock reads the standard clocks, while ManualClock returns stored
 * readings guarded by a mutex, so one thread can move time while others read it. At the ends of
 * the range the two conversions differ: timePointFromUnix returns nothing, secondsBefore clamps.
 */
#include "platform/Foundation/Clock.hpp"

#include <cmath>

#include <type_traits>

namespace orvanta::platform {

std::optional<std::chrono::system_clock::time_point> timePointFromUnix(std::int64_t seconds,
                                                                       std::chrono::nanoseconds fraction) {
    using TimePoint = std::chrono::system_clock::time_point;
    // The limits below are counted in nanoseconds, so a platform whose clock has another tick must
    // fail to build.
    static_assert(std::is_same_v<TimePoint::duration, std::chrono::nanoseconds>);
    constexpr std::int64_t kNanos = 1'000'000'000;
    if (fraction.count() < 0 || fraction.count() >= kNanos) return std::nullopt;
    // The ends of the range as whole seconds and the nanoseconds past them
    // (toward zero, so negative at the lower end).
    constexpr std::int64_t maxNanos = TimePoint::max().time_since_epoch().count();
    constexpr std::int64_t minNanos = TimePoint::min().time_since_epoch().count();
    constexpr std::int64_t maxSeconds = maxNanos / kNanos, maxRest = maxNanos % kNanos;
    constexpr std::int64_t minSeconds = minNanos / kNanos, minRest = minNanos % kNanos;
    if (seconds > maxSeconds || (seconds == maxSeconds && fraction.count() > maxRest)) return std::nullopt;
    // Fractions count forward even before 1970, so the earliest moment, -9223372036.854775808 s,
    // is written as second -9223372037 with fraction 145224192, which is kNanos + minRest.
    if (seconds < minSeconds - 1 || (seconds == minSeconds - 1 && fraction.count() < kNanos + minRest))
        return std::nullopt;
    // Before 1970 the second is counted from its end, which keeps the lowest
    // moments inside 64 bits.
    const std::int64_t nanos =
        seconds >= 0 ? seconds * kNanos + fraction.count() : (seconds + 1) * kNanos + (fraction.count() - kNanos);
    return TimePoint(std::chrono::nanoseconds(nanos));
}

std::chrono::system_clock::time_point secondsBefore(std::chrono::system_clock::time_point now, double seconds) {
    using TimePoint = std::chrono::system_clock::time_point;
    const double at = std::chrono::duration<double>(now.time_since_epoch()).count() - seconds;
    const double lowest = std::chrono::duration<double>(TimePoint::min().time_since_epoch()).count();
    const double highest = std::chrono::duration<double>(TimePoint::max().time_since_epoch()).count();
    // Written as a negated comparison so that NaN also ends here and never reaches a cast.
    if (!(at > lowest)) return TimePoint::min();
    if (at >= highest) return TimePoint::max();
    const std::chrono::duration<double> span(seconds);
    // Shorter spans are subtracted in whole ticks, because a double holding present-day seconds
    // since 1970 resolves only to about 240 ns. Longer ones could overflow the cast of the span,
    // so they use the already bounded result.
    if (std::abs(seconds) < highest / 2) return now - std::chrono::duration_cast<TimePoint::duration>(span);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(at)));
}

double Clock::uptimeSeconds() const {
    return std::chrono::duration<double>(uptime().time_since_epoch()).count();
}

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::uptime() const { return std::chrono::steady_clock::now(); }

SystemClock& SystemClock::shared() {
    // Created on first use; the language makes that initialisation thread-safe.
    static SystemClock clock;
    return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::chrono::steady_clock::time_point ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

// Both readings change under one lock, but now() and uptime() lock separately, so a pair of calls
// can still straddle an advance.
void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    uptime_ += by;
}

void ManualClock::setNow(std::chrono::system_clock::time_point when) {
    std::lock_guard lock(mutex_);
    now_ = when;
}

}  // namespace orvanta::platform
