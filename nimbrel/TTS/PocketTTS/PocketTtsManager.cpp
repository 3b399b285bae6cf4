/*
 * Fronts the PocketTTS synthesiser: it checks that the models were initialised, settles which
 * voice to use, and runs the synthesis with its own model store in place through withModelStore.
 * Call initialize before synthesising or making a session, or those calls throw modelNotFound.
 * Cloning skips that check and loads its encoder on demand, while saving and loading cloned voices
 * need no model. The mutex guards the initialised flag and the default voice, and is not held
 * during model loading or synthesis.
 */
#include "nimbrel/TTS/PocketTTS/PocketTtsManager.hpp"

#include <string_view>
#include <utility>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

// The language goes both to the store, which holds the models, and to language_, which the
// synthesis calls pass along; the two must stay the same.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : logger_("com.nimbrel.tts", "PocketTtsManager"),
      modelStore_(std::make_unique<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        std::move(computeUnits))),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

// Defaulted here, where PocketTtsModelStore is a complete type, as the unique_ptr needs in order
// to delete it.
PocketTtsManager::~PocketTtsManager() = default;

// The flag is set only after loading returns, so a load that throws leaves it as it was. Loading
// happens outside the lock, which keeps isAvailable from waiting for it.
void PocketTtsManager::initialize() {
    // The store shares overlapping loads, so concurrent initialisations load once.
    modelStore_->loadIfNeeded();
    {
        const std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

bool PocketTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return isInitialized_;
}

// Checks the flag and picks the voice under one lock. The name is returned as a copy, so a later
// setDefaultVoice can't change a synthesis already under way. Callers that bring their own voice
// data pass nullopt and use only the check.
std::string PocketTtsManager::requireInitialized(const std::optional<std::string>& voice) const {
    const std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice ? *voice : defaultVoice_;
}

std::string PocketTtsManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                         float temperature, bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, std::move(stop)).audio;
}

// Same path as the named-voice overload, but the given voice data goes straight to the synthesiser
// without a lookup by name.
std::string PocketTtsManager::synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                         float temperature, bool deEss, int maxTokensPerChunk, std::stop_token stop) {
    requireInitialized(std::nullopt);
    return PocketTtsSynthesizer::withModelStore(*modelStore_, [&] {
               return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss,
                                                       maxTokensPerChunk, language_, std::move(stop));
           })
        .audio;
}

PocketTtsSynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice,
                                                              float temperature, bool deEss, int maxTokensPerChunk,
                                                              std::stop_token stop) {
    const std::string name = requireInitialized(voice);
    return PocketTtsSynthesizer::withModelStore(*modelStore_, [&] {
        // Moving the captured stop token leaves it empty, so this lambda is good for a single
        // call.
        return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk,
                                                language_, std::move(stop));
    });
}

// Adapts the common request to this engine with fixed settings: temperature 0.7, de-essing on and
// a budget of 512 tokens per chunk. It hands back the raw samples with their 24000 Hz rate instead
// of the encoded audio string.
TtsAudio PocketTtsManager::generate(const TtsRequest& request) {
    PocketTtsSynthesisResult result = synthesizeDetailed(request.text, request.voice, PocketTtsConstants::temperature,
                                                         true, PocketTtsConstants::maxTokensPerChunk, request.stop);
    return {std::move(result.samples), PocketTtsConstants::audioSampleRate};
}

// Unlike synthesize, this takes neither a stop token nor a de-essing choice.
PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text,
                                                           const std::optional<std::string>& voice,
                                                           float temperature, int maxTokensPerChunk) {
    const std::string name = requireInitialized(voice);
    return PocketTtsSynthesizer::withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk,
                                                         language_);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                                           float temperature, int maxTokensPerChunk) {
    requireInitialized(std::nullopt);
    return PocketTtsSynthesizer::withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt,
                                                         maxTokensPerChunk, language_);
    });
}

// Looks up the voice data by name first, so that both overloads can share buildSession. The
// initialised check comes before the store is asked for anything.
std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature, std::optional<std::uint64_t> seed) {
    const std::string name = requireInitialized(voice);
    const PocketTtsVoiceData voiceData = modelStore_->voiceData(name);
    return buildSession(voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                float temperature, std::optional<std::uint64_t> seed) {
    requireInitialized(std::nullopt);
    return buildSession(voiceData, temperature, seed);
}

// Makes no initialised check of its own, so each caller must run requireInitialized first.
std::shared_ptr<PocketTtsSession> PocketTtsManager::buildSession(const PocketTtsVoiceData& voiceData,
                                                                 float temperature,
                                                                 std::optional<std::uint64_t> seed) {
    return PocketTtsSynthesizer::withModelStore(*modelStore_, [&] {
        return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_);
    });
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& outputFile,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        int maxTokensPerChunk, std::stop_token stop) {
    // Nothing touches the file until the audio exists; the rename then swaps
    // it in whole, so a failure never costs the caller an earlier file.
    const std::string wav = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, std::move(stop));
    orvanta::platform::files::writeAtomically(outputFile, wav);
    logger_.notice("Saved synthesized audio to: " + outputFile.filename().string());
}

// Takes effect for calls that start afterwards without naming a voice.
void PocketTtsManager::setDefaultVoice(std::string voice) {
    const std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Clears only the flag; the store and the default voice stay in place. Synthesis and new sessions
// then throw until initialize is called again.
void PocketTtsManager::cleanup() {
    const std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// Asks the store directly, so it can be called before initialize.
bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

// The encoder is loaded on first need and must be there before the store clones, so this works
// without a prior initialize. The span overload follows the same order.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

// Returns the voice only once it is saved: if writing fails, the exception also discards the
// finished clone. Call cloneVoice and saveClonedVoice separately to keep it in that case.
PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& outputFile) {
    PocketTtsVoiceData voice = cloneVoice(audioFile);
    saveClonedVoice(voice, outputFile);
    return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    PocketTtsVoiceCloner::saveVoice(voice, file);
}

// Reads the file without touching the store or the initialised flag. The result can be passed to
// the overloads that take voice data.
PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace nimbrel
