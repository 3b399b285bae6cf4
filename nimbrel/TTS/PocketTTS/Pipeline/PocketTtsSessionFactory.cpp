/*
 * Builds a PocketTTS session for one voice and hands it back already started. Each mode has two
 * stages: an entry that gathers models, keys and constants from the bound store, and an overload
 * that assembles a session from those resources and can also be called directly. The
 * external-cache path prefills the voice here and gives the session the filled cache. The
 * on-model-state path runs no prefill here and passes on the voice data with the state models
 * instead. Both end in one PocketTtsSessionConfiguration, with the other mode's models and voice
 * left empty, which is moved into the session before start().
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSessionFactory.hpp"

#include <string>
#include <utility>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.hpp"

namespace nimbrel {

std::shared_ptr<PocketTtsSession> PocketTtsSessionFactory::makeSession(const PocketTtsVoiceData& voiceData,
                                                                       float temperature,
                                                                       std::optional<std::uint64_t> seed,
                                                                       PocketTtsLanguage language) {
    PocketTtsModelStore& store = PocketTtsSynthesisCore::requireModelStore();
    // The state branch leaves before the argument check below because makeStateSession runs the
    // same check itself.
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    // Checked before resolveResources so that an unusable voice or temperature is reported before
    // the store's resources are gathered. The overload repeats the check because it can be entered
    // without this one.
    PocketTtsSynthesisCore::checkEntryArguments(voiceData, temperature);
    return makeSession(PocketTtsSynthesisCore::resolveResources(store, seed, std::nullopt), voiceData, temperature,
                       language);
}

// The assembling stage of the external layout. The seed does not appear here: it went into
// resolveResources, and its effect arrives as resources.rng.
std::shared_ptr<PocketTtsSession> PocketTtsSessionFactory::makeSession(PocketTtsResolvedResources resources,
                                                                       const PocketTtsVoiceData& voiceData,
                                                                       float temperature,
                                                                       PocketTtsLanguage language) {
    PocketTtsSynthesisCore::checkEntryArguments(voiceData, temperature);
    // The prefill below dereferences the constants for bosBeforeVoice, so a null bundle has to
    // stop here.
    if (!resources.constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    // Without a layer there is no position to read the voice's length from.
    if (resources.condLayerKeys.cacheKeys.empty())
        throw PocketTTSError::processingFailed("PocketTTS cond_step layer keys list no cache layer");

    // The prefill runs on the calling thread before a session exists, so a failure reaches the
    // caller as an exception and leaves no generation loop behind.
    PocketTtsKVCacheState kv = PocketTtsKVCache::prefillVoice(
        voiceData, resources.constants->bosBeforeVoice, resources.condModel, resources.condLayerKeys,
        &resources.condPrefillModel, resources.condPrefillLayerKeys, resources.useCondPrefill);
    // The first layer's position stands for the whole cache. It is read into an int now because kv
    // is moved into the configuration further down.
    const int position = static_cast<int>(kv.positions.front().value(0));
    PocketTtsSynthesisCore::logger().info("Session voice prefill at position " + std::to_string(position));
    // The chunk limit depends on how much of the cache the voice takes, so it can be worked out
    // only once the prefill has given the position.
    const int maxTokens = PocketTtsTextChunking::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk,
                                                                            position);

    // Designated initialisers have to follow the declaration order of
    // PocketTtsSessionConfiguration, so a new field goes in at the same place in both. The
    // constants are copied as a shared_ptr, which shares the bundle with its other holders instead
    // of duplicating it.
    PocketTtsSessionConfiguration configuration{
        .condModel = resources.condModel,
        .condPrefillModel = resources.condPrefillModel,
        .useCondPrefill = resources.useCondPrefill,
        .stepModel = resources.stepModel,
        .flowModel = resources.flowModel,
        .mimiModel = resources.mimiModel,
        .condLayerKeys = resources.condLayerKeys,
        .condPrefillLayerKeys = resources.condPrefillLayerKeys,
        .flowlmLayerKeys = resources.flowlmLayerKeys,
        .mimiKeys = std::move(resources.mimiKeys),
        .voiceKVSnapshot = std::move(kv),
        .constants = resources.constants,
        .bosEmb = resources.bosEmb,
        .temperature = temperature,
        .language = language,
        .maxTokensPerChunk = maxTokens,
        .voiceCachePosition = position,
        .voiceCacheRows = PocketTtsKVCache::voiceCacheRows(voiceData),
        .mimiState = std::move(resources.mimiState),
        .rng = resources.rng,
        .stateModels = std::nullopt,
        .stateVoiceData = std::nullopt,
    };
    // make() gives a session that is not running. Starting it here means the caller can go
    // straight to enqueue() and frames().
    auto session = PocketTtsSession::make(std::move(configuration));
    session->start();
    return session;
}

// The reading stage of the state layout. Arguments are checked before the store's assets, and each
// asset has its own check, so the error names the first one that is absent.
std::shared_ptr<PocketTtsSession> PocketTtsSessionFactory::makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                            float temperature,
                                                                            std::optional<std::uint64_t> seed,
                                                                            PocketTtsLanguage language,
                                                                            int maxTokensPerChunk) {
    PocketTtsModelStore& store = PocketTtsSynthesisCore::requireModelStore();
    PocketTtsSynthesisCore::checkEntryArguments(voiceData, temperature);
    auto constants = store.constantsBundle();
    if (!constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    auto stateModels = store.stateModelsStore();
    if (!stateModels) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    auto mimiModel = store.mimiDecoderModel();
    if (!mimiModel) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded");
    auto mimiKeys = store.mimiDecoderKeysCache();
    if (!mimiKeys) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    auto root = store.languageRootDirectory();
    if (!root) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    // The dereferences here rely on the checks above; a resource added to this list needs its own
    // check before it is unwrapped.
    return makeStateSession(
        PocketTtsStateSessionResources{std::move(constants), std::move(*stateModels), std::move(*mimiModel),
                                       std::move(*mimiKeys), std::move(*root)},
        voiceData, temperature, seed, language, maxTokensPerChunk);
}

std::shared_ptr<PocketTtsSession> PocketTtsSessionFactory::makeStateSession(PocketTtsStateSessionResources resources,
                                                                            const PocketTtsVoiceData& voiceData,
                                                                            float temperature,
                                                                            std::optional<std::uint64_t> seed,
                                                                            PocketTtsLanguage language,
                                                                            int maxTokensPerChunk) {
    // Repeated for callers that bring their own resources and so never pass through the
    // store-reading overload.
    PocketTtsSynthesisCore::checkEntryArguments(voiceData, temperature);
    if (!resources.constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    // This must come before the configuration is built: it reads resources.mimiKeys, and the next
    // line reads the constants, and both are moved from below.
    PocketTtsMimiState mimiState = PocketTtsMimiDecoding::loadMimiInitialState(resources.languageRoot, resources.mimiKeys);
    auto bosEmb = PocketTtsSynthesisCore::createBosEmbedding(resources.constants->bosEmbedding);
    SeededRNG rng = PocketTtsSynthesisCore::makeRng(seed);
    // No cache has been filled in this mode, so the voice's length is derived from the voice data,
    // where the external path reads it from the prefilled cache.
    const int voicePosition = PocketTtsTextChunking::voiceCachePosition(voiceData);
    const int maxTokens = PocketTtsTextChunking::effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);

    // Having stateModels set is what makes isStateSession() true. voiceCacheRows is not listed and
    // keeps its default of 0. The voice is stored by value, so the session holds no reference to
    // the caller's object.
    PocketTtsSessionConfiguration configuration{
        .condModel = std::nullopt,
        .condPrefillModel = std::nullopt,
        .useCondPrefill = false,
        .stepModel = std::nullopt,
        .flowModel = std::nullopt,
        .mimiModel = std::move(resources.mimiModel),
        .condLayerKeys = std::nullopt,
        .condPrefillLayerKeys = std::nullopt,
        .flowlmLayerKeys = std::nullopt,
        .mimiKeys = std::move(resources.mimiKeys),
        .voiceKVSnapshot = std::nullopt,
        .constants = std::move(resources.constants),
        .bosEmb = std::move(bosEmb),
        .temperature = temperature,
        .language = language,
        .maxTokensPerChunk = maxTokens,
        .voiceCachePosition = voicePosition,
        .mimiState = std::move(mimiState),
        .rng = rng,
        .stateModels = std::move(resources.stateModels),
        .stateVoiceData = voiceData,
    };
    auto session = PocketTtsSession::make(std::move(configuration));
    session->start();
    return session;
}

}  // namespace nimbrel
