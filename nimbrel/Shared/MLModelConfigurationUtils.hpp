#pragma once

#include "nimbrel/Repo.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

using orvanta::platform::ml::MLComputeUnits;
using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLModelConfiguration;

struct MLModelConfigurationUtils {
    // The compute units given, low-precision accumulation allowed.
    static MLModelConfiguration defaultConfiguration(MLComputeUnits computeUnits);
    // <application support>/Nimbrel/Models, then the repository's folder name
    // when one is given. Application support is the XDG data folder. Nothing
    // is created.
    static std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);
};

// Runs one prediction; errors pass through unchanged. Blocking: call it from
// a worker thread.
orvanta::platform::ml::MLDictionaryFeatureProvider compatPrediction(const MLModel& model,
                                                                    const orvanta::platform::ml::MLFeatureProvider& input,
                                                                    const orvanta::platform::ml::MLPredictionOptions& options = {});

}  // namespace nimbrel
