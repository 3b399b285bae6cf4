#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class EncoderFrameView;
class ReusableJointInputProvider;

// One joint decision: token, its probability, a duration class, and the
// top-K candidates when they were asked for.
struct TdtJointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationBin = 0;
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The plumbing around decoder and joint calls; one prediction-options object
// serves every call of one decoder, one call at a time.
struct TdtModelInference {
    orvanta::platform::ml::MLPredictionOptions predictionOptions;
    // The decoder calls' own options: with one object for both models every
    // call would rebuild the backing table instead of refilling it.
    orvanta::platform::ml::MLPredictionOptions decoderPredictionOptions;

    // Makes `backings` the output backings of `options`, refilling the table in
    // place when it already names the same outputs (no allocation per call).
    static void setOutputBackings(orvanta::platform::ml::MLPredictionOptions& options,
                                  std::initializer_list<std::pair<const char*, const orvanta::platform::ml::MLMultiArray*>> backings);

    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const orvanta::platform::ml::MLMultiArray& preparedDecoderStep,
                                      const orvanta::platform::ml::MLModel& model,
                                      const orvanta::platform::ml::MLMultiArray& encoderStep, float* encoderDestPtr,
                                      std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                      const orvanta::platform::ml::MLMultiArray& tokenIdBacking,
                                      const orvanta::platform::ml::MLMultiArray& tokenProbBacking,
                                      const orvanta::platform::ml::MLMultiArray& durationBacking, bool needsTopK);

    // Values in storage order, or nothing when the feature is absent or not an array.
    static std::optional<std::vector<std::int64_t>> readInt32Array(const orvanta::platform::ml::MLFeatureProvider& provider, const std::string& key);
    static std::optional<std::vector<float>> readFloat32Array(const orvanta::platform::ml::MLFeatureProvider& provider, const std::string& key);

    // Brings a [1,640,1] or [1,1,640] projection into the joint's [1,640,1]
    // layout, into `destination` or a new aligned array; returns it.
    static orvanta::platform::ml::MLMultiArray normalizeDecoderProjection(
        const orvanta::platform::ml::MLMultiArray& projection, const std::optional<orvanta::platform::ml::MLMultiArray>& destination);
};

}  // namespace nimbrel
