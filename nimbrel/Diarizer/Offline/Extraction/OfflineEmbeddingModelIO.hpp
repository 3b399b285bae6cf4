#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ML/MLModelDescription.hpp"
#include "platform/ML/MLMultiArray.hpp"

// Helpers of the offline embedding extractor's model exchanges: shapes read
// from model descriptions, FBANK silence detection and recentring, mask
// resampling and window tiling.
namespace nimbrel {

namespace OfflineEmbeddingModelIO {

using Constraint = orvanta::platform::ml::MLMultiArrayConstraint;

// The element count an input holds along its last dimension: the last
// dimension when above 0, else the one before it when above 0, else
// `fallback` (also for no constraint or an empty shape).
std::int64_t resolveElementCount(const std::optional<Constraint>& constraint, std::int64_t fallback);
// The rank the model expects: first enumerated shape, else the shape, else
// the number of size ranges.
std::int64_t dimensionHint(const Constraint& constraint);
// Dimensions below 1 take the fallback's entry at the same index (its last
// entry past its end, 1 when it is empty), at least 1.
std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& fallback);
std::vector<std::int64_t> sanitizedShape(const Constraint& constraint, const std::vector<std::int64_t>& fallback);

// Subtracts, per filter-bank bin, the mean over the FBANK frames that carry
// signal in `audio`, from every frame of the first plane. Only rank-4
// float32 features over float32 audio; windows all silent or with no
// silent frame stay as they are.
void recenterOnSignal(const orvanta::platform::ml::MLMultiArray& features, const orvanta::platform::ml::MLMultiArray& audio);

// `length` values: `values` repeated from the start, the last copy cut
// short; zeros for an empty list.
std::vector<float> tiledWindow(const std::vector<float>& values, std::int64_t length);

}  // namespace OfflineEmbeddingModelIO

namespace SilenceAwareFbank {

// FBANK frame f covers the 400 samples from 160·f; it is silent when none of
// them is non-zero (frames past the end of the audio are silent).
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

}  // namespace SilenceAwareFbank

namespace WeightInterpolation {

// Linear resampling at half-frame-centred positions, in 32-bit floats.
struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxUpperIndex = 0;
    std::int64_t outputLength = 0;

    // Both lengths at least 1 (smaller values are read as 1).
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);
    // Empty for an empty input; otherwise `input` must hold more than
    // maxUpperIndex values (shorter input gives an empty result).
    std::vector<float> interpolate(std::span<const float> input) const;
};

}  // namespace WeightInterpolation

}  // namespace nimbrel
