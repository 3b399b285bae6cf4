/*
 * Counts recent failures per key and tells when a key has reached its limit. recordFailure stores
 * times in the shared map and isBlocked counts those still inside the window, so a block lifts by
 * itself as they age.
 */
#include "core/SecurityKit/FailureLockout.hpp"

#include <algorithm>

namespace orvanta {

namespace {
// A failure exactly `window` seconds old has expired. One dated after `now` has a negative age and
// still counts.
bool younger(FailureLockout::Date date, FailureLockout::Date now, double window) {
    return std::chrono::duration<double>(now - date).count() < window;
}
}  // namespace

FailureLockout::FailureLockout(int maxFailuresValue, double windowSeconds)
    : maxFailures(maxFailuresValue), window(windowSeconds) {}

bool FailureLockout::isBlocked(std::string_view key, Date now) const {
    auto it = failures.find(std::string(key));
    if (it == failures.end()) return false;
    const auto recent = std::count_if(it->second.begin(), it->second.end(),
                                      [&](Date d) { return younger(d, now, window); });
    return recent >= maxFailures;
}

void FailureLockout::recordFailure(std::string_view key, Date now) {
    if (failures.size() > pruneThreshold) {
        std::erase_if(failures, [&](const auto& entry) {
            return std::none_of(entry.second.begin(), entry.second.end(),
                                [&](Date d) { return younger(d, now, window); });
        });
    }
    auto& list = failures[std::string(key)];
    // Trims only this key's list, so it holds nothing older than the window.
    std::erase_if(list, [&](Date d) { return !younger(d, now, window); });
    list.push_back(now);
}

}  // namespace orvanta
