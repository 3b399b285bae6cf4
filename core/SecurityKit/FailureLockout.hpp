#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta {

// Blocks a key after `maxFailures` failures within `window` seconds. Failures
// expire by age only. Not thread-safe: its owner calls it from one thread or queue.
struct FailureLockout {
    using Date = std::chrono::system_clock::time_point;

    int maxFailures = 0;
    double window = 0;  // seconds
    std::unordered_map<std::string, std::vector<Date>> failures;

    FailureLockout(int maxFailures, double window);

    bool isBlocked(std::string_view key, Date now) const;
    void recordFailure(std::string_view key, Date now);

    // Above this many keys, the next failure first drops every key whose
    // failures have all aged out.
    static constexpr std::size_t pruneThreshold = 512;
};

}  // namespace orvanta
