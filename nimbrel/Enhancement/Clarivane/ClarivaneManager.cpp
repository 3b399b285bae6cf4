/*
 * Opens a Clarivane model and runs whole signals through it. Every constructor either fills model_
 * or throws, and the process overloads lead to the one taking two spans, which makes a stream,
 * enhances and flushes it. All clip state lives in that stream, so a failed or cancelled call
 * leaves nothing behind for the next.
 */
#include "nimbrel/Enhancement/Clarivane/ClarivaneManager.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <chrono>
#include <cstdio>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

ClarivaneManager::ClarivaneManager(ClarivaneConfig config, const DownloadProgressHandler& progressHandler) : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const auto file = ModelNames::Clarivane::modelFile(config_.variant, config_.chunk);
    // The key goes to the hub next to the file name, while the result is looked up by file name.
    const auto key = ModelNames::Clarivane::variantKey(config_.variant, config_.chunk);
    // The data folder always resolves on Linux (XDG, then the home folder).
    const auto modelsDirectory = MLModelConfigurationUtils::defaultModelsDirectory();
    auto models = ModelHub::loadModels(Repo::clarivane, {file}, modelsDirectory, config_.computeUnits, key,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto found = models.find(file);
    if (found == models.end())
        throw ClarivaneError(ClarivaneError::ModelLoadingFailed{file + " missing after download"});
    // Moves the model out of the local map, which is not used afterwards.
    model_.emplace(std::move(found->second));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info("Clarivane " + std::string(toRaw(config_.variant)) + "/" + std::string(toRaw(config_.chunk)) +
                 " loaded in " + seconds + "s");
}

ClarivaneManager::ClarivaneManager(ClarivaneConfig config, const std::filesystem::path& modelDirectory) : config_(config) {
    const auto url = modelDirectory / ModelNames::Clarivane::modelFile(config_.variant, config_.chunk);
    // Any standard exception from loading becomes ModelLoadingFailed with the full path in its
    // message, so callers handle a single error type.
    try {
        ml::MLModelConfiguration configuration;
        configuration.computeUnits = config_.computeUnits;
        model_.emplace(ml::MLModel::load(url, configuration));
    } catch (const std::exception& error) {
        throw ClarivaneError(ClarivaneError::ModelLoadingFailed{url.string() + ": " + error.what()});
    }
}

ClarivaneManager::ClarivaneManager(ClarivaneConfig config, ml::MLModel model) : config_(config), model_(std::move(model)) {}

std::unique_ptr<ClarivaneStream> ClarivaneManager::makeStream() const {
    if (!model_) throw ClarivaneError(ClarivaneError::NotInitialized{});
    // The stream's constructor compares the model with the configured block length, so a model of
    // the wrong chunk size fails here rather than when it is loaded.
    return std::make_unique<ClarivaneStream>(*model_, samplesPerCall(config_.chunk));
}

std::vector<float> ClarivaneManager::process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop) {
    auto stream = makeStream();
    auto out = stream->enhance(mic, reference, stop);
    // enhance holds back the delayed samples and any incomplete block; without the flush the
    // result would be shorter than the input.
    auto tail = stream->flush(stop);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<float> ClarivaneManager::process(std::span<const float> mic, std::stop_token stop) {
    // Named so that it outlives the call, since the span passed on does not own its samples.
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, stop);
}

std::vector<float> ClarivaneManager::process(const std::filesystem::path& micURL,
                                             const std::optional<std::filesystem::path>& referenceURL, std::stop_token stop) {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    auto reference = referenceURL ? audioConverter_.resampleAudioFile(*referenceURL) : std::vector<float>{};
    // The two-span process refuses unequal lengths, so the reference is fitted here. With 1000
    // microphone samples, a reference of 700 gains 300 zeros, one of 1200 loses its last 200 and
    // an absent one becomes 1000 zeros.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, stop);
}

}  // namespace nimbrel
