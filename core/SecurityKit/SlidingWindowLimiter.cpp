/*
 * Admits an event while fewer than the limit remain in the window, after first dropping the stamps
 * that have aged out.
 */
#include "core/SecurityKit/SlidingWindowLimiter.hpp"

#include <algorithm>

namespace orvanta {

SlidingWindowLimiter::SlidingWindowLimiter(int limitValue, double windowSeconds)
    : limit(limitValue), window(windowSeconds) {}

bool SlidingWindowLimiter::allow(std::chrono::system_clock::time_point now) {
    std::erase_if(stamps, [&](auto stamp) {
        return std::chrono::duration<double>(now - stamp).count() >= window;
    });
    // Signed comparison makes a negative limit refuse everything.
    if (static_cast<long long>(stamps.size()) < static_cast<long long>(limit)) {
        stamps.push_back(now);
        return true;
    }
    return false;
}

}  // namespace orvanta
