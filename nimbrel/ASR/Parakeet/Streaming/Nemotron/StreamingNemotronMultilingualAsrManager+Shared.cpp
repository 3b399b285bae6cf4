#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"

#include <system_error>
#include <tuple>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

bool sharedPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(const fs::path& from,
                                                                                         std::optional<MLModelConfiguration> configuration) {
    const AppLogger logger(AppLogger::defaultSubsystem(), "NemotronMultilingualStreaming");
    MLModelConfiguration base;
    if (configuration) {
        base = *configuration;
    } else {
        base.allowLowPrecisionAccumulationOnGPU = true;
        base.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    }
    logger.info("Preloading shared Nemotron multilingual models from " + from.string() + "...");

    const fs::path metadataPath = from / "metadata.json";
    if (!sharedPathExists(metadataPath)) throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() + ".");
    const NemotronMultilingualStreamingConfig config = NemotronMultilingualStreamingConfig::load(metadataPath);
    config.validate();
    // Values every installing recogniser narrows or builds from: refused
    // here, before a single model is loaded.
    NemotronMultilingualModelSet::metadataInt32(config.blankIdx, "blank_idx");
    NemotronMultilingualModelSet::metadataInt32(config.defaultPromptId, "default_prompt_id");
    NemotronMultilingualModelSet::makeMelExtractor(config);
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" + std::to_string(config.vocabSize) +
                ", " + std::to_string(config.numPrompts) + " prompts");

    MLModel encoder = NemotronMultilingualModelSet::loadShared(from, "encoder.mlmodelc", "encoder.mlpackage", base);
    if (!encoder.modelDescription().stateDescriptionsByName.empty()) {
        logger.info("Encoder has MLState — per-stream state will be allocated on consumer init");
    }

    const auto loadOptional = [&](const std::string& stem, const MLModelConfiguration& modelConfiguration) -> std::optional<MLModel> {
        const std::string compiled = stem + ".mlmodelc";
        const std::string package = stem + ".mlpackage";
        const bool compiledPresent = sharedPathExists(from / compiled);
        if (!compiledPresent && !sharedPathExists(from / package)) return std::nullopt;
        MLModel model = NemotronMultilingualModelSet::loadModelBundle(NemotronMultilingualModelBundle::locateModelBundle(from, compiled, package, logger), modelConfiguration);
        logger.info(compiledPresent ? "Loaded shared " + compiled : "Compiled + loaded shared " + package);
        return model;
    };
    const std::optional<MLModel> decoder = loadOptional("decoder", base);
    const std::optional<MLModel> joint = loadOptional("joint", base);
    // One fused graph at most: argmax-fused, then without encoder projection, then plain.
    const std::optional<MLModel> argmax = loadOptional("decoder_joint_argmax", base);
    std::optional<MLModel> noEncProj;
    if (!argmax) noEncProj = loadOptional("decoder_joint_noencproj", base);
    std::optional<MLModel> fused;
    if (!argmax && !noEncProj) fused = loadOptional("decoder_joint", base);
    // Resolved before the files are looked for, so a set variable is always reported.
    const MLModelConfiguration batchedConfiguration =
        NemotronMultilingualModelBundle::computeUnitOverride("NIMBREL_JOINT_BATCHED_CU", base, logger);
    const std::optional<MLModel> batched = loadOptional("joint_noencproj_batched", batchedConfiguration);

    SharedNemotronMultilingualModels::checkDecodePaths(from.string(), decoder.has_value(), joint.has_value(),
                                                       argmax || noEncProj || fused, batched);
    if (!batched && !decoder && !joint) logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    auto tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(from / "tokenizer.json", config.langTagTokenIds);
    logger.info("Shared models preload complete — ready for N consumers");
    return SharedNemotronMultilingualModels(std::move(encoder), decoder, joint, fused, argmax, noEncProj, batched, config,
                                            std::move(tokenizer), base);
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    Lock lock(mutex_);
    // An install from inside a decode (the partial callback) would swap the models under it.
    requireIdle();
    // A set made in code skipped preloadShared's check.
    shared.config.validate();

    const std::int32_t newLastToken = NemotronMultilingualModelSet::metadataInt32(shared.config.blankIdx, "blank_idx");
    const std::int32_t newPromptId = NemotronMultilingualModelSet::metadataInt32(shared.config.defaultPromptId, "default_prompt_id");
    NemotronMelExtractor newMel = NemotronMultilingualModelSet::makeMelExtractor(shared.config);
    NemotronMelExtractor newPrefetchMel = NemotronMultilingualModelSet::makeMelExtractor(shared.config);

    // Installed as a whole: what follows can still fail (the streaming state
    // of the set's geometry), and then the recogniser keeps its previous set.
    replaceLoadedSet([&] {
        models_.mlConfiguration = shared.mlConfiguration;
        models_.config = shared.config;
        decoderState_.lastToken = newLastToken;
        language_.promptId = newPromptId;
        frontEnd_.melExtractor = std::move(newMel);
        frontEnd_.prefetchMelExtractor = std::move(newPrefetchMel);
        models_.encoder = shared.encoder;
        models_.decoder = shared.decoder;
        models_.joint = shared.joint;
        models_.decoderJoint = shared.decoderJoint;
        models_.decoderJointArgmax = shared.decoderJointArgmax;
        models_.decoderJointNoEncProj = shared.decoderJointNoEncProj;
        models_.jointNoEncProjBatched = shared.jointNoEncProjBatched;
        models_.tokenizer = shared.tokenizer;
        // This set's window, never an earlier set's.
        models_.jointNoEncProjBatchedK = models_.jointNoEncProjBatched ? SharedNemotronMultilingualModels::batchedJointWindow(*models_.jointNoEncProjBatched)
                                                             .value_or(SharedNemotronMultilingualModels::defaultBatchedJointWindow)
                                                       : SharedNemotronMultilingualModels::defaultBatchedJointWindow;
        // The set came from no folder of this recogniser's: a graph looked
        // up in an earlier load's folder would not belong to it.
        models_.modelDirectory.reset();
        // A bias built on an earlier tokenizer would steer the wrong ids.
        vocabulary_.rebuild(models_, logger);
        // A state made for an earlier stateful encoder must not reach this one;
        // resetStates() makes this recogniser's own when the encoder has state.
        caches_.encoderState.reset();
        resetStates();
        models_.makeAllPredictionOptions();
    });
    decoderState_.makeStepBuffers(models_.config);
    logger.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(models_.config.chunkMs) + "ms chunks).");
}

}  // namespace nimbrel
