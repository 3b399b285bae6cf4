#pragma once

#include "nimbrel/Diarizer/Clustering/SpeakerManager.hpp"
#include "nimbrel/Diarizer/Core/DiarizationResult.hpp"
#include "nimbrel/Diarizer/Core/DiarizerConfig.hpp"
#include "nimbrel/Diarizer/Core/DiarizerModels.hpp"
#include "nimbrel/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "nimbrel/Diarizer/Segmentation/AudioValidation.hpp"
#include "nimbrel/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// Diarises whole recordings in fixed chunks: segmentation finds up to three
// local speakers per chunk, each gets a voice print, and the speaker database
// gives it a global id that lasts as long as the manager. No lock: one call
// at a time.
class DiarizerManager {
public:
    using ProgressHandler = std::function<void(double fraction)>;

    // The segmentation window, and the time between its frames.
    static constexpr std::int64_t segmentationWindow = 160000;
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;

    // Throws DiarizerError processingFailed for chunk settings that cannot
    // cover the audio: a chunk under one second, a negative overlap, an
    // overlap as long as the chunk, or a value that is not a finite number.
    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
    DiarizerManager(const DiarizerManager&) = delete;
    DiarizerManager& operator=(const DiarizerManager&) = delete;

    // Stores the models and makes a new extractor over the embedding model.
    void initialize(DiarizerModels models);
    bool isAvailable() const noexcept { return models_.has_value(); }
    // Drops the models; the extractor and the speakers stay.
    void cleanup();

    const DiarizerConfig& config() const noexcept { return config_; }
    const orvanta::platform::ml::MLModel* segmentationModel() const noexcept;
    SegmentationProcessor& segmentationProcessor() noexcept { return segmentationProcessor_; }
    const std::shared_ptr<EmbeddingExtractor>& embeddingExtractor() const noexcept { return embeddingExtractor_; }
    void setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) { embeddingExtractor_ = std::move(extractor); }
    SpeakerManager& speakerManager() noexcept { return speakerManager_; }
    const SpeakerManager& speakerManager() const noexcept { return speakerManager_; }
    void setSpeakerManager(SpeakerManager manager) { speakerManager_ = std::move(manager); }

    // Seeds the database, keeping speakers it already has.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);
    bool validateEmbedding(std::span<const float> embedding) const { return audioValidation_.validateEmbedding(embedding); }
    AudioValidationResult validateAudio(std::span<const float> samples) const { return audioValidation_.validateAudio(samples); }

    // One voice print of the whole input (its first 10 s, repeated when
    // shorter), unsegmented. Throws DiarizerError notInitialized,
    // processingFailed when the segmentation model declares no usable frame
    // count, embeddingExtractionFailed when no print comes back.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Segments of every chunk in chunk order, times offset by `atTime`.
    // The models expect 16 kHz. `progressHandler` runs on the calling thread
    // after each chunk and once more with 1.0 at the end. Throws DiarizerError
    // notInitialized, processingFailed for a sample rate of 0 or less, and
    // the errors of segmentation, extraction and the models; a failed run
    // returns nothing, but speakers earlier chunks added stay.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000, double atTime = 0,
                                                 const ProgressHandler& progressHandler = {});

private:
    struct SlidingWindow {
        double start = 0;
        double duration = frameDuration;
        double step = frameStep;
    };
    struct ChunkTimings {
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };

    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset, const DiarizerModels& models,
                                                std::int64_t chunkSize, std::vector<float>& buffer);
    std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationProcessor::Segments& segments, const SlidingWindow& window,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& activities) const;

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    // Kept for callers; the pipeline's own steps have their own.
    ANEMemoryOptimizer memoryOptimizer_;
    SpeakerManager speakerManager_;
    // Whole seconds, checked at construction.
    std::int64_t chunkSeconds_ = 0;
    std::int64_t overlapSeconds_ = 0;
};

}  // namespace nimbrel
