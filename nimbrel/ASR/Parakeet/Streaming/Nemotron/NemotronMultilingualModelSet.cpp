/*
 * Loads single graphs of a model folder and prepares what a recogniser needs around them:
 * prediction options, a mel extractor and 32-bit metadata values. A shared load checks that the
 * folder holds the graph, has the bundle located or compiled, and then loads it. Errors from lower
 * layers are reworded to name the folder, bundle or metadata key at fault.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"
#include "platform/ML/MLModelError.hpp"

#include <limits>
#include <stdexcept>
#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// The error_code form returns false when the path cannot be examined, so an unreadable folder is
// reported as lacking the graph instead of raising a filesystem error.
bool modelSetPathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

bool NemotronMultilingualModelSet::hasDecodeGraphs() const {
    // A decoder or a joint alone does not count, and neither does the batched joint, which needs
    // another graph to supply its decoder input.
    return decoderJoint || decoderJointNoEncProj || decoderJointArgmax || (decoder && joint);
}

// Call it after the models are set. All seven fields are reassigned, so a graph that is now absent
// also loses the options made for an earlier one, whose output names and shapes might not match.
void NemotronMultilingualModelSet::makeAllPredictionOptions() {
    encoderPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(encoder);
    decoderPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoder);
    jointPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(joint);
    decoderJointPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJoint);
    decoderJointArgmaxPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJointArgmax);
    decoderJointNoEncProjPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(decoderJointNoEncProj);
    jointNoEncProjBatchedPredictionOptions = NemotronMultilingualModelBundle::makePredictionOptions(jointNoEncProjBatched);
}

ml::MLModel NemotronMultilingualModelSet::loadShared(const fs::path& directory, const std::string& compiledName,
                                                     const std::string& packageName, const MLModelConfiguration& configuration) {
    // Checked before the locator runs, so that a missing graph gives this message and not the
    // locator's own wording.
    if (!modelSetPathExists(directory / compiledName) && !modelSetPathExists(directory / packageName)) {
        throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " + directory.string());
    }
    // The locator keeps a compiled package beside it, so later preloads load it as it is.
    const AppLogger logger(AppLogger::defaultSubsystem(), "NemotronMultilingualStreaming");
    return loadModelBundle(NemotronMultilingualModelBundle::locateModelBundle(directory, compiledName, packageName, logger), configuration);
}

std::int32_t NemotronMultilingualModelSet::metadataInt32(std::int64_t value, const std::string& key) {
    // The comparison is done in 64 bits before narrowing: 2147483647 passes, while 2147483648
    // throws instead of wrapping to a negative id.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) + " does not fit 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

NemotronMelExtractor NemotronMultilingualModelSet::makeMelExtractor(const NemotronMultilingualStreamingConfig& config) {
    try {
        return NemotronMelExtractor(config.melFeatures);
    } catch (const std::invalid_argument&) {
        // Only the extractor's rejection of its argument becomes a metadata error; other
        // exceptions, such as running out of memory, pass unchanged.
        throw ASRError::processingFailed("metadata.json: mel_features " + std::to_string(config.melFeatures) + " is not a usable mel size");
    }
}

// The model layer's error, with the bundle named when its own text does not,
// so a broken folder says which file is at fault.
ml::MLModel NemotronMultilingualModelSet::loadModelBundle(const fs::path& bundle, const MLModelConfiguration& configuration) {
    try {
        return ml::MLModel::load(bundle, configuration);
    } catch (const ml::MLModelError& error) {
        const std::string message = error.what();
        // A bare throw passes on the same exception object. Otherwise a new one keeps the error
        // code and puts the path in front: "bad format" becomes "models/encoder.mlmodelc: bad
        // format".
        if (message.find(bundle.string()) != std::string::npos) throw;
        throw ml::MLModelError(error.code(), bundle.string() + ": " + message);
    }
}

}  // namespace nimbrel
