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
    // The sizes one dimension may take; an upper bound of -1 is unbounded.
    struct SizeRange {
        std::int64_t lowerBound = 1;
        std::int64_t upperBound = -1;
        bool operator==(const SizeRange&) const = default;
    };

    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    // How a flexible model may be fed: either a list of accepted shapes or
    // one size range per dimension. Both empty for a model stored with
    // fixed or simply free dimensions (what ONNX graphs declare).
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<SizeRange> sizeRanges;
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
