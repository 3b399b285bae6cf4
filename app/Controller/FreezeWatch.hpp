#pragma once

#include <chrono>
#include <optional>

namespace orvanta {

// The main-thread watchdog's probes turned into one report per freeze. The
// watchdog posts a probe every 500 ms; while the main thread is frozen they
// queue up, then run one after the other as soon as it is free again. The
// first of them that runs late tells how long the freeze lasted; the others,
// posted before it ran, belong to the same freeze and are not reported again.
// Main thread only.
class FreezeWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit FreezeWatch(double thresholdSeconds) : threshold_(thresholdSeconds) {}

    // A probe posted at `posted` ran at `ran`: the freeze's length in seconds
    // when this probe is the first late one of a freeze; nothing otherwise.
    std::optional<double> probeRan(Clock::time_point posted, Clock::time_point ran);

private:
    double threshold_;
    std::optional<Clock::time_point> reportedAt_;  // when the last reported freeze ended
};

}  // namespace orvanta
