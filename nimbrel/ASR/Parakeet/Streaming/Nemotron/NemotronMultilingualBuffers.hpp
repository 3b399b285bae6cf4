#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace nimbrel {

// The copies between the Nemotron streaming graphs: the mel cache carried
// from one chunk to the next, one encoder frame (channel-major "encoded") or
// one projection frame (time-major "encoder_proj") per decode step, and the
// first step of the bare decoder's output. Every tensor is float32 of rank 3
// (batch 0 is read); sources are read through their own strides, so padded
// outputs work. Rank, sizes, element type, frame index and step buffers are
// checked before any raw copy: a mismatch throws ASRError processingFailed. Pure: they
// touch nothing but the arrays given, so a prefetch may call them beside the
// recogniser.
struct NemotronMultilingualBuffers {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    // A new encoder input [1, melFeatures, totalMelFrames]: the cache's frames
    // at positions 0 ..< C, the chunk's first (totalMelFrames - preEncodeCache)
    // frames from position preEncodeCache, zero elsewhere. The cache may hold
    // at most preEncodeCache frames.
    static MLMultiArray prependMelCachePure(const std::optional<MLMultiArray>& melCache, const MLMultiArray& chunkMel,
                                            std::int64_t totalMelFrames, std::int64_t melFeatures,
                                            std::int64_t preEncodeCache);
    // A new cache [1, melFeatures, min(T, preEncodeCache)]: the chunk's last frames, in order.
    static MLMultiArray extractMelCachePure(const MLMultiArray& chunkMel, std::int64_t melFeatures,
                                            std::int64_t preEncodeCache);

    // The same with the sizes of a streaming configuration (melFeatures,
    // preEncodeCache, totalMelFrames), English or multilingual.
    template <typename Config>
    static MLMultiArray prependMelCache(const MLMultiArray& chunkMel, const std::optional<MLMultiArray>& melCache,
                                        const Config& config) {
        return prependMelCachePure(melCache, chunkMel, config.totalMelFrames, config.melFeatures, config.preEncodeCache);
    }
    template <typename Config>
    static MLMultiArray extractMelCache(const MLMultiArray& chunkMel, const Config& config) {
        return extractMelCachePure(chunkMel, config.melFeatures, config.preEncodeCache);
    }

    // Frame `timeIndex` of "encoded" [1, D, frames] written densely into
    // `into`, a dense float32 array of exactly D elements (the reusable step
    // buffer), or into a new [1, D, 1].
    static void fillEncoderStep(const MLMultiArray& into, const MLMultiArray& encoded, std::int64_t timeIndex);
    static MLMultiArray extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex);

    // Frame `timeIndex` of "encoder_proj" [1, frames, D], the same way; the
    // new array is [1, 1, D].
    static void fillEncoderProjStep(const MLMultiArray& into, const MLMultiArray& encoderProj, std::int64_t timeIndex);
    static MLMultiArray extractEncoderProjStep(const MLMultiArray& encoderProj, std::int64_t timeIndex);

    // Step 0 of "decoder_out" [1, H, steps] as a new [1, H, 1].
    static MLMultiArray sliceDecoderOutput(const MLMultiArray& decoderOut);

    // Root mean square of a non-empty stretch of samples (the level gate and
    // the rescue windows).
    static float rootMeanSquare(std::span<const float> samples);
};

}  // namespace nimbrel
