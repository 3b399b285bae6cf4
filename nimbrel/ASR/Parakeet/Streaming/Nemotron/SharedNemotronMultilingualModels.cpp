/*
 * Builds the shared set of models and refuses combinations that could not decode. The constructor
 * first moves its arguments into the const members, then runs the checks on those members, so a
 * throw means no object comes into being. The decode-path check is a static function of plain
 * flags, so it can be applied without a set object. The window lookup serves its error message and
 * reads the model's declared input shape.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <utility>

namespace nimbrel {

// encoderIsStateful reads the member encoder, not the moved-from parameter. This depends on
// encoder being declared before it in the header, because members are initialised in declaration
// order.
SharedNemotronMultilingualModels::SharedNemotronMultilingualModels(
    MLModel encoder_, std::optional<MLModel> decoder_, std::optional<MLModel> joint_, std::optional<MLModel> decoderJoint_,
    std::optional<MLModel> decoderJointArgmax_, std::optional<MLModel> decoderJointNoEncProj_,
    std::optional<MLModel> jointNoEncProjBatched_, NemotronMultilingualStreamingConfig config_,
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_, MLModelConfiguration mlConfiguration_)
    : encoder(std::move(encoder_)),
      decoder(std::move(decoder_)),
      joint(std::move(joint_)),
      decoderJoint(std::move(decoderJoint_)),
      decoderJointArgmax(std::move(decoderJointArgmax_)),
      decoderJointNoEncProj(std::move(decoderJointNoEncProj_)),
      jointNoEncProjBatched(std::move(jointNoEncProjBatched_)),
      encoderIsStateful(!encoder.modelDescription().stateDescriptionsByName.empty()),
      config(std::move(config_)),
      tokenizer(std::move(tokenizer_)),
      mlConfiguration(std::move(mlConfiguration_)) {
    const int fused = int(decoderJoint.has_value()) + int(decoderJointArgmax.has_value()) + int(decoderJointNoEncProj.has_value());
    // The decode paths pick the first fused graph they find; a second one
    // would never run and only hide which graph decodes.
    if (fused > 1) throw ASRError::processingFailed("A shared model set holds at most one fused decoder_joint graph");
    // The count is 0 or 1 by now, so fused == 1 means that a fused graph is present.
    checkDecodePaths("shared model set", decoder.has_value(), joint.has_value(), fused == 1, jointNoEncProjBatched);
    if (!tokenizer) throw ASRError::processingFailed("A shared model set needs a tokenizer");
}

void SharedNemotronMultilingualModels::checkDecodePaths(const std::string& where, bool decoder, bool joint, bool fused,
                                                         const std::optional<MLModel>& jointNoEncProjBatched) {
    if (!fused && !(decoder && joint)) {
        throw ASRError::processingFailed("No decode path in " + where + ": provide a fused decoder_joint (B1/B3) " +
                                         "or both bare decoder.mlmodelc + joint.mlmodelc.");
    }
    // Applies even when a fused graph is present, since a fused graph does not replace the bare
    // pair that the batched joint needs.
    if (jointNoEncProjBatched && !(decoder && joint)) {
        // The window the batched joint was exported with, not a fixed 4.
        const std::int64_t k = batchedJointWindow(*jointNoEncProjBatched).value_or(defaultBatchedJointWindow);
        throw ASRError::processingFailed("Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=" +
                                         std::to_string(k) + " needs both. Either add them or remove the smart-spec asset.");
    }
}

// A declared shape of {1, 4, 640} gives 4. A missing input, an input that is not a multi-array,
// fewer than two dimensions or a second dimension of 0 gives nothing, and checkDecodePaths then
// falls back to defaultBatchedJointWindow.
std::optional<std::int64_t> SharedNemotronMultilingualModels::batchedJointWindow(const MLModel& jointNoEncProjBatched) {
    const auto& inputs = jointNoEncProjBatched.modelDescription().inputDescriptionsByName;
    const auto proj = inputs.find("encoder_proj");
    if (proj == inputs.end() || !proj->second.multiArrayConstraint) return std::nullopt;
    const auto& shape = proj->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

}  // namespace nimbrel
