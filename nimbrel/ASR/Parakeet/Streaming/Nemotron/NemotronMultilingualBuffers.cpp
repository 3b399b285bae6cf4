/*
 * Repacks tensors passed between model graphs: the copy methods read batch 0 of a possibly padded
 * float32 tensor and write a dense one. Shared helpers check the source and hand back a raw
 * pointer, which the loops then index through the source's strides. The extract methods for
 * encoder and projection frames allocate an array and let the matching fill method do the copy.
 * The mel cache taken from one chunk is the input for prepending to the next.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using MLMultiArray = ml::MLMultiArray;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& why) {
    throw ASRError::processingFailed(what + " " + why);
}

// A float32 tensor of rank 3 with a batch; returns its float pointer. Its
// strides are read as given: the model layer's storage always spans them.
const float* checkedSource(const MLMultiArray& array, const std::string& what) {
    // Rank comes first because the batch check and the callers index the shape up to axis 2.
    const auto& shape = array.shape();
    if (shape.size() != 3) fail(what, "is not of rank 3");
    if (array.dataType() != ml::MLMultiArrayDataType::float32) fail(what, "is not float32");
    if (shape[0] < 1) fail(what, "has no batch");
    return static_cast<const float*>(array.dataPointer());
}

// The fill methods write out[i] with a plain index, so the buffer has to be dense and exactly one
// frame wide. The const reference does not protect the elements, since the returned pointer is
// writable.
float* checkedStepBuffer(const MLMultiArray& into, std::int64_t width, const std::string& what) {
    if (into.dataType() != ml::MLMultiArrayDataType::float32) fail(what, "is not float32");
    if (into.count() != width || !into.isContiguous())
        fail(what, "does not hold exactly " + std::to_string(width) + " dense floats");
    return static_cast<float*>(into.dataPointer());
}

void checkFrameIndex(std::int64_t timeIndex, std::int64_t frames, const std::string& what) {
    if (timeIndex < 0 || timeIndex >= frames)
        fail(what, "has no frame " + std::to_string(timeIndex) + " (" + std::to_string(frames) + " frames)");
}

// Element (a, b) of batch 0, through the array's own strides.
inline float at(const float* base, const std::vector<std::int64_t>& strides, std::int64_t a, std::int64_t b) {
    // Strides count floats, not bytes. With strides[1] = 64 and strides[2] = 1, element (2, 3) is
    // at offset 131.
    return base[a * strides[1] + b * strides[2]];
}

}  // namespace

MLMultiArray NemotronMultilingualBuffers::prependMelCachePure(const std::optional<MLMultiArray>& melCache,
                                                              const MLMultiArray& chunkMel, std::int64_t totalMelFrames,
                                                              std::int64_t melFeatures, std::int64_t preEncodeCache) {
    // Keeps totalMelFrames - preEncodeCache at zero or more, so the copy count below cannot turn
    // negative.
    if (melFeatures < 0 || preEncodeCache < 0 || totalMelFrames < preEncodeCache)
        throw ASRError::processingFailed("Mel geometry is invalid (totalMelFrames is smaller than preEncodeCache)");
    const float* chunk = checkedSource(chunkMel, "Chunk mel");
    if (chunkMel.shape()[1] < melFeatures) fail("Chunk mel", "has fewer than " + std::to_string(melFeatures) + " mel bins");
    const float* cache = nullptr;
    if (melCache) {
        cache = checkedSource(*melCache, "Mel cache");
        if (melCache->shape()[1] < melFeatures) fail("Mel cache", "has fewer than " + std::to_string(melFeatures) + " mel bins");
        // More cached frames than this would spill into the positions reserved for the chunk.
        if (melCache->shape()[2] > preEncodeCache)
            fail("Mel cache", "holds more than " + std::to_string(preEncodeCache) + " frames");
    }

    // The zeros matter where either source is short. With totalMelFrames 10, preEncodeCache 3, a
    // cache of 2 frames and a chunk of 5, positions 0-1 are cache, 2 is zero, 3-7 are chunk and
    // 8-9 are zero.
    MLMultiArray input({1, melFeatures, totalMelFrames}, ml::MLMultiArrayDataType::float32);  // zero-filled
    float* out = input.data<float>();
    if (cache) {
        const auto& strides = melCache->strides();
        const std::int64_t cached = melCache->shape()[2];
        for (std::int64_t f = 0; f < melFeatures; ++f)
            for (std::int64_t t = 0; t < cached; ++t) out[f * totalMelFrames + t] = at(cache, strides, f, t);
    }
    const auto& strides = chunkMel.strides();
    // Chunk frames that do not fit are dropped: with the same 10 and 3, a chunk of 9 frames gives
    // only its first 7.
    const std::int64_t copied = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
    for (std::int64_t f = 0; f < melFeatures; ++f)
        for (std::int64_t t = 0; t < copied; ++t) out[f * totalMelFrames + preEncodeCache + t] = at(chunk, strides, f, t);
    return input;
}

MLMultiArray NemotronMultilingualBuffers::extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                                              std::int64_t preEncodeCache) {
    if (melFeatures < 0 || preEncodeCache < 0) throw ASRError::processingFailed("Mel geometry is invalid");
    const float* mel = checkedSource(chunkMel, "Chunk mel");
    if (chunkMel.shape()[1] < melFeatures) fail("Chunk mel", "has fewer than " + std::to_string(melFeatures) + " mel bins");
    const std::int64_t frames = chunkMel.shape()[2];
    // A chunk shorter than preEncodeCache gives a shorter cache, which prependMelCachePure
    // accepts. With 5 frames and preEncodeCache 3, kept is 3 and the copy reads frames 2, 3 and 4.
    const std::int64_t kept = std::min(frames, preEncodeCache);
    MLMultiArray cache({1, melFeatures, kept}, ml::MLMultiArrayDataType::float32);
    float* out = cache.data<float>();
    const auto& strides = chunkMel.strides();
    for (std::int64_t f = 0; f < melFeatures; ++f)
        for (std::int64_t j = 0; j < kept; ++j) out[f * kept + j] = at(mel, strides, f, frames - kept + j);
    return cache;
}

void NemotronMultilingualBuffers::fillEncoderStep(const MLMultiArray& into, const MLMultiArray& encoded, std::int64_t timeIndex) {
    const float* source = checkedSource(encoded, "Encoder output");
    checkFrameIndex(timeIndex, encoded.shape()[2], "Encoder output");
    const std::int64_t width = encoded.shape()[1];
    float* out = checkedStepBuffer(into, width, "Encoder step buffer");
    const auto& strides = encoded.strides();
    // Overwrites the whole buffer, so nothing of the previous frame remains in it.
    for (std::int64_t i = 0; i < width; ++i) out[i] = at(source, strides, i, timeIndex);
}

MLMultiArray NemotronMultilingualBuffers::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
    // Checked here as well as in the fill, because the allocation below already reads shape()[1].
    checkedSource(encoded, "Encoder output");
    checkFrameIndex(timeIndex, encoded.shape()[2], "Encoder output");
    MLMultiArray step({1, encoded.shape()[1], 1}, ml::MLMultiArrayDataType::float32);
    fillEncoderStep(step, encoded, timeIndex);
    return step;
}

void NemotronMultilingualBuffers::fillEncoderProjStep(const MLMultiArray& into, const MLMultiArray& encoderProj,
                                                      std::int64_t timeIndex) {
    const float* source = checkedSource(encoderProj, "Encoder projection");
    checkFrameIndex(timeIndex, encoderProj.shape()[1], "Encoder projection");
    const std::int64_t width = encoderProj.shape()[2];
    float* out = checkedStepBuffer(into, width, "Encoder projection step buffer");
    const auto& strides = encoderProj.strides();
    // Time is axis 1 here, so the two indices are swapped compared with fillEncoderStep.
    for (std::int64_t i = 0; i < width; ++i) out[i] = at(source, strides, timeIndex, i);
}

MLMultiArray NemotronMultilingualBuffers::extractEncoderProjStep(const MLMultiArray& encoderProj, std::int64_t timeIndex) {
    checkedSource(encoderProj, "Encoder projection");
    checkFrameIndex(timeIndex, encoderProj.shape()[1], "Encoder projection");
    MLMultiArray step({1, 1, encoderProj.shape()[2]}, ml::MLMultiArrayDataType::float32);
    fillEncoderProjStep(step, encoderProj, timeIndex);
    return step;
}

MLMultiArray NemotronMultilingualBuffers::sliceDecoderOutput(const MLMultiArray& decoderOut) {
    const float* source = checkedSource(decoderOut, "Decoder output");
    if (decoderOut.shape()[2] < 1) fail("Decoder output", "has no step");
    const std::int64_t width = decoderOut.shape()[1];
    MLMultiArray step({1, width, 1}, ml::MLMultiArrayDataType::float32);
    float* out = step.data<float>();
    const auto& strides = decoderOut.strides();
    // The index 0 on the last axis picks the first step; later steps are ignored.
    for (std::int64_t i = 0; i < width; ++i) out[i] = at(source, strides, i, 0);
    return step;
}

float NemotronMultilingualBuffers::rootMeanSquare(std::span<const float> samples) {
    // Summed in double to limit rounding over long stretches. Samples 3 and 4 give 25 / 2 = 12.5
    // and a root of about 3.54. An empty span would give 0 / 0, which is NaN, so at least one
    // sample is needed.
    double sum = 0;
    for (float sample : samples) sum += static_cast<double>(sample) * static_cast<double>(sample);
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace nimbrel
