#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include "platform/Paths/StandardPaths.hpp"

#include <stdexcept>

namespace nimbrel {

MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits computeUnits) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(const std::optional<std::string>& repoFolderName) {
    auto folder = orvanta::platform::StandardPaths::dataHome() / "Nimbrel" / "Models";
    if (!repoFolderName) return folder;
    const std::filesystem::path name(*repoFolderName);
    if (repoFolderName->empty() || *repoFolderName == "." || *repoFolderName == ".." || name.has_parent_path() || name.is_absolute()) {
        throw std::invalid_argument("defaultModelsDirectory: \"" + *repoFolderName + "\" is not a folder name");
    }
    return folder / name;
}

orvanta::platform::ml::MLDictionaryFeatureProvider compatPrediction(const MLModel& model, const orvanta::platform::ml::MLFeatureProvider& input,
                                                                    const orvanta::platform::ml::MLPredictionOptions& options) {
    return model.prediction(input, options);
}

}  // namespace nimbrel
