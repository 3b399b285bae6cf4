#include "app/Controller/FreezeWatch.hpp"

namespace orvanta {

std::optional<double> FreezeWatch::probeRan(Clock::time_point posted, Clock::time_point ran) {
    const double late = std::chrono::duration<double>(ran - posted).count();
    if (late <= threshold_) return std::nullopt;
    // Posted before the reported freeze ended: it waited through that one.
    if (reportedAt_ && posted < *reportedAt_) return std::nullopt;
    reportedAt_ = ran;
    return late;
}

}  // namespace orvanta
