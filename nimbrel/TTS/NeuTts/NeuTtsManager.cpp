/*
 * Puts a lazily loaded, shared set of models behind the engine's public calls. Each synthesis
 * obtains the models first, loading them if needed, then runs a synthesizer made for that call and
 * logs its timings. The shared holder is the only state that changes between calls.
 */
#include "nimbrel/TTS/NeuTts/NeuTtsManager.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace nimbrel {

namespace {
namespace neutts_manager {

std::string fixed(double value, int decimals) {
    // The precision comes from the argument through the star, so 1.256 with 2 decimals gives
    // "1.26". Text beyond 63 characters would be cut, not overflow the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace neutts_manager
}  // namespace

bool NeuTtsManager::isLoaded() const { return models_.current() != nullptr; }

std::shared_ptr<const NeuTtsModels> NeuTtsManager::loaded(const DownloadProgressHandler& progressHandler) {
    // A first call already loading: wait for its result rather than load twice.
    return models_.get([&] {
        auto models = std::make_shared<const NeuTtsModels>(NeuTtsModels::load(std::nullopt, progressHandler));
        logger_.info("NeuTTS-2E models ready");
        return models;
    });
}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler) { (void)loaded(progressHandler); }

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker, std::string_view emotion,
                                               float temperature, int topK, std::uint64_t seed) {
    // This shared pointer keeps the models alive until the synthesis is over.
    const auto models = loaded({});
    const NeuTtsSynthesizer synthesizer(models);
    NeuTtsSynthesizer::Result result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed);
    // Has to be worked out before the samples are moved into the returned Audio; 48000 samples
    // give 2.00 s.
    const double seconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    // The divisor is at least 1, so zero steps cannot divide by zero; 2.4 s over 300 steps logs
    // 8.0 ms/token.
    logger_.info("Synthesized " + neutts_manager::fixed(seconds, 2) + "s (" + std::to_string(result.codeCount) +
                 " codes): prefill " + std::to_string(static_cast<long long>(result.prefillSeconds * 1000)) +
                 "ms, decode " +
                 neutts_manager::fixed(result.decodeSeconds * 1000 / std::max(result.decodeSteps, 1), 1) +
                 "ms/token, codec " + std::to_string(static_cast<long long>(result.codecSeconds * 1000)) + "ms");
    return Audio{std::move(result.samples), NeuTtsConstants::sampleRate};
}

TtsAudio NeuTtsManager::generate(const TtsRequest& request) {
    // The view borrows the request's string, which is enough because synthesis finishes before
    // this returns.
    return synthesize(request.text, request.voice ? std::string_view(*request.voice) : NeuTtsConstants::defaultSpeaker,
                      NeuTtsConstants::defaultEmotion, NeuTtsConstants::temperature, NeuTtsConstants::topK,
                      request.seed);
}

}  // namespace nimbrel
