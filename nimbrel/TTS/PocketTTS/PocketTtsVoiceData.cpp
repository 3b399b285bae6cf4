/*
 * Checks that the sizes a voice claims agree with the arrays it holds, so that code indexing by
 * frame, layer or position stays in range. The first mismatch found is returned as text, and
 * nothing means the voice is usable.
 */
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"

#include <cstddef>

namespace nimbrel {

std::optional<std::string> PocketTtsVoiceData::validationError() const {
    if (promptLength < 0) return "voice prompt length " + std::to_string(promptLength) + " is negative";
    // The negative check comes first because this cast would turn -1 into a huge count. For 3
    // frames the prompt must hold 3 × 1024 = 3072 values.
    const auto expected = static_cast<std::size_t>(promptLength) * valuesPerFrame;
    if (audioPrompt.size() != expected)
        return "voice prompt holds " + std::to_string(audioPrompt.size()) + " values, expected " +
               std::to_string(expected) + " for " + std::to_string(promptLength) + " frames";
    if (!cacheSnapshot) {
        // An empty prompt passes the size check above, so it is accepted only together with a
        // snapshot.
        if (promptLength == 0) return std::string("voice has neither a prompt nor a cache snapshot");
        return std::nullopt;
    }
    const auto& snapshot = *cacheSnapshot;
    if (snapshot.layers.empty()) return std::string("voice cache snapshot has no layers");
    if (snapshot.cacheSeqLen < 0)
        return "voice cache snapshot length " + std::to_string(snapshot.cacheSeqLen) + " is negative";
    // Keys and values each take one block, so a length of 10 needs 2 × 10 × 1024 = 20480 values
    // per layer.
    const auto perLayer = std::size_t{2} * static_cast<std::size_t>(snapshot.cacheSeqLen) * snapshotValuesPerPosition;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto& layer = snapshot.layers[i];
        if (layer.cache.size() != perLayer)
            return "voice cache layer " + std::to_string(i) + " holds " + std::to_string(layer.cache.size()) +
                   " values, expected " + std::to_string(perLayer);
        if (layer.offset < 0) return "voice cache layer " + std::to_string(i) + " has a negative offset";
    }
    return std::nullopt;
}

}  // namespace nimbrel
