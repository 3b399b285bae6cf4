#pragma once

// The model holder shared by the three model components, and the two
// components that only run their model: the log-mel front end and the audio
// encoder.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "pellomar/Utilities/Concurrency.hpp"
#include "pellomar/Utilities/ModelState.hpp"
#include "pellomar/Utilities/ModelUtilities.hpp"
#include "platform/ML/MLModel.hpp"

namespace tarrowind {

using orvanta::platform::ml::MLComputeUnits;
using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLMultiArray;

// A holder of one optional model; reads and writes go through a lock, so an
// unload during a prediction leaves that prediction on the old model.
class WhisperMLModel : public pellomar::MLModelLoading {
public:
    std::optional<MLModel> model() const { return model_.wrappedValue(); }
    void setModel(std::optional<MLModel> model) { model_.setWrappedValue(std::move(model)); }

    // Loads the model folder; in prewarm mode the model is loaded once and
    // dropped at once (any model held before is dropped too). Load errors
    // pass on and leave the holder as it was.
    void loadModel(const std::filesystem::path& at, MLComputeUnits computeUnits, bool prewarmMode) override;
    using pellomar::MLModelLoading::loadModel;
    void unloadModel() override { setModel(std::nullopt); }
    pellomar::ModelState modelState() const {
        return model() ? pellomar::ModelState::loaded : pellomar::ModelState::unloaded;
    }

protected:
    std::optional<std::int64_t> inputDimension(const char* name, std::int64_t position) const;
    std::optional<std::int64_t> outputDimension(const char* name, std::int64_t position) const;

private:
    pellomar::Protected<std::optional<MLModel>> model_;
};

class FeatureExtracting {
public:
    virtual ~FeatureExtracting() = default;
    virtual std::optional<std::int64_t> melCount() const = 0;
    virtual std::optional<std::int64_t> windowSamples() const = 0;
    // Features of one padded window; none when the model gives none.
    virtual std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio) = 0;
};

// The "MelSpectrogram" model: "audio" [samples] to "melspectrogram_features"
// [1, mels, 1, frames].
class FeatureExtractor : public FeatureExtracting, public WhisperMLModel {
public:
    std::optional<std::int64_t> melCount() const override { return outputDimension("melspectrogram_features", 1); }
    std::optional<std::int64_t> windowSamples() const override { return inputDimension("audio", 0); }
    // Throws WhisperError (modelsUnavailable) without a model; model errors
    // pass on.
    std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio) override;
};

class AudioEncoding {
public:
    virtual ~AudioEncoding() = default;
    virtual std::optional<std::int64_t> embedSize() const = 0;
    virtual std::optional<std::int64_t> sequenceLength() const = 0;
    virtual std::optional<MLMultiArray> encodeFeatures(const MLMultiArray& features) = 0;
};

// The "AudioEncoder" model: "melspectrogram_features" to
// "encoder_output_embeds" [1, D, 1, W].
class AudioEncoder : public AudioEncoding, public WhisperMLModel {
public:
    std::optional<std::int64_t> embedSize() const override { return outputDimension("encoder_output_embeds", 1); }
    std::optional<std::int64_t> sequenceLength() const override { return outputDimension("encoder_output_embeds", 3); }
    // Throws WhisperError (modelsUnavailable) without a model; model errors
    // pass on.
    std::optional<MLMultiArray> encodeFeatures(const MLMultiArray& features) override;
};

}  // namespace tarrowind
