#pragma once

#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// Runs the powerset segmentation model on one chunk and decodes its class
// scores into 0/1 activity of three local speakers per frame.
class SegmentationProcessor {
public:
    // [batch][frame][local speaker], 1.0 when active.
    using Segments = std::vector<std::vector<std::vector<float>>>;

    struct Output {
        Segments segments;
        // The model's whole output.
        orvanta::platform::ml::MLDictionaryFeatureProvider featureProvider;
    };

    // The local speakers of each class: nobody, 0, 1, 2, 0+1, 0+2, 1+2.
    static constexpr int speakerCount = 3;
    static constexpr int classCount = 7;

    SegmentationProcessor() = default;
    SegmentationProcessor(const SegmentationProcessor&) = delete;
    SegmentationProcessor& operator=(const SegmentationProcessor&) = delete;

    // The model sees "audio" [1, 1, chunkSize]: the chunk's first samples,
    // zero-padded or cut to chunkSize. Throws DiarizerError
    // memoryAllocationFailed for an input that cannot be made,
    // processingFailed when "segments" is missing or not a [1, frames, classes]
    // array, and the model's own prediction errors.
    Output getSegments(std::span<const float> audioChunk, const orvanta::platform::ml::MLModel& segmentationModel,
                       std::int64_t chunkSize);

    // Scores [batch][frame][class] to activity; the first of equal maxima wins,
    // a class outside the table and a frame without scores decode as nobody.
    Segments powersetConversionOptimized(const std::vector<std::vector<std::vector<float>>>& scores);
    static Segments powersetConversionFallback(const std::vector<std::vector<std::vector<float>>>& scores);

private:
    AppLogger logger{"Segmentation"};
    ANEMemoryOptimizer memoryOptimizer;
};

}  // namespace nimbrel
