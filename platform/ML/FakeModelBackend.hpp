#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::ml {

// A model written in C++ for tests: its description and what one prediction
// does. `state` is the caller's state for stateful models (buffers to read
// and update in place), else null.
struct FakeModel {
    MLModelDescription description;
    std::function<MLDictionaryFeatureProvider(const MLFeatureProvider& input, MLState* state)> predict;
    // When set, runs instead of `predict` and sees the call's options, so a
    // model can write its outputs straight into the caller's backings.
    std::function<MLDictionaryFeatureProvider(const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options)>
        predictWithOptions = {};
    // Padded strides (in elements) of state buffers the model keeps with
    // gaps between rows, by state name; others are dense.
    std::map<std::string, std::vector<std::int64_t>> stateStrides = {};
};

// Test models registered under a model folder name ("Encoder.mlmodelc"):
// the functions registered under one name are one model and share states.
// MLModel::load of any path with that folder name (the folder itself or its
// model.onnx) loads the registered model instead of a file, whether or not
// the path exists. Registrations are process-wide and last as long as the
// handle returned; the latest registration of a name wins.
class FakeModelBackend {
public:
    class Registration {
    public:
        Registration(Registration&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Registration& operator=(Registration&&) = delete;
        ~Registration();

    private:
        friend class FakeModelBackend;
        explicit Registration(std::uint64_t id) : id_(id) {}
        std::uint64_t id_;
    };

    // `functionName`: the function of a multi-function model this stands
    // for; none for the default function.
    [[nodiscard]] static Registration registerModel(std::string bundleName, FakeModel model,
                                                    std::optional<std::string> functionName = std::nullopt);
    // Loading the name fails with MLModelError generic and this message.
    [[nodiscard]] static Registration registerLoadFailure(std::string bundleName, std::string message);
    // Loads attempted under the name since it was first registered (failures included).
    static int loadCount(const std::string& bundleName);

private:
    static Registration handle(std::uint64_t id) { return Registration(id); }
    static std::uint64_t add(struct FakeEntry entry);
};

}  // namespace orvanta::platform::ml
