#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "nimbrel/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"

namespace nimbrel {

// What the preparation hands to the clustering stage.
struct PreparedDiarization {
    // Kept so that later stages can embed spans again.
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    // 0 for in-memory samples.
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace nimbrel
