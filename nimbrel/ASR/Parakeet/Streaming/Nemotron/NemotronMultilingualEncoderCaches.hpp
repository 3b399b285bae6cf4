#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>

namespace nimbrel {

// The encoder's streaming state carried from chunk to chunk: its caches (or,
// for a stateful encoder, its model state), the mel cache, and the next
// chunk's encoding when it was computed ahead.
struct NemotronMultilingualEncoderCaches {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLState = orvanta::platform::ml::MLState;

    // What a prefetch was computed for, beside the prefetch slots: the stream
    // position and prompt of the chunk it encoded, and the mel cache after
    // that chunk. Written only when a prefetch is installed, so slots that the
    // rescue puts back still find their tag; a chunk at another position or
    // with another prompt discards the slots and encodes itself.
    struct PrefetchTag {
        std::int64_t frameBase = 0;
        std::int32_t promptId = 0;
        MLMultiArray melCache;
    };

    std::optional<MLMultiArray> cacheChannel;
    std::optional<MLMultiArray> cacheTime;
    std::optional<MLMultiArray> cacheLen;
    std::optional<MLState> encoderState;
    std::optional<MLMultiArray> melCache;
    std::optional<MLMultiArray> prefetchedMel;
    std::optional<MLMultiArray> prefetchedEncoded;
    std::optional<MLMultiArray> prefetchedEncoderProj;
    std::optional<MLMultiArray> prefetchedCacheChannel;
    std::optional<MLMultiArray> prefetchedCacheTime;
    std::optional<MLMultiArray> prefetchedCacheLen;
    std::optional<PrefetchTag> prefetchTag;

    // Fresh caches of the configuration's geometry (a fresh model state for a
    // stateful encoder), no mel cache and no prefetch.
    void reset(const NemotronMultilingualStreamingConfig& config, const std::optional<orvanta::platform::ml::MLModel>& encoder);
    // The caches a stream runs on: explicit ones, or the encoder's state.
    bool ready() const;
    void clearPrefetchSlots();
};

}  // namespace nimbrel
