/*
 * Serves synthesis requests from one shared model set that is loaded on first need. A request
 * makes sure the models exist, takes its own reference to them, runs a synthesizer built for that
 * call, logs the timings and returns the samples with their rate. The generic generate entry point
 * goes through the same path with the recommended sampling values.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxManager.hpp"

#include <utility>

#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxTimingLine.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace nimbrel {

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
    // When models are already present, the call returns at once and the progress handler is never
    // used.
    if (models_.current()) return;
    (void)models_.get([&] {
        // No folder and no stop token are passed, so the default cache location applies and a
        // download started here cannot be cancelled through a token.
        auto models = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(std::nullopt, progressHandler));
        logger_.info("Chatterbox Multilingual models ready");
        return models;
    });
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    if (!loaded()) initialize();
    // This local reference keeps the models alive until synthesis ends, even if the manager lets
    // go of them meanwhile.
    const std::shared_ptr<const ChatterboxModels> models = loaded();
    if (!models) throw ChatterboxError::processingFailed("models unavailable");

    ChatterboxSynthesizer::Result result = ChatterboxSynthesizer(*models).synthesize(
        text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);

    // The sample count is read here, before the samples are moved into the returned audio. A
    // synthesis that throws logs no timing line.
    logger_.info(chatterboxTimingLine(result.samples.size(), ChatterboxConstants::sampleRate, result.tokenCount,
                                      result.prefillSeconds, result.decodeSeconds, result.decodeSteps,
                                      result.flowSeconds, result.vocoderSeconds));
    return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

std::shared_ptr<const ChatterboxModels> ChatterboxManager::loaded() const { return models_.current(); }

TtsAudio ChatterboxManager::generate(const TtsRequest& request) {
    // A request without a language falls back to "en"; only text, language and seed come from the
    // request.
    return synthesize(request.text, request.language.value_or(std::string(ChatterboxConstants::defaultLanguage)),
                      ChatterboxConstants::cfgWeight, ChatterboxConstants::temperature,
                      ChatterboxConstants::repetitionPenalty, ChatterboxConstants::minP, ChatterboxConstants::topP,
                      request.seed);
}

}  // namespace nimbrel
