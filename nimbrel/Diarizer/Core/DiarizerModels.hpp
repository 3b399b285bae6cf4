#pragma once

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace nimbrel {

// Reserved name; holds nothing.
struct CoreMLDiarizer final {
    CoreMLDiarizer() = delete;
};

// The chunked diariser's two loaded models. Loading keeps no state between
// calls; the models may be shared between threads.
struct DiarizerModels {
    orvanta::platform::ml::MLModel segmentationModel;
    orvanta::platform::ml::MLModel embeddingModel;
    // Seconds spent obtaining and loading both (downloads included).
    double compilationDuration = 0;

    static const std::set<std::string>& requiredModelNames();

    // Fetches the models into the catalogue's "speaker-diarization-coreml" folder beside
    // `to` (its parent is the models root) when they are missing, and loads
    // them with the hub's purge-and-retry recovery. Without `to`, the
    // per-user default folder. Blocking. Throws the hub's and the model
    // layer's errors, or DiarizerError modelDownloadFailed when a model is
    // missing from an otherwise successful load.
    static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                   const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   const DownloadProgressHandler& progressHandler = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                               const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               const DownloadProgressHandler& progressHandler = {});
    static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                                           const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                           const DownloadProgressHandler& progressHandler = {});
    // Two compiled model folders on disk; the model layer's loading errors
    // pass through (the segmentation model is loaded first).
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel, const std::filesystem::path& localEmbeddingModel,
                               const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration = std::nullopt);

    // <per-user data>/Nimbrel/Models/speaker-diarization-coreml.
    static std::filesystem::path defaultModelsDirectory();
    // All compute units with low-precision accumulation; processor and neural
    // engine only when the environment has "CI" (whatever its value).
    static orvanta::platform::ml::MLModelConfiguration defaultConfiguration();
};

}  // namespace nimbrel
