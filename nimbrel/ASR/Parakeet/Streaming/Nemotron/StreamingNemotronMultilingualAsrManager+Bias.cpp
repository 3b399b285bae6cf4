#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"

#include <exception>
#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

bool biasPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<NemotronBiasTerm> terms) {
    Lock lock(mutex_);
    // From inside a decode (the partial callback) the bias and graphs would change under it.
    requireIdle();
    vocabularyTerms = std::move(terms);
    rebuildVocabularyBias();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    if (vocabularyTerms.empty() || !tokenizer) {
        vocabularyBias.reset();
        return;
    }
    // B2 returns a token id and no logits: without another step graph there is nothing to bias.
    if (!decoderJointNoEncProj && decoderJointArgmax && !decoderJoint && !(decoder && joint)) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint) {
            vocabularyBias.reset();
            logger.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) asset is "
                "loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }

    std::int64_t oversized = 0;
    for (const NemotronBiasTerm& term : vocabularyTerms) {
        if (term.weight && *term.weight > NemotronVocabularyBias::largestWeightBoost) ++oversized;
    }
    if (oversized > 0) {
        logger.warning("Custom vocabulary: " + std::to_string(oversized) +
                       " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC rescoring value, not a "
                       "per-token logit bonus)");
    }

    // Only ids the joint scores; walking the map keeps a huge vocab_size cheap.
    std::unordered_map<int, std::string> pieces;
    for (const auto& [id, piece] : tokenizer->base().vocabulary()) {
        if (id >= 0 && id < config_.vocabSize) pieces.emplace(id, piece);
    }
    try {
        vocabularyBias = NemotronVocabularyBias::make(vocabularyTerms, pieces, NemotronVocabularyBias::defaultBoost);
    } catch (const std::exception& error) {
        vocabularyBias.reset();
        logger.error(std::string("Vocabulary bias could not be built: ") + error.what());
        return;
    }
    if (!vocabularyBias) {
        logger.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj && decoderJointArgmax) {
        logger.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax (decoder_joint_argmax) asset so "
            "emissions can be biased");
    }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint || !modelDirectory) return;
    const fs::path directory = *modelDirectory;
    // The caller reports a folder without the graph.
    if (!biasPathExists(directory / "decoder_joint.mlmodelc") && !biasPathExists(directory / "decoder_joint.mlpackage")) return;
    try {
        const fs::path bundle =
            NemotronMultilingualModelBundle::locateModelBundle(directory, "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger);
        std::optional<MLModel> model = ml::MLModel::load(bundle, mlConfiguration_);
        // Made before the graph is kept, so a failure leaves neither behind.
        std::optional<MLPredictionOptions> options = NemotronMultilingualModelBundle::makePredictionOptions(model);
        decoderJoint = std::move(model);
        decoderJointPredictionOptions = std::move(options);
        logger.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so biased decoding uses B1");
    } catch (const std::exception& error) {
        logger.warning("Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": " + error.what());
    }
}

}  // namespace nimbrel
