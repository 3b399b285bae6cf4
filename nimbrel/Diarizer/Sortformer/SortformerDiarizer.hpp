#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Diarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerModels.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

namespace nimbrel {

class StreamResampler;

// Who speaks when in a live stream, with the end-to-end Sortformer model:
// audio becomes log-mel frames as soon as their window is complete, the
// frames are cut into chunks with left and right context, and each chunk runs
// through the model together with the speaker cache and FIFO it remembers.
// Final and tentative probabilities go to the timeline.
//
// One lock guards everything, model inference included: any thread may call,
// calls run one at a time. The timeline's own lock is always taken second.
class SortformerDiarizer final : public Diarizer {
public:
    // The timeline gets the configuration's speaker count; everything else of
    // `timelineConfig` is kept. Throws SortformerError configurationError for
    // a configuration whose sizes are unusable.
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultConfig(),
                                DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());
    ~SortformerDiarizer() override;
    SortformerDiarizer(const SortformerDiarizer&) = delete;
    SortformerDiarizer& operator=(const SortformerDiarizer&) = delete;

    // Load errors pass unchanged. A model exported with other chunk or cache
    // sizes than the configuration's is refused (SortformerError
    // configurationError): it would diarise wrongly. Either way the diariser
    // stays as it was.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<orvanta::platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    // Installs a copy of `models`: the copy has input arrays of its own, so
    // one loaded model may serve several diarisers on several threads.
    void initialize(const SortformerModels& models);

    // Checked before every model call; a requested stop throws
    // orvanta::platform::CancellationError with the unfinished chunks kept.
    void setStopToken(std::stop_token stop);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;
    const SortformerConfig& config() const noexcept { return config_; }
    SortformerStreamingState state() const;

    // Samples at the configured rate.
    void addAudio(std::span<const float> samples);
    // Other rates go through one resampler per stream, its filter state
    // carried from block to block, so the block size does not matter; none
    // means the configured rate.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    // Runs every chunk the buffered frames allow. When a chunk fails, the
    // chunks before it still reach the timeline and the failed one stays
    // buffered for the next call; then the error is thrown.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Flushes the tail of the stream; the last chunks run with whatever right
    // context exists, so every frame of the stream is diarised.
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    // Nothing when the clip is empty, too short, holds no speech, or lands on
    // a slot named otherwise while overwriting is not allowed; the speaker
    // cache, FIFO and timeline are then as they were before the call.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;

    void reset() override;
    void cleanup() override;

private:
    // Where the next chunk lies in featureBuffer_, in mel frames.
    struct ChunkCut {
        std::int64_t from = 0;
        std::int64_t end = 0;
        std::int64_t stop = 0;
    };
    struct ChunkRun {
        std::optional<DiarizerChunkResult> result;
        std::exception_ptr failure;
    };

    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;

    void installLocked(SortformerModels&& models);
    void addConvertedAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    // Appends what the resampler still holds and ends its stream.
    void finishResamplingLocked();
    void validateConfigMatch(const SortformerModels& models) const;
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void appendAudioLocked(std::span<const float> samples);
    void preprocessAudioToFeaturesLocked();
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    // With `flushing`, a last core runs with the right context there is.
    std::optional<ChunkCut> nextChunkLocked(bool flushing) const;
    void consumeChunkLocked(const ChunkCut& cut);
    ChunkRun makeStreamingChunkLocked(bool flushing);
    // Runs the model and the state update for one chunk; the state is as
    // before when it throws.
    StreamingUpdateResult runChunkLocked(std::span<const float> features, std::int64_t frameCount,
                                         std::int64_t leftContext, std::int64_t rightContext);
    std::optional<DiarizerTimelineUpdate> processLocked(bool updateTimeline);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);

    mutable std::mutex lock_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    const SortformerConfig config_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    AppLogger logger_{"SortformerDiarizerPipeline"};
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
    std::stop_token stop_;
    std::unique_ptr<StreamResampler> resampler_;
    std::vector<float> savedFifoPreds_;  // scratch for undoing a failed state update
};

}  // namespace nimbrel
