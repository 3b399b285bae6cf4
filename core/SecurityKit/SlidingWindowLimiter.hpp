#pragma once

#include <chrono>
#include <vector>

namespace orvanta {

// At most `limit` admitted events within any `window` seconds. Not thread-safe:
// its owner calls it from one thread or queue.
struct SlidingWindowLimiter {
    int limit = 0;
    double window = 0;  // seconds
    std::vector<std::chrono::system_clock::time_point> stamps;  // admitted events, oldest first

    SlidingWindowLimiter(int limit, double window);

    // Admits the event at `now` when the window has room. A refused attempt is
    // not recorded, so refusals never extend the wait.
    bool allow(std::chrono::system_clock::time_point now);
};

}  // namespace orvanta
