#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "nimbrel/Diarizer/Offline/Core/SegmentationChunkStream.hpp"
#include "nimbrel/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "nimbrel/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class ANEMemoryOptimizer;

// Turns the speaker activity of every segmentation window into speaker
// embeddings: filter-bank features of the window (FBANK model, in batches),
// one embedding per active local speaker (embedding model, weighted by the
// speaker's frame mask), projected to PLDA features in batches. One
// extraction at a time per extractor (its mask buffers are pooled).
class OfflineEmbeddingExtractor {
public:
    using MLModel = orvanta::platform::ml::MLModel;

    // Reads the models' descriptions. Throws OfflineDiarizationError
    // processingFailed (after an error log) when a model lacks a feature the
    // pipeline needs.
    OfflineEmbeddingExtractor(MLModel fbankModel, MLModel embeddingModel, PLDATransform pldaTransform,
                              OfflineDiarizerConfig config);

    // Consumes chunks as the segmentation delivers them. Results follow the
    // windows' order, local speakers ascending within a window. The stream's
    // error, the models', the source's and CancellationError pass through;
    // nothing is returned on failure.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkStream& segmentationStream,
                                                  std::stop_token stop = {}) const;
    // The same over a finished segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio, const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;

    // The raw embedding (no PLDA) of one stretch, tiled to fill a window and
    // weighted as a whole. Throws processingFailed "embedSpan: empty span
    // [...)" for a span with no samples inside the recording.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;

    const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
    std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const noexcept { return modelBatchLimit_; }

private:
    struct OfflineChunkBatchInfo;
    struct ExtractionRun;

    void performEmbeddingWarmup() const;
    void processFbankBatch(ExtractionRun& run) const;
    void processChunk(ExtractionRun& run, const OfflineChunkBatchInfo& info,
                      const orvanta::platform::ml::MLMultiArray& fbankFeatures) const;
    void projectPldaBatch(ExtractionRun& run) const;
    void logSummary(const ExtractionRun& run) const;

    // Model exchanges (OfflineEmbeddingModelIO.cpp).
    orvanta::platform::ml::MLMultiArray prepareFbankInput(const float* chunkPointer, std::int64_t length) const;
    orvanta::platform::ml::MLMultiArray prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<orvanta::platform::ml::MLMultiArray> runFbankBatch(
        const std::vector<orvanta::platform::ml::MLMultiArray>& audioArrays) const;
    orvanta::platform::ml::MLMultiArray runFbankModel(const orvanta::platform::ml::MLMultiArray& audioArray) const;
    std::vector<float> runEmbeddingModel(const orvanta::platform::ml::MLMultiArray& fbankFeatures,
                                         const orvanta::platform::ml::MLMultiArray& weightsArray) const;

    MLModel fbankModel_;
    MLModel embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_{"OfflineEmbedding"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::string fbankInputName_ = "audio";
    std::string fbankOutputName_ = "fbank_features";
    std::string fbankFeatureName_ = "fbank_features";
    std::string weightInputName_ = "weights";
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 0;
    std::int64_t weightFrameCount_ = 0;
    std::int64_t modelBatchLimit_ = 1;
    std::string embeddingOutputName_ = "embedding";
};

}  // namespace nimbrel
