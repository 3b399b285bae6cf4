#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel {

struct NemotronMultilingualEncoderCaches;
struct NemotronMultilingualDecoderState;

// What a load installs in a recogniser: the graphs of one model folder, its
// metadata and tokenizer, and one prediction options object per graph.
// Nothing here changes while audio streams; copies share the models.
struct NemotronMultilingualModelSet {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;
    using MLPredictionOptions = orvanta::platform::ml::MLPredictionOptions;

    std::optional<MLModel> encoder;
    std::optional<MLModel> decoder;
    std::optional<MLModel> joint;
    std::optional<MLModel> decoderJoint;
    std::optional<MLModel> decoderJointArgmax;
    std::optional<MLModel> decoderJointNoEncProj;
    std::optional<MLModel> jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    // The folder of the last loadModels(from:); none for a shared set.
    std::optional<std::filesystem::path> modelDirectory;
    MLModelConfiguration mlConfiguration;
    std::optional<MLPredictionOptions> encoderPredictionOptions;
    std::optional<MLPredictionOptions> decoderPredictionOptions;
    std::optional<MLPredictionOptions> jointPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointArgmaxPredictionOptions;
    std::optional<MLPredictionOptions> decoderJointNoEncProjPredictionOptions;
    std::optional<MLPredictionOptions> jointNoEncProjBatchedPredictionOptions;

    // A fused graph, or the bare decoder and joint.
    bool hasDecodeGraphs() const;
    // The seven prediction options, each for its own model.
    void makeAllPredictionOptions();
    // One throw-away prediction of each graph the decode path will use
    // (NemotronMultilingualModelSet+Warmup.cpp); failures are logged only.
    void warmup(const NemotronMultilingualEncoderCaches& caches, const NemotronMultilingualDecoderState& decoderState,
                std::int32_t promptId, const AppLogger& logger) const;

    // directory/compiledName, else the package compiled once and kept beside
    // it; ASRError processingFailed "Neither ... nor ... found in ..." when
    // the folder has neither.
    static MLModel loadShared(const std::filesystem::path& directory, const std::string& compiledName, const std::string& packageName,
                              const MLModelConfiguration& configuration);
    // A metadata value that must fit 32 bits; ASRError processingFailed naming `key` otherwise.
    static std::int32_t metadataInt32(std::int64_t value, const std::string& key);
    // ASRError processingFailed for a mel size the front end cannot use.
    static NemotronMelExtractor makeMelExtractor(const NemotronMultilingualStreamingConfig& config);
    // The model layer's load, the bundle named in its error.
    static MLModel loadModelBundle(const std::filesystem::path& bundle, const MLModelConfiguration& configuration);
};

}  // namespace nimbrel
