#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    // What a state made by this engine belongs to: the engines of every
    // function of one model file give the same value, so they share states.
    virtual const void* stateOwner() const { return this; }
    // The padded strides a state buffer keeps; empty for dense storage.
    virtual std::vector<std::int64_t> stateStrides(const std::string& /*stateName*/) const { return {}; }
};

// One lasting value per model file name ("onnx:/models/Pocket.mlmodelc"),
// used as the state owner of its functions' engines.
const void* stateOwnerFor(const std::string& family);

// Whether `strides` lay `shape` out row-major with only padding between rows:
// the same rank, innermost stride at least 1 and every other stride at least
// the extent of the dimensions inside it.
bool isPaddedRowMajor(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides);

// The ONNX runtime engine for a model file (OnnxModelEngine.cpp).
std::shared_ptr<ModelEngine> loadOnnxModel(const std::filesystem::path& modelFile, const MLModelConfiguration& configuration);
// The fake engine registered for a model folder name, if any (FakeModelBackend.cpp).
std::shared_ptr<ModelEngine> loadFakeModel(const std::string& bundleName, const MLModelConfiguration& configuration);

}  // namespace orvanta::platform::ml::detail
