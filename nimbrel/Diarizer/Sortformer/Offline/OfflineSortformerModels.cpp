/*
 * Turns a model on disk or on the model hub into a ready bundle and runs it one window at a time.
 * Both loading routes check the configuration before any costly work, time themselves and end in
 * the constructor, which allocates the input arrays. A run transposes a window of mel features
 * into those arrays, predicts, and copies the output into a vector the caller owns. Since each run
 * reuses the same arrays, a lock held by the bundle spans the whole run.
 */
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// Built on first use, so it does not depend on the initialisation order of other statics.
const AppLogger& logger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A steady clock, so a change of the system time during a long load cannot skew the duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The arrays take their shape from config_, so they are made in the body, once the members are
// initialised.
OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config, ml::MLModel main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), config_(config) {
    makeArrays();
}

// Repeats the allocation instead of copying the arrays: the lock is per bundle and could not
// protect arrays shared between two of them.
OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerModels& other)
    : mainModel_(other.mainModel_), compilationDuration_(other.compilationDuration_), config_(other.config_) {
    makeArrays();
}

// The temporary is complete before anything here changes, so a failed allocation leaves the target
// as it was. Assigning from a temporary picks the move assignment, so this does not call itself.
OfflineSortformerModels& OfflineSortformerModels::operator=(const OfflineSortformerModels& other) {
    if (this != &other) *this = OfflineSortformerModels(other);
    return *this;
}

// Validation comes first because the shapes below are computed from the configuration. The mutex
// sits behind a pointer to keep the bundle movable; a moved-from bundle has no mutex and must not
// be run.
void OfflineSortformerModels::makeArrays() {
    config_.validate();
    memoryOptimizer_ = std::make_unique<ANEMemoryOptimizer>();
    melArray_ = memoryOptimizer_->createAlignedArray({1, config_.melFeatures, config_.windowMelFrames()},
                                                     ml::MLMultiArrayDataType::float32);
    melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, ml::MLMultiArrayDataType::int32);
    runLock_ = std::make_unique<std::mutex>();
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config, const fs::path& modelPath,
                                                      ml::MLComputeUnits computeUnits) {
    // Refuses a bad configuration before the slow compile and load; makeArrays checks again for
    // bundles constructed directly.
    config.validate();
    const auto start = std::chrono::steady_clock::now();
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::optional<ml::MLModel> model;
    // Only the extension decides, not the contents of the path.
    if (modelPath.extension() == ".mlmodelc") {
        model.emplace(ml::MLModel::load(modelPath, configuration));
    } else {
        const fs::path compiled = ModelPackageCompiler::compile(modelPath);
        // The compiled copy is private to this load and not needed once loaded.
        const auto removeCopy = [&] {
            // The error code overload keeps a failed removal from throwing, which would otherwise
            // replace the load error being passed on. The whole parent folder goes, so it must
            // hold nothing but the compiled copy.
            std::error_code ignored;
            fs::remove_all(compiled.parent_path(), ignored);
        };
        try {
            model.emplace(ml::MLModel::load(compiled, configuration));
        } catch (...) {
            removeCopy();
            throw;
        }
        removeCopy();
    }
    // Covers compiling, loading and removing the copy, not compilation alone.
    const double duration = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + seconds(duration) + "s (computeUnits=" +
                  std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(*model), duration);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHub(const OfflineSortformerConfig& config,
                                                             const std::optional<fs::path>& cacheDirectory,
                                                             ml::MLComputeUnits computeUnits,
                                                             const DownloadProgressHandler& progressHandler) {
    config.validate();
    const auto start = std::chrono::steady_clock::now();
    const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // Models found here are run: only a per-user folder, never a relative one.
    if (directory.empty() || !directory.is_absolute())
        throw SortformerError(SortformerError::ModelLoadFailed{"No absolute models folder: " + directory.string()});
    const std::string fileName = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + fileName + "...");
    // The bundle is requested and later looked up under the same file name, so one string has to
    // serve both.
    auto models = ModelHub::loadModels(Repo::sortformer, {fileName}, directory, computeUnits, fileName,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto found = models.find(fileName);
    if (found == models.end())
        throw SortformerError(
            SortformerError::ModelLoadFailed{"Failed to load offline Sortformer model from the model hub"});
    // Includes the time spent in the hub call, so compilationDuration() of such a bundle also
    // counts any download.
    const double duration = secondsSince(start);
    logger().info("Offline Sortformer model loaded from the model hub in " + seconds(duration) + "s");
    return OfflineSortformerModels(config, std::move(found->second), duration);
}

std::vector<float> OfflineSortformerModels::run(std::span<const float> melTimeMajor, std::int64_t validMelFrames) {
    const std::int64_t window = config_.windowMelFrames();
    const std::int64_t bands = config_.melFeatures;
    // A negative count becomes 0 and one beyond the window is cut to it, so the loops below stay
    // inside the array.
    const std::int64_t n = std::clamp<std::int64_t>(validMelFrames, 0, window);
    // Dividing counts whole frames and drops a partial one: with 128 bands, 1000 values make 7
    // frames, so a request for 8 is refused.
    if (static_cast<std::int64_t>(melTimeMajor.size()) / bands < n)
        throw SortformerError(SortformerError::InsufficientChunkLength{
            std::to_string(melTimeMajor.size()) + " mel values for " + std::to_string(n) + " frames of " +
            std::to_string(bands)});

    // Taken before the first write to the shared arrays and held until the output is copied.
    std::lock_guard guard(*runLock_);
    // Band-major, through the array's own strides (an aligned array may pad rows).
    float* mel = melArray_.data<float>();
    const std::int64_t bandStride = melArray_.strides()[1];
    const std::int64_t frameStride = melArray_.strides()[2];
    for (std::int64_t j = 0; j < bands; ++j) {
        float* row = mel + j * bandStride;
        const float* from = melTimeMajor.data() + j;
        // Transposes from frame-major to band-major: with 128 bands, band 3 of frame 2 is read
        // from index 2 * 128 + 3 = 259.
        for (std::int64_t i = 0; i < n; ++i) row[i * frameStride] = from[i * bands];
        // The array still holds the previous window, so the frames after n must be cleared or old
        // audio would reach the model.
        for (std::int64_t i = n; i < window; ++i) row[i * frameStride] = 0.0f;
    }
    melLengthArray_.data<std::int32_t>()[0] = static_cast<std::int32_t>(n);

    ml::MLDictionaryFeatureProvider input;
    input.set("mel", ml::MLFeatureValue(melArray_));
    input.set("mel_length", ml::MLFeatureValue(melLengthArray_));
    const auto output = mainModel_.prediction(input);
    const auto value = output.featureValue("speaker_preds");
    const auto preds = value ? value->multiArrayValue() : std::nullopt;
    // The data is read as float32 below, so another element type is refused like a missing output.
    if (!preds || preds->dataType() != ml::MLMultiArrayDataType::float32)
        throw SortformerError(SortformerError::InferenceFailed{"Missing speaker_preds"});
    std::vector<float> values(static_cast<std::size_t>(preds->count()));
    // Both branches give the same dense order; the second looks up each element's offset because
    // the strides may leave gaps between rows.
    if (preds->isContiguous()) {
        std::copy_n(preds->data<float>(), values.size(), values.begin());
    } else {
        const float* base = preds->data<float>();
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = base[preds->offsetOfLinearIndex(static_cast<std::int64_t>(k))];
    }
    return values;
}

}  // namespace nimbrel
