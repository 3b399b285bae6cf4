/*
 * Builds model settings and paths, and forwards predictions to the model layer.
 */
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include "platform/Paths/StandardPaths.hpp"


namespace nimbrel {

MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
    // Without a repository the result is the shared parent of the model folders; with one, that
    // repository's folder name is appended. The path is only composed, so callers must not assume
    // that it exists.
    auto folder = orvanta::platform::StandardPaths::dataHome() / "Nimbrel" / "Models";
    if (!repo) return folder;
    return folder / std::string(RepoInfo::folderName(*repo));
}

orvanta::platform::ml::MLDictionaryFeatureProvider compatPrediction(const MLModel& model, const orvanta::platform::ml::MLFeatureProvider& input,
                                                                    const orvanta::platform::ml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace nimbrel
