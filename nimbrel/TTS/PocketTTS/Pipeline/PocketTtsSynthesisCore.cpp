/*
 * Turns a loaded model store into the bundle one PocketTTS generation runs on, and builds the
 * small tensors and token rows fed to its models. A store is bound per thread by a scope object.
 * Resolution has two stages: readStore gathers the store's contents into a plain struct in which a
 * model that was not found is an empty field, then resolveResources rejects the missing required
 * ones, chunks text, loads the Mimi state and seeds the generator. The second stage takes just
 * that struct, so it can run without a live store. Failures in the inputs surface as
 * PocketTTSError.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <variant>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Non-owning, and separate for each thread: work handed to another thread starts with null there
// and has to bind the store again.
thread_local PocketTtsModelStore* boundPocketStore = nullptr;

constexpr int coreLatentDim = PocketTtsConstants::latentDim;

// For values that test false when absent, such as the shared constants pointer; the copy returned
// shares ownership with the store's contents.
template <class T>
T requiredInStore(const T& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return value;
}

// Overload resolution prefers this more specialised template for optionals, so callers get the
// contained value instead of another optional.
template <class T>
T requiredInStore(const std::optional<T>& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return *value;
}

// The copy is not bounds-checked against the shape: the shape's element count must be at least
// values.size(). Both callers cut their input to coreLatentDim first.
ml::MLMultiArray coreFloatArray(std::vector<std::int64_t> shape, std::span<const float> values) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), array.data<float>());
    return array;
}

}  // namespace

// The old pointer is saved before the body overwrites it, which lets bindings nest. Binding A,
// then B inside it, leaves A bound when B ends and null when A ends.
PocketTtsSynthesisCore::Binding::Binding(PocketTtsModelStore& store) noexcept : previous_(boundPocketStore) {
    boundPocketStore = &store;
}

PocketTtsSynthesisCore::Binding::~Binding() { boundPocketStore = previous_; }

PocketTtsModelStore* PocketTtsSynthesisCore::boundModelStore() noexcept { return boundPocketStore; }

PocketTtsModelStore& PocketTtsSynthesisCore::requireModelStore() {
    if (!boundPocketStore)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *boundPocketStore;
}

const AppLogger& PocketTtsSynthesisCore::logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// A voice counts as empty only if prompt length, prompt data and snapshot are all absent; a
// non-zero length with no data still goes through validation. The temperature is checked for empty
// voices too.
void PocketTtsSynthesisCore::checkEntryArguments(const PocketTtsVoiceData& voice, float temperature) {
    const bool empty = voice.promptLength == 0 && voice.audioPrompt.empty() && !voice.cacheSnapshot;
    if (!empty) {
        if (const auto problem = voice.validationError())
            throw PocketTTSError::processingFailed("PocketTTS voice data is invalid: " + *problem);
    }
    PocketTtsFlowDecoding::checkTemperature(temperature);
}

std::uint64_t PocketTtsSynthesisCore::drawSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues where the last call
    // stopped: after 5 bytes, the next call asks for 3 at offset 5. An interrupted call is simply
    // repeated, with nothing added to the count.
    while (filled < sizeof seed) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof seed - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return seed;
}

// Tests whether a seed is present, not its value, so an explicit seed of 0 is used as given.
SeededRNG PocketTtsSynthesisCore::makeRng(std::optional<std::uint64_t> seed) {
    return SeededRNG(seed ? *seed : drawSeed());
}

PocketTtsStoreContents PocketTtsSynthesisCore::readStore(const PocketTtsModelStore& store) {
    // The store keeps a load whole or not at all, so one read sees either
    // everything or nothing of a pack.
    const auto model = [](auto read) -> std::optional<ml::MLModel> {
        try {
            return read();
        } catch (const PocketTTSError& error) {
            // Only "not loaded" becomes an empty field, leaving resolveResources to report it with
            // its own message. Other errors are real failures and pass through.
            if (std::holds_alternative<PocketTTSError::ModelNotFound>(error.kind())) return std::nullopt;
            throw;
        }
    };
    PocketTtsStoreContents contents;
    contents.constants = store.constantsBundle();
    contents.condStepModel = model([&] { return store.condStep(); });
    // Optional model: when left empty, resolution falls back to the cond_step model instead of
    // failing.
    if (store.hasCondPrefill()) contents.condPrefillModel = model([&] { return store.condPrefill(); });
    contents.flowlmStepModel = model([&] { return store.flowlmStep(); });
    contents.flowDecoderModel = model([&] { return store.flowDecoder(); });
    contents.mimiDecoderModel = store.mimiDecoderModel();
    contents.condLayerKeys = store.condLayerKeys();
    contents.condPrefillLayerKeys = store.condPrefillLayerKeys();
    contents.flowlmLayerKeys = store.flowlmLayerKeys();
    contents.mimiDecoderKeys = store.mimiDecoderKeysCache();
    contents.languageRootDirectory = store.languageRootDirectory();
    return contents;
}

PocketTtsResolvedResources PocketTtsSynthesisCore::resolveResources(PocketTtsModelStore& store,
                                                                    std::optional<std::uint64_t> seed,
                                                                    const std::optional<ChunkingRequest>& chunking) {
    return resolveResources(readStore(store), seed, chunking);
}

// The order of the checks decides which error a caller sees. Constants come first because chunking
// needs their tokenizer, and chunking runs before the models are checked.
PocketTtsResolvedResources PocketTtsSynthesisCore::resolveResources(const PocketTtsStoreContents& store,
                                                                    std::optional<std::uint64_t> seed,
                                                                    const std::optional<ChunkingRequest>& chunking) {
    auto constants = requiredInStore(store.constants, "PocketTTS constants not loaded");

    std::vector<PocketTtsTextChunk> chunks;
    // The preferred size is capped by the hard budget: a request whose maxTokens is below
    // preferredTokensPerChunk passes maxTokens for both.
    if (chunking)
        chunks = PocketTtsTextChunking::chunkTextWithMetadata(
            chunking->text, constants->tokenizer, chunking->maxTokens,
            std::min(chunking->maxTokens, PocketTtsConstants::preferredTokensPerChunk), chunking->voiceCachePosition,
            chunking->language);

    ml::MLModel condModel = requiredInStore(store.condStepModel, "PocketTTS cond_step model not loaded");
    ml::MLModel stepModel = requiredInStore(store.flowlmStepModel, "PocketTTS flowlm_step model not loaded");
    ml::MLModel flowModel = requiredInStore(store.flowDecoderModel, "PocketTTS flow_decoder model not loaded");
    ml::MLModel mimiModel = requiredInStore(store.mimiDecoderModel, "PocketTTS mimi_decoder model not loaded");
    PocketTtsLayerKeys condLayerKeys =
        requiredInStore(store.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys = store.condPrefillLayerKeys;

    // The model is unusable without its layer keys, so either one missing turns prefill off. The
    // field then holds the cond_step model to stay filled; consumers must look at useCondPrefill,
    // not at the model.
    const bool useCondPrefill = store.condPrefillModel.has_value() && condPrefillLayerKeys.has_value();
    ml::MLModel condPrefillModel = useCondPrefill ? *store.condPrefillModel : condModel;

    PocketTtsLayerKeys flowlmLayerKeys =
        requiredInStore(store.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    PocketTtsMimiKeys mimiKeys = requiredInStore(store.mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
    const std::filesystem::path root = requiredInStore(store.languageRootDirectory, "PocketTTS repository not loaded");

    PocketTtsMimiState mimiState = PocketTtsMimiDecoding::loadMimiInitialState(root, mimiKeys);
    // Has to run before the constants pointer is moved into the result below, since it reads
    // through it.
    ml::MLMultiArray bosEmb = createBosEmbedding(constants->bosEmbedding);
    // Drawn once and kept, so the reported seed is the one the generator got; passing it back in
    // gives an identically seeded generator.
    const std::uint64_t usedSeed = seed ? *seed : drawSeed();

    return PocketTtsResolvedResources{
        .constants = std::move(constants),
        .chunks = std::move(chunks),
        .condModel = std::move(condModel),
        .condPrefillModel = std::move(condPrefillModel),
        .useCondPrefill = useCondPrefill,
        .stepModel = std::move(stepModel),
        .flowModel = std::move(flowModel),
        .mimiModel = std::move(mimiModel),
        .condLayerKeys = std::move(condLayerKeys),
        .condPrefillLayerKeys = std::move(condPrefillLayerKeys),
        .flowlmLayerKeys = std::move(flowlmLayerKeys),
        .mimiKeys = std::move(mimiKeys),
        .mimiState = std::move(mimiState),
        .bosEmb = std::move(bosEmb),
        .seed = usedSeed,
        .rng = SeededRNG(usedSeed),
    };
}

std::vector<std::vector<float>> PocketTtsSynthesisCore::embedTokens(std::span<const int> tokens,
                                                                    const PocketTtsConstantsBundle& constants) {
    if (tokens.empty()) return {};
    constexpr std::size_t width = PocketTtsConstants::embeddingDim;
    // Integer division ignores a trailing partial row: 2,500 floats at width 1024 make 2 rows.
    const std::size_t rows = constants.textEmbedTable.size() / width;
    // Clamping into an empty table would read before its start.
    if (rows == 0)
        throw PocketTTSError::processingFailed("PocketTTS text embedding table holds no full row of " +
                                               std::to_string(width) + " floats");
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(tokens.size());
    for (const int id : tokens) {
        std::size_t row = 0;
        // The sign is tested before the cast, which would turn a negative id into a huge index.
        // With 2 rows, id -1 reads row 0 and id 5 reads row 1, so the result still has one row per
        // token.
        if (id < 0 || static_cast<std::size_t>(id) >= rows) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            row = id < 0 ? 0 : rows - 1;
        } else {
            row = static_cast<std::size_t>(id);
        }
        // Rows lie back to back: id 1 copies floats 1024 to 2047.
        const auto first = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
        embeddings.emplace_back(first, first + static_cast<std::ptrdiff_t>(width));
    }
    return embeddings;
}

// The size check must precede first(), which is undefined for a span that is too short. Values
// past coreLatentDim are ignored.
ml::MLMultiArray PocketTtsSynthesisCore::createSequenceFromLatent(std::span<const float> latent) {
    if (latent.size() < coreLatentDim)
        throw PocketTTSError::processingFailed("PocketTTS latent has " + std::to_string(latent.size()) +
                                               " values, expected at least " + std::to_string(coreLatentDim));
    return coreFloatArray({1, 1, coreLatentDim}, latent.first(coreLatentDim));
}

ml::MLMultiArray PocketTtsSynthesisCore::createNaNSequence() {
    ml::MLMultiArray array({1, 1, coreLatentDim}, ml::MLMultiArrayDataType::float32);
    // Written as a bit pattern to fix the exact NaN stored. NaN compares unequal even to itself,
    // so test for it with isnan, not ==.
    std::fill_n(array.data<float>(), coreLatentDim, std::bit_cast<float>(std::uint32_t{0x7FC00000}));
    return array;
}

// Rank 1, unlike the rank 3 sequence tensors. resolveResources calls this, so a short embedding
// fails the whole resolution before any generation starts.
ml::MLMultiArray PocketTtsSynthesisCore::createBosEmbedding(std::span<const float> bos) {
    if (bos.size() < coreLatentDim)
        throw PocketTTSError::processingFailed("PocketTTS BOS embedding has " + std::to_string(bos.size()) +
                                               " values, expected at least " + std::to_string(coreLatentDim));
    return coreFloatArray({coreLatentDim}, bos.first(coreLatentDim));
}

}  // namespace nimbrel
