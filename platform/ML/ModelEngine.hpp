#pragma once

#include "platform/ML/MLModel.hpp"

#include <filesystem>
#include <memory>

namespace orvanta::platform::ml::detail {

// What runs a loaded model: the ONNX runtime, or a fake of the tests.
class ModelEngine {
public:
    virtual ~ModelEngine() = default;
    virtual const MLModelDescription& description() const = 0;
    // Inputs are checked against the description before this is called. The
    // engine may write outputs straight into the backings it can use; the
    // caller fills the others. State buffers are updated in place.
    virtual MLDictionaryFeatureProvider predict(const MLFeatureProvider& input, MLState* state,
                                                const MLPredictionOptions& options) = 0;
};

// The ONNX runtime engine for a model file (OnnxModelEngine.cpp).
std::shared_ptr<ModelEngine> loadOnnxModel(const std::filesystem::path& modelFile, const MLModelConfiguration& configuration);
// The fake engine registered for a model folder name, if any (FakeModelBackend.cpp).
std::shared_ptr<ModelEngine> loadFakeModel(const std::string& bundleName, const MLModelConfiguration& configuration);

}  // namespace orvanta::platform::ml::detail
