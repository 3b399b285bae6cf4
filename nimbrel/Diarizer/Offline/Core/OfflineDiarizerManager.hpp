#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "nimbrel/Diarizer/Core/DiarizationResult.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "nimbrel/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"

namespace nimbrel {

// Diarises whole recordings offline. `prepare` runs segmentation and
// embedding extraction side by side on two worker threads linked by a chunk
// stream; `cluster` turns what they found into speakers and timed segments.
// The model set is guarded by a lock, so loading may overlap a run (the run
// keeps the set it started with).
class OfflineDiarizerManager {
public:
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    // (windows delivered so far, windows of the recording); called on the
    // segmentation worker's thread, once per window, in order.
    using ProgressCallback = std::function<void(std::int64_t delivered, std::int64_t total)>;
    // Loads the model set from a models folder (the default: fetch what is
    // missing from the model hub, then load).
    using ModelLoader = std::function<OfflineDiarizerModels(const std::filesystem::path& directory,
                                                            const std::optional<MLModelConfiguration>& configuration,
                                                            std::stop_token stop)>;

    // The configuration is validated before each run, not here.
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);
    OfflineDiarizerManager(OfflineDiarizerConfig config, ModelLoader loader);

    const OfflineDiarizerConfig& config() const noexcept { return config_; }
    // The installed set (copies share the loaded models).
    std::optional<OfflineDiarizerModels> models() const;

    // Loads, installs and warms the model set, unless one is installed and
    // no reload is forced. A failed load is retried once after removing the
    // cached repository; the retry's error is thrown.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false, std::stop_token stop = {});
    void initialize(OfflineDiarizerModels models);

    // prepare + cluster. Samples are at the configured rate.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                              std::stop_token stop = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {}, std::stop_token stop = {});
    // Decodes the file to a temporary sample file at the configured rate,
    // removed again before the call returns or throws.
    DiarizationResult process(const std::filesystem::path& audioFile, const ProgressCallback& progressCallback = {},
                              std::stop_token stop = {});

    // Validates the configuration, loads models on demand, then segments and
    // extracts embeddings concurrently. The first worker error is thrown
    // after the other worker has stopped; CancellationError when `stop` is
    // requested.
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                                std::stop_token stop = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {}, std::stop_token stop = {});

    // Links the local speakers of all windows into global speakers and
    // builds the timed segments. Throws OfflineDiarizationError
    // modelNotLoaded without models, noSpeechDetected without embeddings,
    // processingFailed when no embedding is finite. An embedding with a NaN
    // or infinite value gets no speaker. A failed debug export is logged and
    // the result still returned.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

private:
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmSegmentationModel(const OfflineDiarizerModels& models) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    void purgeDiarizerRepo(const std::filesystem::path& directory, const char* failureMessage) const;

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    ModelLoader loader_;
    mutable std::mutex modelsLock_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace nimbrel
