#pragma once

#include "platform/ML/MLFeatureValue.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::ml {

// The shape and element type a multi-array feature must have. A dimension
// of -1 is free (the stored model leaves it open).
struct MLMultiArrayConstraint {
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    bool operator==(const MLMultiArrayConstraint&) const = default;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    // For multi-arrays, and for state buffers (their shape and type).
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
};

// What a loaded model takes and gives, by feature name. States are buffers
// the model keeps between predictions (stateful models only).
struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // Entries the model's author stored beside the graph (ONNX metadata_props).
    std::map<std::string, std::string> creatorDefinedMetadata;
};

}  // namespace orvanta::platform::ml
