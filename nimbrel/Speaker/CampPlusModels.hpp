#pragma once

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <string>

namespace nimbrel {

// The two speaker-embedding stages: waveform to features, features to a
// 192-dimensional embedding.
struct CampPlusModels {
    orvanta::platform::ml::MLModel preprocessor;
    orvanta::platform::ml::MLModel model;

    // The repository folder (the hub's folder under the models root), fetched when the compiled
    // models are not both there (or always, with `force`). Blocking.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {});
    // Each stage from "<name>.mlmodelc", else from "<name>.mlpackage" compiled
    // first; ASRError processingFailed when neither is there.
    static CampPlusModels load(const std::filesystem::path& from);
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {});
    static bool modelsExist(const std::filesystem::path& at);

    // The per-user models folder only: never a shared temporary folder, where
    // another user could plant models that would then be run.
    static std::filesystem::path modelsRootDirectory();
    static orvanta::platform::ml::MLModel loadModel(const std::string& named, const std::filesystem::path& from,
                                                    const orvanta::platform::ml::MLModelConfiguration& configuration);
};

}  // namespace nimbrel
