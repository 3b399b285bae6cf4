#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvanta::platform {

// Wall-clock time and uptime behind one seam so tests can drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point uptime() const = 0;

    // Uptime as seconds since an arbitrary origin (the time-interval form stored values use).
    double uptimeSeconds() const;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point uptime() const override;
    static SystemClock& shared();
};

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                             std::chrono::seconds{1'800'000'000}});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point uptime() const override;

    void advance(std::chrono::nanoseconds by);
    void setNow(std::chrono::system_clock::time_point when);  // wall clock only (a clock change)

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::chrono::steady_clock::time_point uptime_{std::chrono::hours{1}};
};

// The moment `seconds` and `fraction` (0 to just under a second) after
// 1970-01-01T00:00:00Z, or nothing when a system time point cannot hold it
// (about 1677 to 2262): dates read from files and peers go through here
// rather than through arithmetic that would wrap around.
std::optional<std::chrono::system_clock::time_point> timePointFromUnix(std::int64_t seconds,
                                                                       std::chrono::nanoseconds fraction = {});

// `seconds` before `now`, held at the ends of what a time point can hold.
std::chrono::system_clock::time_point secondsBefore(std::chrono::system_clock::time_point now, double seconds);

}  // namespace orvanta::platform
