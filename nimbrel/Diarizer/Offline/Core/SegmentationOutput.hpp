#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

// Output of the offline segmentation over the whole recording. Lists run per
// window, then per model frame, then per powerset class or local speaker.
struct SegmentationOutput {
    // Natural-log class probabilities of every model frame.
    std::vector<std::vector<std::vector<float>>> logProbs;
    // 1.0 where a local speaker is active in the frame's winning class.
    std::vector<std::vector<std::vector<float>>> speakerWeights;
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    // Start of each window in seconds.
    std::vector<double> chunkOffsets;
    double frameDuration = 0;
};

// One window's share of the segmentation output, handed to the embedding
// stage as soon as the window is decoded.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;
    std::vector<std::vector<float>> speakerWeights;
};

}  // namespace nimbrel
