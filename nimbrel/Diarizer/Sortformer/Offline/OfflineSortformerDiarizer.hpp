#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "nimbrel/Diarizer/DiarizerTimeline.hpp"
#include "nimbrel/Diarizer/DiarizerTypes.hpp"
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Diarises a whole recording with the offline Sortformer model: overlapping
// windows of 30.72 s, each window's speaker slots matched to the recording's,
// overlapping frames averaged, the result one finished timeline. May be shared
// between threads: one lock guards the models and serialises whole runs.
// Calls block; run them from a worker thread.
class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: the config's 4 slots and 80 ms
    // frames, thresholds 0.5, no padding or minimum durations, segments
    // stored. A timeline configuration with another slot count than the
    // model's, or an unusable config geometry, is SortformerError
    // configurationError.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
    OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

    const OfflineSortformerConfig& config() const noexcept { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }

    bool isAvailable() const;
    // Loads outside the lock, then installs (replacing earlier models).
    void initialize(const std::filesystem::path& modelPath, orvanta::platform::ml::MLComputeUnits computeUnits);
    void initializeFromHub(orvanta::platform::ml::MLComputeUnits computeUnits,
                           const DownloadProgressHandler& progressHandler = {});
    void initialize(OfflineSortformerModels models);

    // Mono samples at `sourceSampleRate` (the config's rate when absent).
    // Empty audio gives an empty timeline; SortformerError notInitialized
    // before any models are installed. Nothing is kept between calls.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    std::shared_ptr<DiarizerTimeline> diarize(OfflineSortformerModels& models, std::span<const float> samples);

    AppLogger logger_{"OfflineSortformerDiarizer"};
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace nimbrel
