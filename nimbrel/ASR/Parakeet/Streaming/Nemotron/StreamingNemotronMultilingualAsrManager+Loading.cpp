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

// Width of the prediction network's output, fixed by the exported graphs.
constexpr std::int64_t loadPredictionWidth = 640;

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

std::int32_t StreamingNemotronMultilingualAsrManager::metadataInt32(std::int64_t value, const std::string& key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) + " does not fit 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

NemotronMelExtractor StreamingNemotronMultilingualAsrManager::makeMelExtractor(const NemotronMultilingualStreamingConfig& config) {
    try {
        return NemotronMelExtractor(config.melFeatures);
    } catch (const std::invalid_argument&) {
        throw ASRError::processingFailed("metadata.json: mel_features " + std::to_string(config.melFeatures) + " is not a usable mel size");
    }
}

// The model layer's error, with the bundle named when its own text does not,
// so a broken folder says which file is at fault.
ml::MLModel StreamingNemotronMultilingualAsrManager::loadModelBundle(const fs::path& bundle, const MLModelConfiguration& configuration) {
    try {
        return ml::MLModel::load(bundle, configuration);
    } catch (const ml::MLModelError& error) {
        const std::string message = error.what();
        if (message.find(bundle.string()) != std::string::npos) throw;
        throw ml::MLModelError(error.code(), bundle.string() + ": " + message);
    }
}

void StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions() {
    encoderPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(encoder);
    decoderPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoder);
    jointPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(joint);
    decoderJointPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJoint);
    decoderJointArgmaxPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJointArgmax);
    decoderJointNoEncProjPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJointNoEncProj);
    jointNoEncProjBatchedPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(jointNoEncProjBatched);
}

void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
    try {
        encoderStepBuf.emplace(std::vector<std::int64_t>{1, config_.encoderDim, 1}, ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderStepBuf.reset();
    }
    try {
        encoderProjStepBuf.emplace(std::vector<std::int64_t>{1, 1, loadPredictionWidth}, ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderProjStepBuf.reset();
    }
    try {
        MLMultiArray token({1, 1}, ml::MLMultiArrayDataType::int32);
        tokenInputBuf = std::move(token);
    } catch (const std::exception&) {
    }
    try {
        MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
        length.data<std::int32_t>()[0] = 1;
        tokenLenBuf = std::move(length);
    } catch (const std::exception&) {
    }
}

// Runs `install`, which replaces the loaded set; when it throws, every field
// of the set is put back as it was, so a failed load or install leaves the
// recogniser whole, never a mix of two sets.
void StreamingNemotronMultilingualAsrManager::replaceLoadedSet(const std::function<void()>& install) {
    auto previous = std::make_tuple(
        modelDirectory, mlConfiguration_, config_, lastToken, currentPromptId, std::move(melExtractor), std::move(prefetchMelExtractor), encoder,
        encoderState, decoder, joint, decoderJointArgmax, decoderJointNoEncProj, decoderJoint, jointNoEncProjBatched,
        jointNoEncProjBatchedK, tokenizer, std::move(vocabularyBias), cacheChannel, cacheTime, cacheLen, melCache, prefetchedMel,
        prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen, hState, cState,
        encoderPredictionOptions, decoderPredictionOptions, jointPredictionOptions, decoderJointPredictionOptions,
        decoderJointArgmaxPredictionOptions, decoderJointNoEncProjPredictionOptions, jointNoEncProjBatchedPredictionOptions,
        encoderStepBuf, encoderProjStepBuf, tokenInputBuf, tokenLenBuf);
    try {
        install();
    } catch (...) {
        std::tie(modelDirectory, mlConfiguration_, config_, lastToken, currentPromptId, melExtractor, prefetchMelExtractor, encoder,
                 encoderState, decoder, joint, decoderJointArgmax, decoderJointNoEncProj, decoderJoint, jointNoEncProjBatched,
                 jointNoEncProjBatchedK, tokenizer, vocabularyBias, cacheChannel, cacheTime, cacheLen, melCache, prefetchedMel,
                 prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen, hState,
                 cState, encoderPredictionOptions, decoderPredictionOptions, jointPredictionOptions, decoderJointPredictionOptions,
                 decoderJointArgmaxPredictionOptions, decoderJointNoEncProjPredictionOptions, jointNoEncProjBatchedPredictionOptions,
                 encoderStepBuf, encoderProjStepBuf, tokenInputBuf, tokenLenBuf) = std::move(previous);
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
    const std::int32_t newLastToken = metadataInt32(newConfig.blankIdx, "blank_idx");
    const std::int32_t newPromptId = metadataInt32(newConfig.defaultPromptId, "default_prompt_id");
    logger.info("Loaded multilingual config: " + std::to_string(newConfig.chunkMs) + "ms chunks, vocab=" + std::to_string(newConfig.vocabSize) +
                ", " + std::to_string(newConfig.numPrompts) + " prompts, default=" + std::to_string(newConfig.defaultPromptId));

    std::optional<NemotronMelExtractor> newMel;
    std::optional<NemotronMelExtractor> newPrefetchMel;
    newMel.emplace(makeMelExtractor(newConfig));
    newPrefetchMel.emplace(makeMelExtractor(newConfig));

    // The required files, all checked before any model is loaded.
    const std::string encoderName = loadPathExists(from / "encoder.mlmodelc") || !loadPathExists(from / "encoder.mlpackage")
                                        ? "encoder.mlmodelc"
                                        : "encoder.mlpackage";
    StreamingModelFiles::requireAll(from, {encoderName, "tokenizer.json"});

    const fs::path encoderBundle = NemotronMultilingualModelBundle::locateModelBundle(from, "encoder.mlmodelc", "encoder.mlpackage", logger);
    const ml::MLModel newEncoder =
        loadModelBundle(encoderBundle, NemotronMultilingualModelBundle::computeUnitOverride("NIMBREL_ENCODER_CU", mlConfiguration_, logger));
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
            overrideName ? NemotronMultilingualModelBundle::computeUnitOverride(overrideName, mlConfiguration_, logger) : mlConfiguration_;
        MLModel model = loadModelBundle(bundle, configuration);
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
        modelDirectory = from;
        config_ = newConfig;
        lastToken = newLastToken;
        currentPromptId = newPromptId;
        melExtractor = std::move(newMel);
        prefetchMelExtractor = std::move(newPrefetchMel);
        encoder = newEncoder;
        encoderState = std::move(newEncoderState);
        decoder = newDecoder;
        joint = newJoint;
        decoderJointArgmax = newArgmax;
        decoderJointNoEncProj = newNoEncProj;
        decoderJoint = newFused;
        jointNoEncProjBatched = newBatched;
        jointNoEncProjBatchedK = newK;
        tokenizer = std::move(newTokenizer);

        rebuildVocabularyBias();
        resetStates();

        makeAllPredictionOptions();
    });

    // Step buffers reused by every decode step.
    makeStepBuffers();

    warmupModels();
    logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

}  // namespace nimbrel
