#pragma once

// The heart of the PocketTTS synthesiser shared by streaming, whole-text
// synthesis and sessions: the model store bound to the calling thread, the
// resolution of everything a generation needs, the token embedding lookup and
// the small model-input tensors. The synthesiser exposes these as its own
// static operations.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

class AppLogger;
class PocketTtsModelStore;

// What streaming synthesis asks the resolution to chunk (session
// construction has no text and passes none).
struct PocketTtsChunkingRequest {
    std::string text;
    // The effective token budget per chunk.
    int maxTokens = PocketTtsConstants::maxTokensPerChunk;
    int voiceCachePosition = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;
};

// What a model store holds for synthesis, read in one go; absent fields are
// what the store has not loaded.
struct PocketTtsStoreContents {
    using MLModel = orvanta::platform::ml::MLModel;

    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    std::optional<MLModel> condStepModel;
    std::optional<MLModel> condPrefillModel;
    std::optional<MLModel> flowlmStepModel;
    std::optional<MLModel> flowDecoderModel;
    std::optional<MLModel> mimiDecoderModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
    std::optional<std::filesystem::path> languageRootDirectory;
};

// Everything one generation needs, read from the store and made ready.
struct PocketTtsResolvedResources {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    // The text, chunked; empty when no text was given to chunk.
    std::vector<PocketTtsTextChunk> chunks;
    MLModel condModel;
    // The cond_prefill model when used, else the cond_step model again.
    MLModel condPrefillModel;
    // True when the store had both the cond_prefill model and its keys.
    bool useCondPrefill = false;
    MLModel stepModel;
    MLModel flowModel;
    MLModel mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    PocketTtsMimiState mimiState;
    // [32] float32.
    MLMultiArray bosEmb;
    // The seed the generator was made from (given, or drawn).
    std::uint64_t seed = 0;
    SeededRNG rng;
};

struct PocketTtsSynthesisCore {
    using ResolvedResources = PocketTtsResolvedResources;
    using ChunkingRequest = PocketTtsChunkingRequest;

    // Runs `operation` with `store` bound as this thread's model store; the
    // previous binding (if any) is back when it returns or throws. A stream
    // or session made inside keeps working after the binding ends: it holds
    // its own models and constants.
    template <class Operation>
    static decltype(auto) withModelStore(PocketTtsModelStore& store, Operation&& operation) {
        const Binding binding(store);
        return std::forward<Operation>(operation)();
    }

    // The bound store, or nothing.
    static PocketTtsModelStore* boundModelStore() noexcept;
    // The bound store; PocketTTSError::processingFailed "PocketTtsSynthesizer
    // requires a model store context." when none is bound.
    static PocketTtsModelStore& requireModelStore();

    // Reads constants, models, keys and the pack root from the store in a
    // fixed order (the first one missing fails with modelNotFound and its
    // message), chunks the text when asked to, loads the Mimi initial state,
    // makes the BOS tensor and seeds the noise generator (from `seed`, else
    // from the system's secure random source).
    static ResolvedResources resolveResources(PocketTtsModelStore& store, std::optional<std::uint64_t> seed,
                                              const std::optional<ChunkingRequest>& chunking);
    static ResolvedResources resolveResources(const PocketTtsStoreContents& contents,
                                              std::optional<std::uint64_t> seed,
                                              const std::optional<ChunkingRequest>& chunking);
    static PocketTtsStoreContents readStore(const PocketTtsModelStore& store);

    // The checks of every entry point, before anything is read or started:
    // the voice type is public (an inconsistent value would be read out of
    // bounds) and a bad temperature would only fail at the first frame. A
    // voice with neither prompt nor snapshot is allowed: it speaks from an
    // empty cache. processingFailed.
    static void checkEntryArguments(const PocketTtsVoiceData& voice, float temperature);

    // 64 bits from the system's secure random source.
    static std::uint64_t drawSeed();
    static SeededRNG makeRng(std::optional<std::uint64_t> seed);

    // One copy of the 1024-value row per token. Out-of-range ids are clamped
    // with a warning; a table without one full row is processingFailed.
    static std::vector<std::vector<float>> embedTokens(std::span<const int> tokens,
                                                       const PocketTtsConstantsBundle& constants);
    // [1, 1, 32] float32 of latent[0 ..< 32]; processingFailed when shorter.
    static orvanta::platform::ml::MLMultiArray createSequenceFromLatent(std::span<const float> latent);
    // [1, 1, 32] float32, every element a quiet NaN.
    static orvanta::platform::ml::MLMultiArray createNaNSequence();
    // [32] float32 of bos[0 ..< 32]; processingFailed when shorter.
    static orvanta::platform::ml::MLMultiArray createBosEmbedding(std::span<const float> bos);

    // Category "PocketTtsSynthesizer".
    static const AppLogger& logger();

    PocketTtsSynthesisCore() = delete;

private:
    class Binding {
    public:
        explicit Binding(PocketTtsModelStore& store) noexcept;
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        PocketTtsModelStore* previous_;
    };
};

}  // namespace nimbrel
