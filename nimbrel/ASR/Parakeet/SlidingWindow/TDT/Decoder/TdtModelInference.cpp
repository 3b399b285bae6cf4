/*
 * Runs one step of the joint network and prepares the arrays that go in and out of it. The
 * decoder's projection is first brought into a fixed layout, then an encoder frame is copied in
 * beside it, the model is run with reusable output arrays, and its token, probability and duration
 * bin are read back as one decision. Top-K candidates are read only on request. Missing, misshapen
 * or mismatched tensors end in an ASRError, so the decode loop does not go on with half a
 * decision.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"
#include "nimbrel/Shared/ANEMemoryUtils.hpp"
#include "platform/Signal/Vector.hpp"

#include <limits>

namespace nimbrel {

namespace {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

constexpr std::int64_t kProjectionSize = 640;

// The result is empty when the name is unknown; otherwise it is what the value yields as an array.
std::optional<MLMultiArray> outputArray(const orvanta::platform::ml::MLFeatureProvider& provider, const std::string& key) {
    auto value = provider.featureValue(key);
    if (!value) return std::nullopt;
    return value->multiArrayValue();
}

// The same for a prediction's outputs, read in place.
const MLMultiArray* heldOutputArray(const orvanta::platform::ml::MLDictionaryFeatureProvider& outputs, const std::string& key) {
    const auto* value = outputs.find(key);
    return value ? value->multiArrayIfAny() : nullptr;
}

}  // namespace

TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                                     const MLMultiArray& preparedDecoderStep, const orvanta::platform::ml::MLModel& model,
                                                     const MLMultiArray& encoderStep, float* encoderDestPtr, std::int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider, const MLMultiArray& tokenIdBacking,
                                                     const MLMultiArray& tokenProbBacking, const MLMultiArray& durationBacking, bool needsTopK) {
    // encoderDestPtr and its stride must describe encoderStep's own storage, because the model
    // reads that array through the provider. The decoder step must already be filled by
    // normalizeDecoderProjection.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
    prefetchToNeuralEngine(encoderStep);
    prefetchToNeuralEngine(preparedDecoderStep);
    // The backings are arrays offered for the results. The values are still read from the returned
    // outputs, so the code does not depend on the model having used them.
    setOutputBackings(predictionOptions, {{"token_id", &tokenIdBacking}, {"token_prob", &tokenProbBacking}, {"duration", &durationBacking}});
    const auto output = model.prediction(inputProvider, predictionOptions);
    const auto* tokenId = heldOutputArray(output, "token_id");
    if (!tokenId) throw ASRError::processingFailed("Joint decision output missing token_id");
    const auto* tokenProb = heldOutputArray(output, "token_prob");
    if (!tokenProb) throw ASRError::processingFailed("Joint decision output missing token_prob");
    const auto* duration = heldOutputArray(output, "duration");
    if (!duration) throw ASRError::processingFailed("Joint decision output missing duration");
    // Only the first element of each array is read below, so more than one would mean a batch or
    // several steps, and none would leave nothing to read.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    TdtJointDecision decision;
    decision.token = *tokenId->data<std::int32_t>();
    decision.probability = *tokenProb->data<float>();
    decision.durationBin = *duration->data<std::int32_t>();
    // A model without either top-K output is accepted: both fields stay empty and the language
    // filters then do nothing. One without the other is an error, as the filters pair ids and
    // logits by index.
    if (needsTopK) {
        auto ids = readInt32Array(output, "top_k_ids");
        auto logits = readFloat32Array(output, "top_k_logits");
        if (ids.has_value() != logits.has_value())
            throw ASRError::processingFailed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
        if (ids && ids->size() != logits->size())
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                                             std::to_string(logits->size()));
        decision.topKIds = std::move(ids);
        decision.topKLogits = std::move(logits);
    }
    return decision;
}

void TdtModelInference::setOutputBackings(orvanta::platform::ml::MLPredictionOptions& options,
                                          std::initializer_list<std::pair<const char*, const MLMultiArray*>> backings) {
    auto& table = options.outputBackings;
    // With equal sizes and distinct names, finding each requested name proves that the table holds
    // no stale ones.
    if (table.size() == backings.size()) {
        // The usual call: the same names over the same arrays, left as they are.
        bool refilled = true;
        for (const auto& [name, array] : backings) {
            const auto entry = table.find(name);
            if (entry == table.end()) {
                refilled = false;
                break;
            }
            const MLMultiArray& held = entry->second;
            // An entry is replaced only if its address, shape, strides or type differ, as when the
            // decoder state was rebound to another array since the last call.
            if (held.dataPointer() != array->dataPointer() || held.shape() != array->shape() || held.strides() != array->strides() ||
                held.dataType() != array->dataType())
                entry->second = *array;
        }
        if (refilled) return;
    }
    // A different set of names rebuilds the table from scratch, dropping entries left by another
    // use of the same options.
    table.clear();
    for (const auto& [name, array] : backings) table.emplace(name, *array);
}

// An absent output gives no value, while one of the wrong type throws. Ids are widened to 64 bits,
// the width the decoder uses for labels.
std::optional<std::vector<std::int64_t>> TdtModelInference::readInt32Array(const orvanta::platform::ml::MLFeatureProvider& provider,
                                                                           const std::string& key) {
    const auto array = outputArray(provider, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::int32)
        throw ASRError::processingFailed("Expected Int32 for " + key + ", got " + std::to_string(orvanta::platform::ml::toRaw(array->dataType())));
    const auto* data = array->data<std::int32_t>();
    return std::vector<std::int64_t>(data, data + array->count());
}

std::optional<std::vector<float>> TdtModelInference::readFloat32Array(const orvanta::platform::ml::MLFeatureProvider& provider,
                                                                     const std::string& key) {
    const auto array = outputArray(provider, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Expected Float32 for " + key + ", got " + std::to_string(orvanta::platform::ml::toRaw(array->dataType())));
    const auto* data = array->data<float>();
    return std::vector<float>(data, data + array->count());
}

// Accepts a single-step projection as [1, 1, 640] or [1, 640, 1] and writes it as [1, 640, 1], the
// layout of the joint's decoder step. The checks come before the copy, so a rejected projection
// leaves the destination unchanged.
MLMultiArray TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection, const std::optional<MLMultiArray>& destination) {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeList(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " + std::string(orvanta::platform::ml::name(projection.dataType())));
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // The last axis is tried first. A shape of [1, 640, 640] would thus take axis 2 as hidden and
    // axis 1 as time, and then fail the time check below.
    if (shape[2] == kProjectionSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == kProjectionSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeList(shape));
    }
    if (shape[timeAxis] != 1) throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeList(shape));
    // The target is a handle on the caller's destination, whose storage the copy fills. The decode
    // loop relies on this and ignores the returned array.
    MLMultiArray target = destination ? *destination : MLMultiArray({1, kProjectionSize, 1}, MLMultiArrayDataType::float32);
    if (destination) {
        const auto& held = target.shape();
        // A given destination must match exactly, since the copy writes 640 floats along its axis
        // 1 whatever its size. The error lists the dimensions found, for example 1x512x1.
        if (target.dataType() != MLMultiArrayDataType::float32 || held.size() != 3 || held[0] != 1 || held[1] != kProjectionSize || held[2] != 1) {
            std::string dims;
            for (std::size_t i = 0; i < target.shape().size(); ++i) {
                if (i > 0) dims += 'x';
                dims += std::to_string(target.shape()[i]);
            }
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + dims);
        }
    }
    // Stepping by the hidden axis's own stride handles both layouts and padded arrays. Value i is
    // read at i times the source stride: a dense [1, 1, 640] has stride 1 there, while a [1, 640,
    // 1] whose last axis is padded to 16 has stride 16, so value 2 sits at offset 32.
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = target.strides()[1];
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    // Both strides are checked before the copy, so one beyond the 32-bit range throws with nothing
    // written.
    if (destinationStride > int32Max) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    if (sourceStride > int32Max) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    orvanta::platform::signal::stridedCopy(static_cast<std::size_t>(kProjectionSize), static_cast<const float*>(projection.dataPointer()),
                                           sourceStride, static_cast<float*>(target.dataPointer()), destinationStride);
    return target;
}

}  // namespace nimbrel
