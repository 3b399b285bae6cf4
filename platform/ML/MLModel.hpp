#pragma once

#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLModelDescription.hpp"
#include "platform/ML/MLModelError.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <vector>
#include <string>

namespace orvanta::platform::ml {

namespace detail {
class ModelEngine;
}

// The buffers a stateful model keeps between predictions, one per state name,
// made zero by MLModel::makeState(). One state serves one stream at a time.
class MLState {
public:
    // The buffer of a state (shares storage: writes go into the state).
    // Throws std::out_of_range for a name the model does not declare.
    MLMultiArray multiArray(const std::string& stateName) const;
    const std::map<std::string, MLMultiArray>& buffers() const noexcept { return buffers_; }

private:
    friend class MLModel;
    const void* model_ = nullptr;
    std::map<std::string, MLMultiArray> buffers_;
};

// A loaded neural model. Copies share the loaded model. Predictions may run
// from several threads at once; each returns its own outputs.
//
// On disk a model is a folder named like "<Name>.mlmodelc" or
// "<Name>.mlpackage" holding "model.onnx" (see ModelFiles.hpp), or an ONNX
// file given directly. Models registered with the fake backend
// (FakeModelBackend.hpp) load by folder name without any file.
class MLModel {
public:
    // Throws MLModelError: io when the model file is missing or unreadable,
    // parameters for an unknown function or a bad folder description,
    // generic when the runtime refuses the model.
    static MLModel load(const std::filesystem::path& contentsOf, const MLModelConfiguration& configuration = {});

    const MLModelDescription& modelDescription() const noexcept;
    const MLModelConfiguration& configuration() const noexcept { return configuration_; }

    // Runs the model. Every declared input must be present with the declared
    // type and shape (free dimensions take any size), else MLModelError
    // featureType. Outputs named in the options' backings are written into
    // those arrays, which are returned as the outputs. Blocking.
    MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, const MLPredictionOptions& options = {}) const;
    // The same for a stateful model, reading and updating `state`.
    MLDictionaryFeatureProvider prediction(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions& options = {}) const;
    // One prediction per provider, in order (a batch call of the runtime
    // where it has one); the first failure ends the call. Blocking.
    std::vector<MLDictionaryFeatureProvider> predictions(std::span<const MLFeatureProvider* const> batch,
                                                         const MLPredictionOptions& options = {}) const;
    // Fresh zero state buffers for this model.
    MLState makeState() const;

    explicit MLModel(std::shared_ptr<detail::ModelEngine> engine, MLModelConfiguration configuration);

private:
    MLDictionaryFeatureProvider run(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) const;

    std::shared_ptr<detail::ModelEngine> engine_;
    MLModelConfiguration configuration_;
};

}  // namespace orvanta::platform::ml
