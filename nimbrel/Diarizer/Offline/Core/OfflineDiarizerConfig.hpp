#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nimbrel {

// Every setting of the offline diarisation pipeline. A plain value: each
// stage reads the settings that concern it; `validate()` runs before each
// preparation and nothing is enforced on assignment.
struct OfflineDiarizerConfig {
    // Reuse the cached embedding of the same local speaker when the cosine
    // similarity of the new and cached masks is at least `threshold`.
    struct MaskSimilarity {
        float threshold = 0;
        bool operator==(const MaskSimilarity&) const = default;
    };
    // Every embedding is computed by the model.
    struct NoSkip {
        bool operator==(const NoSkip&) const = default;
    };
    using EmbeddingSkipStrategy = std::variant<MaskSimilarity, NoSkip>;

    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        // Hop between window starts, as a fraction of the window.
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        // Never above the onset threshold.
        float speechOffsetThreshold = 0.5f;

        static const Segmentation& community();
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        // 1 to 32: the PLDA projection takes at most 32 at once.
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = NoSkip{};

        static const Embedding& community();
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        // Distance threshold of the agglomerative warm start, in (0, 2].
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        bool constrainedAssignment = true;

        static const Clustering& community();
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static const VBx& community();
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static const PostProcessing& community();
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static const ZeroVoteReembed& disabled();
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        // When present, the clustering stage writes the embedding export here.
        std::optional<std::string> embeddingsPath;

        static const Export& none();
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export export_;  // `export` is reserved in C++
    bool exposeChunkEmbeddings = false;

    // The named settings, `exposeChunkEmbeddings` false.
    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export exportSettings,
                          bool exposeChunkEmbeddings);
    // Flat form: no speaker-count bounds, constrained assignment on, the
    // zero-vote pass disabled and no chunk embeddings handed back.
    explicit OfflineDiarizerConfig(double clusteringThreshold, double Fa = 0.07, double Fb = 0.8,
                                   double windowDuration = 10.0, std::int64_t sampleRate = 16000,
                                   double segmentationStepRatio = 0.2, std::int64_t embeddingBatchSize = 32,
                                   bool embeddingExcludeOverlap = true,
                                   EmbeddingSkipStrategy embeddingSkipStrategy = NoSkip{},
                                   double minSegmentDuration = 1.0, double minGapDuration = 0.1,
                                   bool exclusiveSegments = true, float speechOnsetThreshold = 0.5f,
                                   float speechOffsetThreshold = 0.5f, double segmentationMinDurationOn = 0.0,
                                   double segmentationMinDurationOff = 0.0, std::int64_t maxVBxIterations = 20,
                                   double convergenceTolerance = 0.0001,
                                   std::optional<std::string> embeddingExportPath = std::nullopt);

    static const OfflineDiarizerConfig& defaultConfig();

    // Flat aliases of nested fields.
    double& clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double& Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double& Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    std::int64_t sampleRate() const { return segmentation.sampleRate; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    const EmbeddingSkipStrategy& embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    std::optional<std::string>& embeddingExportPath() { return export_.embeddingsPath; }
    const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }

    // windowDurationSeconds × sampleRate, truncated toward zero. Throws
    // `OfflineDiarizationError` (invalid configuration) when the product is
    // not a finite 64-bit count.
    std::int64_t samplesPerWindow() const;
    // stepRatio × samplesPerWindow, truncated toward zero, at least 1; throws
    // like `samplesPerWindow()`.
    std::int64_t samplesPerStep() const;

    // Copies with only the speaker-count fields changed.
    OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
    OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    // Throws `OfflineDiarizationError` at the first broken rule.
    void validate() const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace nimbrel
