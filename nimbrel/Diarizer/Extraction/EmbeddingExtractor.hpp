#pragma once

#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLModel.hpp"

#include <span>
#include <vector>

namespace nimbrel {

// Turns one 10-second window and per-frame speaker masks into one 256-value
// voice print per mask. Keeps nothing between calls; one instance per diariser.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t batchRows = 3;
    static constexpr std::size_t embeddingSize = 256;

    explicit EmbeddingExtractor(orvanta::platform::ml::MLModel embeddingModel);
    EmbeddingExtractor(const EmbeddingExtractor&) = delete;
    EmbeddingExtractor& operator=(const EmbeddingExtractor&) = delete;

    // One voice print per mask, in mask order; all zeros for a mask whose sum
    // is below `minActivityThreshold` (the model is not run for it) or when
    // the model gives no "embedding". Throws DiarizerError
    // memoryAllocationFailed, or the model's own prediction error.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

private:
    std::vector<float> extractEmbeddingOptimized(const MLMultiArray& from, std::int64_t speakerIndex);

    orvanta::platform::ml::MLModel wespeakerModel;
    AppLogger logger{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer;
};

}  // namespace nimbrel
