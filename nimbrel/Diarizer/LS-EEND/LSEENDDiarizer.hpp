#pragma once

#include "nimbrel/Diarizer/Diarizer.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace nimbrel {

// The streaming diariser over an LS-EEND model: audio at any rate goes
// through the feature front end, the model gives per-frame probabilities
// for its speaker slots, and every valid frame goes to the timeline as a
// final prediction. The model's recurrent state carries speaker identity,
// which enrolment uses. No lock: one caller at a time. A loaded model may
// be shared by several diarisers.
class LSEENDDiarizer : public Diarizer {
public:
    // No model yet; an absent configuration is one speaker at 0.1 s frames.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // With a model; the configuration's speaker count and frame duration are
    // taken from the model's metadata. Front-end errors pass through.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Loads the model for the variant and step (per-user cache, processor only).
    static std::unique_ptr<LSEENDDiarizer> fromHub(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // A new front end and a new timeline for the model; nothing changes when
    // the front end cannot be made.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = {});

    bool isAvailable() const override { return isAvailable_; }
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio, std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named, bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    const std::shared_ptr<LSEENDModel>& model() const noexcept { return model_; }
    LSEENDFeatureProvider* session() const noexcept { return session_.get(); }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
    // Output frames of the chunks run in recording mode since the last reset.
    std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }
    bool finalized() const noexcept { return finalized_; }

private:
    void beginRecording(std::optional<bool> keepingEnrolledSpeakers);
    std::optional<DiarizerTimelineUpdate> flush(bool recording, const ProgressCallback& progress);
    void flushWithCompletion(bool recording, bool finalize, const ProgressCallback& progress);
    void applyModel(std::shared_ptr<LSEENDModel> model, std::unique_ptr<LSEENDFeatureProvider> session);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    bool isAvailable_ = false;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace nimbrel
