/*
 * Connects the public calls to one lazily loaded model set. Both initialize and synthesize go
 * through loadedModels, so the order of calls does not matter and the first one pays for the load.
 * Each synthesis then builds its own synthesizer on the shared set, logs the timings and hands the
 * samples over. generate is the same path with the default sampling values.
 */
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include <utility>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxTimingLine.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

namespace nimbrel {

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)) {}

// Defined where the model set is a complete type; the header only forward-declares it.
ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler) {
    (void)loadedModels(progressHandler);
}

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::loadedModels(
    const DownloadProgressHandler& progressHandler) {
    // Another caller's load is running: wait for it rather than load twice.
    return models_.get([&] {
        auto loaded = std::make_shared<const ChatterboxNanoModels>(
            ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler));
        logger_.info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
        return loaded;
    });
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature, int topK,
                                                               float topP, float repetitionPenalty, std::uint64_t seed) {
    // This local pointer keeps the model set alive for the whole synthesis.
    const std::shared_ptr<const ChatterboxNanoModels> models = loadedModels({});
    const ChatterboxNanoSynthesizer synthesizer(models);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    // Must come before the move below, since the summary reads the number of samples from the
    // result.
    logger_.info(timingSummary(result));
    return Audio{std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

std::string ChatterboxNanoManager::timingSummary(const ChatterboxNanoSynthesizer::Result& result) {
    return chatterboxTimingLine(result.samples.size(), ChatterboxNanoConstants::sampleRate, result.speechTokenCount,
                                result.prefillSeconds, result.decodeSeconds, result.decodeSteps, result.flowSeconds,
                                result.vocoderSeconds);
}

// Reads only the text and the seed of the request.
TtsAudio ChatterboxNanoManager::generate(const TtsRequest& request) {
    return synthesize(request.text, ChatterboxNanoConstants::temperature, ChatterboxNanoConstants::topK,
                      ChatterboxNanoConstants::topP, ChatterboxNanoConstants::repetitionPenalty, request.seed);
}

}  // namespace nimbrel
