#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"

namespace nimbrel {

// What the streaming Sortformer model remembers between chunks: a speaker
// cache of older frames chosen per speaker and a FIFO of the newest ones
// (preEncoderDims values per frame, oldest first), the speaker probabilities
// of their frames (numSpeakers per frame) and the running mean embedding of
// the silent frames that have left the FIFO.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;  // absent until the cache first overflows
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;  // absent until the first chunk
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    // Empty, as after cleanup(): not usable for an update.
    SortformerStreamingState() = default;
    // Empty cache and FIFO with room for their largest sizes, a zero silence
    // profile. Refuses (SortformerError configurationError) a configuration
    // whose sizes are unusable, before allocating anything.
    explicit SortformerStreamingState(const SortformerConfig& config);

    // Empties everything, the silence profile included; a fresh state must be
    // made before the next update.
    void cleanup();

    // Throws SortformerError configurationError unless the configuration's
    // sizes can be held and indexed: at least one speaker and one embedding
    // value, a core of at least one frame, no negative size, and every frame a
    // compression can see addressable below maxIndex.
    static void checkConfiguration(const SortformerConfig& config);

    // Throws SortformerError invalidState unless the arrays hold exactly the
    // frames the lengths give, the lengths are within the configuration's
    // capacities and the silence profile has preEncoderDims values.
    void checkConsistent(const SortformerConfig& config) const;

    bool operator==(const SortformerStreamingState&) const = default;
};

}  // namespace nimbrel
