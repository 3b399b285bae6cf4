#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

// One speaker embedding of one local speaker in one segmentation window.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    // Column of the window's speaker weights (0, 1 or 2).
    std::int64_t speakerIndex = 0;
    // First and last (inclusive) frame whose weight is above 0.001.
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    // The mask the embedding was computed from, one value per window frame.
    std::vector<float> frameWeights;
    double startTime = 0;
    // One frame after the last active frame.
    double endTime = 0;
    std::vector<float> embedding256;
    // PLDA features, what clustering works on.
    std::vector<double> rho128;
};

}  // namespace nimbrel
