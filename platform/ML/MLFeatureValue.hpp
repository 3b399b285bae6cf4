#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace orvanta::platform::ml {

// Kinds of model features. Only numbers, text and multi-arrays carry values
// here; the other kinds appear in model descriptions of models this layer
// cannot feed (images, dictionaries, sequences) and for model state.
enum class MLFeatureType { invalid, int64, float64, string, image, multiArray, dictionary, sequence, state };

// One named input or output value of a model. Holding a multi-array shares
// its storage (no copy).
class MLFeatureValue {
public:
    explicit MLFeatureValue(MLMultiArray array) : value_(std::move(array)) {}
    explicit MLFeatureValue(std::int64_t number) : value_(number) {}
    explicit MLFeatureValue(double number) : value_(number) {}
    explicit MLFeatureValue(std::string text) : value_(std::move(text)) {}

    MLFeatureType type() const noexcept;
    // The value of its kind, or nothing for another kind.
    std::optional<MLMultiArray> multiArrayValue() const;
    // The held multi-array without a copy, or null for another kind.
    const MLMultiArray* multiArrayIfAny() const noexcept { return std::get_if<MLMultiArray>(&value_); }
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;

private:
    std::variant<MLMultiArray, std::int64_t, double, std::string> value_;
};

// A source of named feature values: model inputs, or a prediction's outputs.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value under the name, or nothing.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
    // The value under the name where the provider keeps it as one, without a
    // copy; null otherwise (featureValue may still make one).
    virtual const MLFeatureValue* heldFeatureValue(const std::string& name) const {
        (void)name;
        return nullptr;
    }
};

// A provider over a dictionary of values; what a prediction returns.
class MLDictionaryFeatureProvider final : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary) : dictionary_(std::move(dictionary)) {}

    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;
    const MLFeatureValue* heldFeatureValue(const std::string& name) const override { return find(name); }
    const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }
    // The value under the name without a copy, or null.
    const MLFeatureValue* find(const std::string& name) const;
    // Adds or replaces one value.
    void set(const std::string& name, MLFeatureValue value);

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

}  // namespace orvanta::platform::ml
