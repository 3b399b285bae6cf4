#pragma once

#include "nimbrel/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nimbrel {

// One loaded LS-EEND model: its metadata (read from the model file and
// range-checked before anything is allocated) and chunk-at-a-time inference.
// One chunk runs at a time per model, so several diarisers may share one.
class LSEENDModel {
public:
    // Loads the compiled model folder and reads its "config" metadata. Load
    // errors pass through; missing metadata throws LSEENDError
    // initializationFailed; bad JSON throws the JSON reader's error.
    LSEENDModel(const std::filesystem::path& modelURL, orvanta::platform::ml::MLComputeUnits computeUnits);
    virtual ~LSEENDModel() = default;
    LSEENDModel(const LSEENDModel&) = delete;
    LSEENDModel& operator=(const LSEENDModel&) = delete;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    const orvanta::platform::ml::MLModel& model() const noexcept { return model_; }

    // Runs one chunk and advances the input's state. Returns the
    // (chunkSize - warmupFrames) x maxSpeakers probabilities after the warm-up
    // rows, frame-major, or nothing when every row is warm-up. A probability
    // tensor whose innermost stride is not 1 throws LSEENDError
    // inferenceFailed before the model runs; prediction errors pass through.
    // In both cases the state is unchanged.
    virtual std::vector<float> predict(LSEENDInput& input);

    // The model for a variant and step, under `cacheDirectory` (default: the
    // per-user models folder), fetched from the model hub when missing.
    // `progressHandler` is accepted for callers' convenience and not called.
    static std::shared_ptr<LSEENDModel> loadFromHub(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                                    orvanta::platform::ml::MLComputeUnits computeUnits =
                                                        orvanta::platform::ml::MLComputeUnits::cpuOnly,
                                                    const DownloadProgressHandler& progressHandler = {});
    // Where loadFromHub keeps a model: <base>/<repository folder>/<sub-path>/<step>/<file>.
    static std::filesystem::path modelPath(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                           const std::filesystem::path& baseFolder);

private:
    LSEENDMetadata metadata_;
    orvanta::platform::ml::MLModel model_;
    std::mutex lock_;
};

}  // namespace nimbrel
