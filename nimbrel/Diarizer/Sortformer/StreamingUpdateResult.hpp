#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

// What one state update makes of a chunk's probabilities: the core frames'
// final values and the right-context frames' provisional ones, numSpeakers
// values per frame.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = 0;

    // No speaker slots means no frames rather than a division by zero.
    std::int64_t confirmedFrameCount() const noexcept { return frames(confirmed); }
    std::int64_t tentativeFrameCount() const noexcept { return frames(tentative); }

    bool operator==(const StreamingUpdateResult&) const = default;

private:
    std::int64_t frames(const std::vector<float>& values) const noexcept {
        return numSpeakers > 0 ? static_cast<std::int64_t>(values.size()) / numSpeakers : 0;
    }
};

}  // namespace nimbrel
