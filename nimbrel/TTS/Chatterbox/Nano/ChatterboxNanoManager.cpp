#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

namespace nimbrel {

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)) {}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::shared_future<std::shared_ptr<const ChatterboxNanoModels>> pending;
    std::promise<std::shared_ptr<const ChatterboxNanoModels>> done;
    {
        std::lock_guard lock(mutex_);
        if (models_) return;
        if (loading_.valid()) pending = loading_;
        else loading_ = done.get_future().share();
    }
    // Another caller's load is running: wait for it rather than load twice.
    if (pending.valid()) {
        pending.get();
        return;
    }
    std::shared_ptr<const ChatterboxNanoModels> loaded;
    try {
        loaded = std::make_shared<const ChatterboxNanoModels>(
            ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler));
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
        models_ = loaded;
        loading_ = {};
    }
    done.set_value(loaded);
    logger_.info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature, int topK,
                                                               float topP, float repetitionPenalty, std::uint64_t seed) {
    std::shared_ptr<const ChatterboxNanoModels> models;
    {
        std::lock_guard lock(mutex_);
        models = models_;
    }
    if (!models) {
        initialize();
        std::lock_guard lock(mutex_);
        models = models_;
    }
    if (!models) throw ChatterboxError::processingFailed("models unavailable");

    const ChatterboxNanoSynthesizer synthesizer(models);
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    logger_.info(timingSummary(result));
    return Audio{std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

std::string ChatterboxNanoManager::timingSummary(const ChatterboxNanoSynthesizer::Result& result) {
    const double seconds = static_cast<double>(result.samples.size()) / ChatterboxNanoConstants::sampleRate;
    const double perToken = result.decodeSeconds * 1000.0 / static_cast<double>(result.decodeSteps >= 2 ? result.decodeSteps : 1);
    const auto wholeMs = [](double s) { return std::to_string(static_cast<long long>(s * 1000.0)); };
    char duration[64];
    char decode[64];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    std::snprintf(decode, sizeof decode, "%.1f", perToken);
    return "Synthesized " + std::string(duration) + "s (" + std::to_string(result.speechTokenCount) + " tokens): prefill " +
           wholeMs(result.prefillSeconds) + "ms, decode " + decode + "ms/token, flow " + wholeMs(result.flowSeconds) +
           "ms, vocoder " + wholeMs(result.vocoderSeconds) + "ms";
}

}  // namespace nimbrel
