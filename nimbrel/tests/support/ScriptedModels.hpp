#pragma once

// Small builders for models written in C++ (FakeModelBackend) in the
// streaming recognisers' and the synthesisers' tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel::testsupport {

inline orvanta::platform::ml::MLFeatureDescription arrayFeature(
    const std::string& name, std::vector<std::int64_t> shape,
    orvanta::platform::ml::MLMultiArrayDataType type = orvanta::platform::ml::MLMultiArrayDataType::float32) {
    orvanta::platform::ml::MLFeatureDescription d;
    d.name = name;
    d.type = orvanta::platform::ml::MLFeatureType::multiArray;
    d.multiArrayConstraint = orvanta::platform::ml::MLMultiArrayConstraint{std::move(shape), type};
    return d;
}

// Declares the inputs as given and the outputs as arrays of any shape.
inline void declare(orvanta::platform::ml::FakeModel& model,
                    std::vector<orvanta::platform::ml::MLFeatureDescription> inputs, std::vector<std::string> outputs) {
    for (auto& d : inputs) model.description.inputDescriptionsByName.emplace(d.name, d);
    for (auto& name : outputs) model.description.outputDescriptionsByName.emplace(name, arrayFeature(name, {-1}));
}

// A description whose inputs and outputs are arrays of the given names and shapes.
inline orvanta::platform::ml::MLModelDescription describeArrays(
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& outputs) {
    orvanta::platform::ml::MLModelDescription d;
    const auto add = [](auto& map, const auto& list) {
        for (const auto& [name, shape] : list) {
            orvanta::platform::ml::MLFeatureDescription f;
            f.name = name;
            f.type = orvanta::platform::ml::MLFeatureType::multiArray;
            f.multiArrayConstraint = orvanta::platform::ml::MLMultiArrayConstraint{};
            f.multiArrayConstraint->shape = shape;
            map[name] = f;
        }
    };
    add(d.inputDescriptionsByName, inputs);
    add(d.outputDescriptionsByName, outputs);
    return d;
}

// A copy that shares no storage with the model's input.
inline orvanta::platform::ml::MLMultiArray copyOf(const orvanta::platform::ml::MLMultiArray& from) {
    orvanta::platform::ml::MLMultiArray to(from.shape(), from.dataType());
    orvanta::platform::ml::copyElements(from, to);
    return to;
}

}  // namespace nimbrel::testsupport
