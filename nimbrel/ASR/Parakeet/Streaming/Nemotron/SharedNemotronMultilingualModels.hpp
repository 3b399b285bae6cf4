#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel {

// The models, metadata and tokenizer of one multilingual model folder, loaded
// once and installed in any number of recognisers
// (StreamingNemotronMultilingualAsrManager::preloadShared / loadFromShared).
// Nothing in it is written after construction; everything a stream changes
// (encoder state, caches, decoder state, step buffers, prediction options
// with their output backings) is made by each recogniser for itself.
struct SharedNemotronMultilingualModels {
    using MLModel = orvanta::platform::ml::MLModel;
    using MLModelConfiguration = orvanta::platform::ml::MLModelConfiguration;

    // Width of the batched joint's window when its "encoder_proj" input does not tell.
    static constexpr std::int64_t defaultBatchedJointWindow = 8;

    // Checks the invariants every set keeps, and throws ASRError
    // processingFailed (nothing built) when one fails: at most one fused graph,
    // a decode path (a fused graph, or the bare decoder and joint), the bare
    // pair beside a batched joint, and a tokenizer. `encoderIsStateful` is
    // read from the encoder's description.
    SharedNemotronMultilingualModels(MLModel encoder, std::optional<MLModel> decoder, std::optional<MLModel> joint,
                                     std::optional<MLModel> decoderJoint, std::optional<MLModel> decoderJointArgmax,
                                     std::optional<MLModel> decoderJointNoEncProj, std::optional<MLModel> jointNoEncProjBatched,
                                     NemotronMultilingualStreamingConfig config,
                                     std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                                     MLModelConfiguration mlConfiguration);

    // The decode-path checks of a model folder `where` (its path, for the message).
    static void checkDecodePaths(const std::string& where, bool decoder, bool joint, bool fused,
                                 const std::optional<MLModel>& jointNoEncProjBatched);
    // The batched joint's window from the second dimension of its
    // "encoder_proj" input; none when that is not declared or below 1.
    static std::optional<std::int64_t> batchedJointWindow(const MLModel& jointNoEncProjBatched);

    const MLModel encoder;
    const std::optional<MLModel> decoder;
    const std::optional<MLModel> joint;
    const std::optional<MLModel> decoderJoint;
    const std::optional<MLModel> decoderJointArgmax;
    const std::optional<MLModel> decoderJointNoEncProj;
    const std::optional<MLModel> jointNoEncProjBatched;
    const bool encoderIsStateful;
    const NemotronMultilingualStreamingConfig config;
    const std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    const MLModelConfiguration mlConfiguration;
};

}  // namespace nimbrel
