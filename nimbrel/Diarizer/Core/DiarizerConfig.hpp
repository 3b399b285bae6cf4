#pragma once

#include <cstdint>

namespace nimbrel {

// Settings of the chunked diariser. Aggregate order is the construction order.
struct DiarizerConfig {
    // Base of the speaker database's thresholds: match at 1.2x, refresh at 0.8x.
    float clusteringThreshold = 0.7f;
    // Seconds a local speaker must speak before a new global speaker is made,
    // and the shortest segment emitted.
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;
    // -1: no fixed speaker count.
    std::int64_t numClusters = -1;
    // Activity floor of a local speaker in one chunk, in segmentation frames.
    float minActiveFramesCount = 10.0f;
    // Adds the speaker database and stage timings to the result.
    bool debugMode = false;
    // Seconds; both are rounded to whole seconds by the pipeline.
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static const DiarizerConfig& defaultConfig();

    // DiarizerError processingFailed when the chunks would skip audio or
    // never advance (lengths rounded to whole seconds as the pipeline does),
    // or a threshold or duration is NaN or negative, or the speaker count is
    // neither -1 nor positive.
    void validate() const;
};

}  // namespace nimbrel
