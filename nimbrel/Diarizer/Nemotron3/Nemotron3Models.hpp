#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// The model side of the Nemotron 3 diariser: the loaded graph, its two small
// assets, and every input array and output buffer allocated once. Copies
// share the arrays and the prediction options, so one record and all its
// copies serve one chunk at a time; a second concurrent user takes
// withOwnBuffers() of the same loaded model.
struct Nemotron3Models {
    struct Output {
        std::vector<float> predictions;         // packedFrames x numSpeakers
        std::vector<float> highResPredictions;  // packedFrames x upsampleFactor x numSpeakers
        std::vector<float> chunkEmbeddings;     // chunkEncFrames x preEncoderDims
        std::int64_t chunkLength = 0;           // valid encoder frames of the chunk
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    orvanta::platform::ml::MLModel model;
    std::vector<float> silenceEmbedding;
    // 1024 x 512, row-major; split graphs only. Shared: it is 2 MB.
    std::shared_ptr<const std::vector<float>> preEncodeProjection;
    double compilationDuration = 0;
    MLMultiArray chunkArray;
    MLMultiArray chunkLengthArray;
    MLMultiArray spkcacheArray;
    MLMultiArray spkcacheLengthArray;
    MLMultiArray fifoArray;
    MLMultiArray fifoLengthArray;
    std::optional<MLMultiArray> packedArray;
    std::optional<MLMultiArray> attnBiasArray;
    std::optional<MLMultiArray> outputMaskArray;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArray predsBacking;
    MLMultiArray hiresBacking;
    std::optional<MLMultiArray> embsBacking;
    std::shared_ptr<orvanta::platform::ml::MLPredictionOptions> predictionOptions;

    // Builds the record around a loaded model. Refuses (Nemotron3Error
    // invalidState) an unusable configuration before allocating anything.
    Nemotron3Models(const Nemotron3Config& config, orvanta::platform::ml::MLModel model, std::vector<float> silenceEmbedding,
                    std::shared_ptr<const std::vector<float>> preEncodeProjection, double compilationDuration);

    // The same loaded model and assets with arrays and buffers of its own,
    // for a second diariser running at the same time.
    Nemotron3Models withOwnBuffers(const Nemotron3Config& config) const;

    // Finds the model and assets in the repository folder under
    // `cacheDirectory` (default: the per-user models folder), fetches what
    // is missing from the hub, and loads. Blocking.
    static Nemotron3Models loadFromHub(const Nemotron3Config& config,
                                       const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                       orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::all,
                                       const DownloadProgressHandler& progressHandler = {});
    // The model (config.modelFileName, or its .mlpackage) and the assets side by side in `directory`.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::all);

    // One chunk (chunkMelFrames x melFeatures mel values, zero-padded; the
    // first chunkLength frames valid) through the monolithic graph.
    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    // The same through the split graph, the pre-encoder run here.
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    // Every element in row-major order, whatever the strides and element type.
    static std::vector<float> floats(const MLMultiArray& array);

    // The repository folder's name below the cache directory.
    static constexpr const char* repositoryFolderName = "nemotron-3-diarization";

private:
    orvanta::platform::ml::MLDictionaryFeatureProvider predict(const orvanta::platform::ml::MLFeatureProvider& input) const;
    static Nemotron3Models loadCommon(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                      const std::filesystem::path& assetsFolder, orvanta::platform::ml::MLComputeUnits computeUnits);
    static void discardStaleCache(const std::filesystem::path& repositoryFolder);
};

}  // namespace nimbrel
