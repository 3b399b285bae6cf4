#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingModelFiles.hpp"
#include "platform/ML/MLModelError.hpp"

#include <functional>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

bool loadPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> loadEnvironmentValue(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

bool disablesSmartSpeculative(const std::string& value) {
    std::string lower = value;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "0" || lower == "false" || lower == "no";
}

}  // namespace

// Runs `install`, which replaces the loaded set; when it throws, the set and
// the stream state it rebuilds are put back as they were, so a failed load
// or install leaves the recogniser whole, never a mix of two sets.
void StreamingNemotronMultilingualAsrManager::replaceLoadedSet(const std::function<void()>& install) {
    struct Previous {
        NemotronMultilingualModelSet models;
        NemotronMultilingualEncoderCaches caches;
        NemotronMultilingualDecoderState decoderState;
        std::int32_t promptId = 0;
        std::optional<NemotronMelExtractor> melExtractor;
        std::optional<NemotronMelExtractor> prefetchMelExtractor;
        std::unique_ptr<NemotronVocabularyBias> bias;
    };
    Previous previous{models_,
                      caches_,
                      decoderState_,
                      language_.promptId,
                      std::move(frontEnd_.melExtractor),
                      std::move(frontEnd_.prefetchMelExtractor),
                      std::move(vocabulary_.bias)};
    try {
        install();
    } catch (...) {
        models_ = std::move(previous.models);
        caches_ = std::move(previous.caches);
        decoderState_ = std::move(previous.decoderState);
        language_.promptId = previous.promptId;
        frontEnd_.melExtractor = std::move(previous.melExtractor);
        frontEnd_.prefetchMelExtractor = std::move(previous.prefetchMelExtractor);
        vocabulary_.bias = std::move(previous.bias);
        throw;
    }
}

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& from) {
    Lock lock(mutex_);
    // A load from inside a decode (the partial callback) would swap the models under it.
    requireIdle();
    logger.info("Loading Nemotron multilingual models from " + from.string() + "...");

    // Everything is loaded aside and committed as one set at the end: a
    // failure leaves the previous set whole, and no model of an earlier
    // folder survives into this one's set.
    const fs::path metadataPath = from / "metadata.json";
    if (!loadPathExists(metadataPath)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    }
    const NemotronMultilingualStreamingConfig newConfig = NemotronMultilingualStreamingConfig::load(metadataPath);
    newConfig.validate();
    const std::int32_t newLastToken = NemotronMultilingualModelSet::metadataInt32(newConfig.blankIdx, "blank_idx");
    const std::int32_t newPromptId = NemotronMultilingualModelSet::metadataInt32(newConfig.defaultPromptId, "default_prompt_id");
    logger.info("Loaded multilingual config: " + std::to_string(newConfig.chunkMs) + "ms chunks, vocab=" + std::to_string(newConfig.vocabSize) +
                ", " + std::to_string(newConfig.numPrompts) + " prompts, default=" + std::to_string(newConfig.defaultPromptId));

    std::optional<NemotronMelExtractor> newMel;
    std::optional<NemotronMelExtractor> newPrefetchMel;
    newMel.emplace(NemotronMultilingualModelSet::makeMelExtractor(newConfig));
    newPrefetchMel.emplace(NemotronMultilingualModelSet::makeMelExtractor(newConfig));

    // The required files, all checked before any model is loaded.
    const std::string encoderName = loadPathExists(from / "encoder.mlmodelc") || !loadPathExists(from / "encoder.mlpackage")
                                        ? "encoder.mlmodelc"
                                        : "encoder.mlpackage";
    StreamingModelFiles::requireAll(from, {encoderName, "tokenizer.json"});

    const fs::path encoderBundle = NemotronMultilingualModelBundle::locateModelBundle(from, "encoder.mlmodelc", "encoder.mlpackage", logger);
    const ml::MLModel newEncoder =
        NemotronMultilingualModelSet::loadModelBundle(encoderBundle, NemotronMultilingualModelBundle::computeUnitOverride("NIMBREL_ENCODER_CU", models_.mlConfiguration, logger));
    std::optional<MLState> newEncoderState;
    if (!newEncoder.modelDescription().stateDescriptionsByName.empty()) {
        newEncoderState = newEncoder.makeState();
        logger.info("Loaded stateful encoder (MLState cache) — using ANE-resident cache path");
    }

    // An optional graph: loaded when its bundle or package is in the folder.
    // The override is asked for only then, so its log lines name present models.
    const auto loadOptional = [&](const std::string& stem, const char* overrideName, const char* loadedLine) -> std::optional<MLModel> {
        const std::string compiled = stem + ".mlmodelc";
        const std::string package = stem + ".mlpackage";
        if (!loadPathExists(from / compiled) && !loadPathExists(from / package)) return std::nullopt;
        const fs::path bundle = NemotronMultilingualModelBundle::locateModelBundle(from, compiled, package, logger);
        const MLModelConfiguration configuration =
            overrideName ? NemotronMultilingualModelBundle::computeUnitOverride(overrideName, models_.mlConfiguration, logger) : models_.mlConfiguration;
        MLModel model = NemotronMultilingualModelSet::loadModelBundle(bundle, configuration);
        if (loadedLine) logger.info(loadedLine);
        return model;
    };
    const std::optional<MLModel> newDecoder = loadOptional("decoder", "NIMBREL_DECODER_CU", nullptr);
    const std::optional<MLModel> newJoint = loadOptional("joint", "NIMBREL_JOINT_CU", nullptr);
    // One fused variant at most, in the order of preference: argmax-fused,
    // then the one without encoder projection, then the plain fused graph.
    const std::optional<MLModel> newArgmax =
        loadOptional("decoder_joint_argmax", "NIMBREL_DECODERJOINT_CU", "Loaded decoder_joint_argmax — using triple-fusion inner-loop path");
    std::optional<MLModel> newNoEncProj;
    if (!newArgmax) {
        newNoEncProj = loadOptional("decoder_joint_noencproj", nullptr, "Loaded decoder_joint_noencproj — using B3+B1 inner-loop path");
    }
    std::optional<MLModel> newFused;
    if (!newArgmax && !newNoEncProj) {
        newFused = loadOptional("decoder_joint", nullptr, "Loaded decoder_joint — using merged inner-loop path");
    }
    const std::optional<MLModel> newBatched = loadOptional("joint_noencproj_batched", "NIMBREL_JOINT_BATCHED_CU",
                                                           "Loaded joint_noencproj_batched — smart speculative-blank path available");

    // The batch width the batched joint was exported with; 8 when it cannot be read.
    std::int64_t newK = SharedNemotronMultilingualModels::defaultBatchedJointWindow;
    if (newBatched) {
        if (const auto window = SharedNemotronMultilingualModels::batchedJointWindow(*newBatched)) {
            newK = *window;
            logger.info("Smart-spec K = " + std::to_string(newK) + " (from joint_noencproj_batched encoder_proj input shape)");
        }
    }

    // Smart speculative decoding: reported only, decided by the chunk pipeline.
    const std::optional<std::string> smartSpec = loadEnvironmentValue("NIMBREL_ENABLE_SMART_SPECULATIVE");
    if (smartSpec && disablesSmartSpeculative(*smartSpec)) {
        logger.info("Smart-spec: explicitly disabled via NIMBREL_ENABLE_SMART_SPECULATIVE=" + *smartSpec);
    } else if (!newBatched) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        if (smartSpec) logger.warning(line);
        else logger.info(line);
    } else {
        logger.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(newK) + ")");
    }

    auto newTokenizer = std::make_shared<const NemotronMultilingualTokenizer>(from / "tokenizer.json", newConfig.langTagTokenIds);

    // Commit. What follows can still fail (the streaming state of the new
    // geometry), so the previous set is kept until it all went through.
    replaceLoadedSet([&] {
        models_.modelDirectory = from;
        models_.config = newConfig;
        decoderState_.lastToken = newLastToken;
        language_.promptId = newPromptId;
        frontEnd_.melExtractor = std::move(newMel);
        frontEnd_.prefetchMelExtractor = std::move(newPrefetchMel);
        models_.encoder = newEncoder;
        caches_.encoderState = std::move(newEncoderState);
        models_.decoder = newDecoder;
        models_.joint = newJoint;
        models_.decoderJointArgmax = newArgmax;
        models_.decoderJointNoEncProj = newNoEncProj;
        models_.decoderJoint = newFused;
        models_.jointNoEncProjBatched = newBatched;
        models_.jointNoEncProjBatchedK = newK;
        models_.tokenizer = std::move(newTokenizer);

        vocabulary_.rebuild(models_, logger);
        resetStates();

        models_.makeAllPredictionOptions();
    });

    // Step buffers reused by every decode step.
    decoderState_.makeStepBuffers(models_.config);

    models_.warmup(caches_, decoderState_, language_.promptId, logger);
    logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(models_.config.chunkMs) + "ms chunks).");
}

}  // namespace nimbrel
