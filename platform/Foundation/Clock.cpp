#include "platform/Foundation/Clock.hpp"

namespace orvanta::platform {

double Clock::uptimeSeconds() const {
    return std::chrono::duration<double>(uptime().time_since_epoch()).count();
}

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::uptime() const { return std::chrono::steady_clock::now(); }

SystemClock& SystemClock::shared() {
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
