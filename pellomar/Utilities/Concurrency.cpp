/*
 * Keeps stop flags by id behind one mutex and reports the number of online processors.
 */
#include "pellomar/Utilities/Concurrency.hpp"

#include <unistd.h>

namespace pellomar {

void EarlyStopActor::set(bool shouldStop, const orvanta::platform::Uuid& id) {
    std::lock_guard guard(mutex_);
    shouldStop_[id] = shouldStop;
}

// An id that was never set, or was removed, reads as false.
bool EarlyStopActor::get(const orvanta::platform::Uuid& id) const {
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(id);
    return found != shouldStop_.end() && found->second;
}

// Lookup and erase share one lock, so only one of two racing removals gets the flag.
std::optional<bool> EarlyStopActor::remove(const orvanta::platform::Uuid& id) {
    std::lock_guard guard(mutex_);
    const auto found = shouldStop_.find(id);
    if (found == shouldStop_.end()) {
        return std::nullopt;
    }
    const bool flag = found->second;
    shouldStop_.erase(found);
    return flag;
}

int ConcurrencyUtilities::activeProcessorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; falling back to 1 keeps the count positive.
    return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace pellomar
