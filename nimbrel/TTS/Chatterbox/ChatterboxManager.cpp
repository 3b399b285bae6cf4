#include "nimbrel/TTS/Chatterbox/ChatterboxManager.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace nimbrel {

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::shared_future<void> pending;
    std::promise<void> done;
    {
        std::lock_guard lock(mutex_);
        if (models_) return;
        if (loading_.valid()) pending = loading_;
        else loading_ = done.get_future().share();
    }
    if (pending.valid()) {
        pending.get();
        return;
    }
    std::shared_ptr<const ChatterboxModels> models;
    try {
        models = std::make_shared<const ChatterboxModels>(ChatterboxModels::load(std::nullopt, progressHandler));
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            loading_ = {};
        }
        done.set_exception(std::current_exception());
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(models);
        loading_ = {};
    }
    done.set_value();
    logger_.info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    if (!loaded()) initialize();
    const std::shared_ptr<const ChatterboxModels> models = loaded();
    if (!models) throw ChatterboxError::processingFailed("models unavailable");

    ChatterboxSynthesizer::Result result = ChatterboxSynthesizer(*models).synthesize(
        text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);

    const auto ms = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); };
    char audioSeconds[32];
    std::snprintf(audioSeconds, sizeof audioSeconds, "%.2f",
                  static_cast<double>(result.samples.size()) / ChatterboxConstants::sampleRate);
    char perToken[32];
    std::snprintf(perToken, sizeof perToken, "%.1f", result.decodeSeconds * 1000.0 / std::max(result.decodeSteps, 1));
    logger_.info(std::string("Synthesized ") + audioSeconds + "s (" + std::to_string(result.tokenCount) +
                 " tokens): prefill " + ms(result.prefillSeconds) + "ms, decode " + perToken + "ms/token, flow " +
                 ms(result.flowSeconds) + "ms, vocoder " + ms(result.vocoderSeconds) + "ms");
    return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

std::shared_ptr<const ChatterboxModels> ChatterboxManager::loaded() const {
    std::lock_guard lock(mutex_);
    return models_;
}

}  // namespace nimbrel
