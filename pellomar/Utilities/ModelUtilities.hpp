#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

using orvanta::platform::ml::MLComputeUnits;
using orvanta::platform::ml::MLModel;

// An object that loads and unloads one model.
class MLModelLoading {
public:
    virtual ~MLModelLoading() = default;
    virtual void loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode) = 0;
    void loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits) { loadModel(at, computeUnits, false); }
    virtual void unloadModel() = 0;
};

// One prediction (blocking: call it from a worker thread); errors pass unchanged.
orvanta::platform::ml::MLDictionaryFeatureProvider asyncPrediction(const MLModel& model, const orvanta::platform::ml::MLFeatureProvider& input,
                                                                   const orvanta::platform::ml::MLPredictionOptions& options = {});
// The same for a stateful model.
orvanta::platform::ml::MLDictionaryFeatureProvider asyncPrediction(const MLModel& model, const orvanta::platform::ml::MLFeatureProvider& input,
                                                                   orvanta::platform::ml::MLState& state,
                                                                   const orvanta::platform::ml::MLPredictionOptions& options = {});

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown".
std::string_view description(MLComputeUnits units) noexcept;
// "CPU", "GPU", "All", "Neural Engine", else "Unknown".
std::string_view displayName(MLComputeUnits units) noexcept;

struct ModelUtilities {
    // <folder>/<name>.mlmodelc, unless only the package <name>.mlpackage is
    // there: then its model.onnx (where the package's model file would be).
    static std::filesystem::path detectModelURL(const std::filesystem::path& inFolder, const std::string& named);
    // With `recursive`, the first <name>.mlmodelc anywhere below the folder
    // (packages are not looked for); the direct candidate when none is found.
    static std::filesystem::path detectModelURL(const std::filesystem::path& inFolder, const std::string& named, bool recursive);
    // The first compiled model folder directly in the folder, else the first
    // package's model.onnx; none when there is neither or the folder cannot be listed.
    static std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& inFolder);

    // Declared shape of a multi-array input or output (free dimensions are
    // -1); none without a model, for an unknown name or another feature type.
    static std::optional<std::vector<std::int64_t>> getModelInputShape(const MLModel* model, const std::string& named);
    static std::optional<std::vector<std::int64_t>> getModelOutputShape(const MLModel* model, const std::string& named);
    // One dimension of that shape; none also for a position out of range.
    static std::optional<std::int64_t> getModelInputDimension(const MLModel* model, const std::string& named, std::int64_t position);
    static std::optional<std::int64_t> getModelOutputDimension(const MLModel* model, const std::string& named, std::int64_t position);
};

}  // namespace pellomar
