#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class ANEMemoryOptimizer;

// The streaming Sortformer model: one combined model that takes a chunk's
// log-mel frames with the speaker cache and FIFO of earlier pre-encoder
// embeddings and returns per-frame speaker probabilities and the chunk's
// embeddings, plus the six input arrays every step reuses.
//
// Copies share the loaded model but each gets input arrays of its own, so
// two diarisers handed the same bundle never write into each other's
// inputs. One instance runs one step at a time.
class SortformerModels {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    // The sizes the model was exported with, from its metadata.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;      // numSpeakers per frame: cache, FIFO, then chunk frames
        std::vector<float> chunkEmbeddings;  // preEncoderDims per frame
        std::int64_t chunkLength = 0;        // valid pre-encoder frames
    };

    // Throws the memory optimizer's DiarizerError when an array cannot be made,
    // and SortformerError::ConfigurationError for sizes no array can have.
    SortformerModels(const SortformerConfig& config, MLModel main, double compilationDuration);
    SortformerModels(const SortformerModels& other);
    SortformerModels& operator=(const SortformerModels& other);
    SortformerModels(SortformerModels&&) noexcept = default;
    SortformerModels& operator=(SortformerModels&&) noexcept = default;
    ~SortformerModels();

    // Compiles the model folder at the path and loads it. Blocking.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<MLComputeUnits> computeUnits = std::nullopt);
    // Fetches the configuration's model file into the models folder (the
    // default one when none is given) and loads it. Blocking.
    static SortformerModels loadFromHub(const SortformerConfig& config,
                                        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                        std::optional<MLComputeUnits> computeUnits = std::nullopt,
                                        DownloadProgressHandler progressHandler = {});

    static MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    // The same rule for a given physical memory size.
    static MLComputeUnits recommendedComputeUnits(const SortformerConfig& config, double physicalMemoryGiB);
    static orvanta::platform::ml::MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One streaming step. Frame counts are clamped to what the arrays and the
    // given values hold. The configuration argument is not used.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config);

    const MLModel& mainModel() const noexcept { return *mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }

    // The input arrays, for inspection.
    const MLMultiArray& chunkArray() const noexcept { return *chunkArray_; }
    const MLMultiArray& chunkLengthArray() const noexcept { return *chunkLengthArray_; }
    const MLMultiArray& fifoArray() const noexcept { return *fifoArray_; }
    const MLMultiArray& fifoLengthArray() const noexcept { return *fifoLengthArray_; }
    const MLMultiArray& spkcacheArray() const noexcept { return *spkcacheArray_; }
    const MLMultiArray& spkcacheLengthArray() const noexcept { return *spkcacheLengthArray_; }

private:
    void makeArrays();

    std::shared_ptr<const MLModel> mainModel_;
    double compilationDuration_ = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::int64_t chunkFrames_ = 0;
    std::int64_t melFeatures_ = 0;
    std::int64_t fifoLen_ = 0;
    std::int64_t spkcacheLen_ = 0;
    std::int64_t preEncoderDims_ = 0;
    // Optional only so the arrays can be made after the sizes are checked.
    std::optional<MLMultiArray> chunkArray_, fifoArray_, spkcacheArray_;
    std::optional<MLMultiArray> chunkLengthArray_, fifoLengthArray_, spkcacheLengthArray_;
};

}  // namespace nimbrel
