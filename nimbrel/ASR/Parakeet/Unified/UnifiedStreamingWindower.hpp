#pragma once

#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>

namespace nimbrel {

// Plans the streaming encoder's windows (left context, new chunk,
// look-ahead) over the global sample stream; holds no audio. All positions
// count from the first sample since creation or the last reset.
struct UnifiedStreamingWindower {
    struct WindowPlan {
        std::int64_t startSample = 0;  // a multiple of frameSamples
        std::int64_t endSample = 0;    // exclusive
        std::int64_t startFrame = 0;
        std::int64_t rightContextFrames = 0;  // look-ahead frames, 0 in the final window
        bool operator==(const WindowPlan&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    // Committed frames; kept by the owner, travels here so one reset clears both.
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(config) {}

    void reset() noexcept {
        consumedSamples = 0;
        decodedFrames = 0;
        finalFlushEmitted = false;
    }

    // The next window to run once `totalSamples` have arrived, or nothing;
    // `isFinal` while the stream is being finished. A call that returns
    // nothing changes nothing.
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace nimbrel
