#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// The precomputed key-value cache of a built-in voice.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // The [2, 1, S, 16, 64] tensor as stored: S × 1024 keys, then S × 1024 values.
        std::vector<float> cache;
        // The layer's position counter.
        std::int64_t offset = 0;
        bool operator==(const LayerCache&) const = default;
    };
    std::vector<LayerCache> layers;
    int cacheSeqLen = 0;
    bool operator==(const PocketTtsVoiceCacheSnapshot&) const = default;
};

// A voice to speak with: a cloned voice's conditioning frames, or a built-in
// voice's cache snapshot.
struct PocketTtsVoiceData {
    static constexpr int valuesPerFrame = 1024;
    // Values of one snapshot position, keys or values: 16 heads × 64.
    static constexpr int snapshotValuesPerPosition = 1024;

    std::vector<float> audioPrompt;
    int promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;

    PocketTtsVoiceData() = default;
    PocketTtsVoiceData(std::vector<float> audioPrompt, int promptLength,
                       std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot = std::nullopt)
        : audioPrompt(std::move(audioPrompt)), promptLength(promptLength), cacheSnapshot(std::move(cacheSnapshot)) {}

    // Why this value cannot be used for synthesis, or nothing when it can. The
    // type is public, so every entry point that takes one checks it before
    // indexing into it.
    std::optional<std::string> validationError() const;

    bool operator==(const PocketTtsVoiceData&) const = default;
};

}  // namespace nimbrel
