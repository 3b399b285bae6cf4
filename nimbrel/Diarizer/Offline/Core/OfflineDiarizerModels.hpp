#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// The offline diarisation model set: the four models of the pipeline and the
// PLDA psi vector. Copies share the loaded models.
struct OfflineDiarizerModels {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;

    MLModel segmentationModel;
    MLModel fbankModel;
    MLModel embeddingModel;
    MLModel pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds, the whole load

    // The package's models folder; creates nothing.
    static std::filesystem::path defaultModelsDirectory();

    // Fetches the offline variant of the diarizer repository into the models
    // folder (the default one when none is given) when needed, loads the four
    // models and reads the psi vector. Only the configuration's compute units
    // are used (all units without one); the filter bank always runs on the
    // CPU. Hub and load errors pass through; OfflineDiarizationError for a
    // model missing from what the hub loaded and for the parameters file.
    // Blocking.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                      const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                                      const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Reads "plda-parameters.json" from the directory or from one of the
    // repository folders inside it (regular files only). The file is outside
    // input: its size is checked before it is read, and anything but a
    // well-formed psi tensor of finite values is refused with
    // OfflineDiarizationError.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);

    // The largest parameters file read.
    static constexpr std::uintmax_t maxParametersFileBytes = 16u << 20;
};

}  // namespace nimbrel
