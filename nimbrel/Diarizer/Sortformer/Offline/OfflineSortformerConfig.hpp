#pragma once

#include <cstdint>

#include "nimbrel/ModelNames+Sortformer.hpp"

namespace nimbrel {

// Geometry of the offline Sortformer model and the two settings a caller may
// change (precision, window overlap). The other fields describe the model as
// exported and keep their values.
struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    std::int64_t windowOutputFrames = 384;
    std::int64_t subsamplingFactor = 8;  // mel frames per output frame
    std::int64_t numSpeakers = 4;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames = 100;

    OfflineSortformerConfig() = default;
    OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision, std::int64_t overlapOutputFrames);

    static const OfflineSortformerConfig& offlineV2_1();

    // subsamplingFactor x melStride / sampleRate, in float: 0.08 s.
    float frameDurationSeconds() const noexcept;
    // windowOutputFrames x subsamplingFactor: 3072.
    std::int64_t windowMelFrames() const noexcept;
    // Refuses a geometry the model arrays, the mel front end or the slot
    // search cannot work with (a zero step, sizes out of range) with
    // SortformerError configurationError, before anything is allocated.
    void validate() const;

    bool operator==(const OfflineSortformerConfig&) const = default;
};

}  // namespace nimbrel
