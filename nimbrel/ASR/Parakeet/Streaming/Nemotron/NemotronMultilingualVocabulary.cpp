/*
 * Builds the bias for the custom terms and sees to it that the model set can supply the logits it
 * acts on. rebuild() first makes sure of a logits-producing step graph, then reports oversized
 * weights, then hands the terms and the scorable vocabulary pieces to the bias factory. It may add
 * decoder_joint and its prediction options to the caller's model set. Each way out leaves the bias
 * either newly built or empty, so one made for an earlier tokenizer does not linger.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualVocabulary.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <unordered_map>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// The error_code overload does not throw on a file system error; a path that cannot be examined
// counts as absent.
bool vocabularyPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

void NemotronMultilingualVocabulary::rebuild(NemotronMultilingualModelSet& models, const AppLogger& logger) {
    if (terms.empty() || !models.tokenizer) {
        bias.reset();
        return;
    }
    // B2 returns a token id and no logits: without another step graph there is nothing to bias.
    if (!models.decoderJointNoEncProj && models.decoderJointArgmax && !models.decoderJoint && !(models.decoder && models.joint)) {
        // The loader returns no status and logs its own failures, so success is read from
        // decoderJoint being set afterwards.
        loadLogitsStepDecoder(models, logger);
        if (!models.decoderJoint) {
            bias.reset();
            logger.error(
                "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) asset is "
                "loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }

    std::int64_t oversized = 0;
    for (const NemotronBiasTerm& term : terms) {
        // Counted only for the warning below; the terms stay unchanged, and the bias itself swaps
        // in the default boost.
        if (term.weight && *term.weight > NemotronVocabularyBias::largestWeightBoost) ++oversized;
    }
    if (oversized > 0) {
        logger.warning("Custom vocabulary: " + std::to_string(oversized) +
                       " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC rescoring value, not a "
                       "per-token logit bonus)");
    }

    // Only ids the joint scores; walking the map keeps a huge vocab_size cheap.
    std::unordered_map<int, std::string> pieces;
    // Ids from vocabSize upwards are left out. With a vocab_size of 13087, id 13086 is the last
    // one that can be boosted.
    for (const auto& [id, piece] : models.tokenizer->base().vocabulary()) {
        if (id >= 0 && id < models.config.vocabSize) pieces.emplace(id, piece);
    }
    try {
        bias = NemotronVocabularyBias::make(terms, pieces, NemotronVocabularyBias::defaultBoost);
    } catch (const std::exception& error) {
        bias.reset();
        logger.error(std::string("Vocabulary bias could not be built: ") + error.what());
        return;
    }
    // A null bias is no failure: it means that each term was too short or had no positive boost.
    if (!bias) {
        logger.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!models.decoderJointNoEncProj && models.decoderJointArgmax) {
        logger.info(
            "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax (decoder_joint_argmax) asset so "
            "emissions can be biased");
    }
}

void NemotronMultilingualVocabulary::loadLogitsStepDecoder(NemotronMultilingualModelSet& models, const AppLogger& logger) {
    // A graph already in the set is kept, and a set without a folder has nowhere to load one from.
    if (models.decoderJoint || !models.modelDirectory) return;
    const fs::path directory = *models.modelDirectory;
    // The caller reports a folder without the graph.
    if (!vocabularyPathExists(directory / "decoder_joint.mlmodelc") && !vocabularyPathExists(directory / "decoder_joint.mlpackage")) return;
    try {
        const fs::path bundle =
            NemotronMultilingualModelBundle::locateModelBundle(directory, "decoder_joint.mlmodelc", "decoder_joint.mlpackage", logger);
        // Both results stay in locals until the two steps that can throw are done; only then are
        // they moved into the set.
        std::optional<ml::MLModel> model = ml::MLModel::load(bundle, models.mlConfiguration);
        // Made before the graph is kept, so a failure leaves neither behind.
        std::optional<ml::MLPredictionOptions> options = NemotronMultilingualModelBundle::makePredictionOptions(model);
        models.decoderJoint = std::move(model);
        models.decoderJointPredictionOptions = std::move(options);
        logger.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so biased decoding uses B1");
    } catch (const std::exception& error) {
        logger.warning("Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": " + error.what());
    }
}

}  // namespace nimbrel
