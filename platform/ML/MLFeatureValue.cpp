/*
 * Reads typed values out of a feature value's variant and serves named values from an ordered map.
 * A typed getter answers only for the alternative actually held and does not convert, so an int64
 * of 3 gives nothing from doubleValue.
 */
#include "platform/ML/MLFeatureValue.hpp"

namespace orvanta::platform::ml {

MLFeatureType MLFeatureValue::type() const noexcept {
    // The cases follow the order of the alternatives in value_; reordering the variant means
    // changing them too.
    switch (value_.index()) {
    case 0: return MLFeatureType::multiArray;
    case 1: return MLFeatureType::int64;
    case 2: return MLFeatureType::float64;
    default: return MLFeatureType::string;
    }
}

std::optional<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    if (const auto* array = std::get_if<MLMultiArray>(&value_)) return *array;
    return std::nullopt;
}

std::optional<std::int64_t> MLFeatureValue::int64Value() const {
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
    return std::nullopt;
}

std::optional<double> MLFeatureValue::doubleValue() const {
    if (const auto* number = std::get_if<double>(&value_)) return *number;
    return std::nullopt;
}

std::optional<std::string> MLFeatureValue::stringValue() const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    return std::nullopt;
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : dictionary_) names.insert(name);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(const std::string& name) const {
    auto it = dictionary_.find(name);
    if (it == dictionary_.end()) return std::nullopt;
    return it->second;
}

// The pointer aims into the map: adding other names leaves it valid, but set on the same name
// changes the value behind it.
const MLFeatureValue* MLDictionaryFeatureProvider::find(const std::string& name) const {
    auto it = dictionary_.find(name);
    return it == dictionary_.end() ? nullptr : &it->second;
}

void MLDictionaryFeatureProvider::set(const std::string& name, MLFeatureValue value) {
    // Works without a default constructor, which MLFeatureValue lacks and operator[] would need.
    dictionary_.insert_or_assign(name, std::move(value));
}

}  // namespace orvanta::platform::ml
