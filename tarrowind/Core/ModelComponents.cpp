/*
 * Loads models into the shared holder and runs the log-mel and encoder models through one common
 * prediction path. Each call works on its own copy of the held optional, taken once at the start.
 * The front end's output feature has the name of the encoder's input, so its result can be passed
 * straight on.
 */
#include "tarrowind/Core/ModelComponents.hpp"

#include "platform/ML/MLModelConfiguration.hpp"
#include "tarrowind/Utilities/Logging+Signposts.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tarrowind {

namespace ml = orvanta::platform::ml;

void WhisperMLModel::loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // Loading into a local first keeps the held model in place if this throws; the old one is
    // replaced only afterwards.
    auto loaded = MLModel::load(at, configuration);
    if (prewarmMode) {
        setModel(std::nullopt);
    } else {
        setModel(std::move(loaded));
    }
}

// The pointer refers to the local copy, so it is valid just for this call; without a model it is
// null.
std::optional<std::int64_t> WhisperMLModel::inputDimension(const char* name, std::int64_t position) const {
    const auto current = model();
    return pellomar::ModelUtilities::getModelInputDimension(current ? &*current : nullptr, name, position);
}

std::optional<std::int64_t> WhisperMLModel::outputDimension(const char* name, std::int64_t position) const {
    const auto current = model();
    return pellomar::ModelUtilities::getModelOutputDimension(current ? &*current : nullptr, name, position);
}

namespace {

// Runs a one-input, one-output model inside a named signpost interval.
std::optional<MLMultiArray> predictOne(const std::optional<MLModel>& model, const char* input, const MLMultiArray& value,
                                       const char* output, std::string_view signpost, Signposter& signposter) {
    // Checked before the interval begins, so this throw leaves none open.
    if (!model) throw WhisperError::modelsUnavailable("Model is not loaded");
    const auto interval = Logging::beginSignpost(signpost, signposter);
    try {
        ml::MLDictionaryFeatureProvider inputs({{input, ml::MLFeatureValue(value)}});
        const auto outputs = pellomar::asyncPrediction(*model, inputs);
        Logging::endSignpost(signpost, interval, signposter);
        const auto feature = outputs.featureValue(output);
        return feature ? feature->multiArrayValue() : std::nullopt;
    } catch (...) {
        // Closes the interval when the prediction throws, then passes the same exception on.
        Logging::endSignpost(signpost, interval, signposter);
        throw;
    }
}

}  // namespace

std::optional<MLMultiArray> FeatureExtractor::logMelSpectrogram(const MLMultiArray& audio) {
    return predictOne(model(), "audio", audio, "melspectrogram_features", "ExtractAudioFeatures",
                      Logging::FeatureExtractor::signposter());
}

std::optional<MLMultiArray> AudioEncoder::encodeFeatures(const MLMultiArray& features) {
    return predictOne(model(), "melspectrogram_features", features, "encoder_output_embeds", "EncodeAudio",
                      Logging::AudioEncoding::signposter());
}

}  // namespace tarrowind
