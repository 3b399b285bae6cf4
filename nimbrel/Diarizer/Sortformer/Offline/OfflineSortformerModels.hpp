#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// The loaded offline Sortformer model with the two input arrays every window
// reuses. Copies share the model but get input arrays of their own, so two
// diarisers handed the same bundle never write into each other's inputs.
class OfflineSortformerModels {
public:
    // Makes the memory optimizer and the two input arrays (mel first); an
    // allocation failure propagates (DiarizerError), a geometry out of range
    // is SortformerError configurationError.
    OfflineSortformerModels(OfflineSortformerConfig config, orvanta::platform::ml::MLModel main,
                            double compilationDuration);
    OfflineSortformerModels(const OfflineSortformerModels& other);
    OfflineSortformerModels& operator=(const OfflineSortformerModels& other);
    OfflineSortformerModels(OfflineSortformerModels&&) noexcept = default;
    OfflineSortformerModels& operator=(OfflineSortformerModels&&) noexcept = default;
    ~OfflineSortformerModels() = default;

    // A compiled model folder ("….mlmodelc") loads as it is; anything else is
    // compiled first. Blocking.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        orvanta::platform::ml::MLComputeUnits computeUnits);
    // Fetches the precision's bundle into `cacheDirectory` (default: the
    // per-user models folder) and loads it, with the hub's recovery. Blocking.
    static OfflineSortformerModels loadFromHub(const OfflineSortformerConfig& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               orvanta::platform::ml::MLComputeUnits computeUnits,
                                               const DownloadProgressHandler& progressHandler = {});

    // One window: `melTimeMajor` holds melFeatures values per frame, at least
    // min(validMelFrames, windowMelFrames) frames. Returns the flattened
    // "speaker_preds". Calls on one bundle are serialised.
    std::vector<float> run(std::span<const float> melTimeMajor, std::int64_t validMelFrames);

    const orvanta::platform::ml::MLModel& mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    const OfflineSortformerConfig& config() const noexcept { return config_; }
    const orvanta::platform::ml::MLMultiArray& melArray() const noexcept { return melArray_; }
    const orvanta::platform::ml::MLMultiArray& melLengthArray() const noexcept { return melLengthArray_; }

private:
    void makeArrays();

    orvanta::platform::ml::MLModel mainModel_;
    double compilationDuration_ = 0;
    OfflineSortformerConfig config_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    orvanta::platform::ml::MLMultiArray melArray_{std::vector<std::int64_t>{0}, orvanta::platform::ml::MLMultiArrayDataType::float32};
    orvanta::platform::ml::MLMultiArray melLengthArray_{std::vector<std::int64_t>{0}, orvanta::platform::ml::MLMultiArrayDataType::int32};
    std::unique_ptr<std::mutex> runLock_;
};

}  // namespace nimbrel
