#pragma once

#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

// The unified encoder's inputs for one prediction. Names are matched exactly:
// any other name gives nothing rather than a wrong tensor.
class UnifiedEncoderFeatureProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(orvanta::platform::ml::MLMultiArray mel, orvanta::platform::ml::MLMultiArray melLength)
        : mel(std::move(mel)), melLength(std::move(melLength)) {}

    std::set<std::string> featureNames() const override { return {"mel", "mel_length"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (const auto* value = heldFeatureValue(name)) return *value;
        return std::nullopt;
    }
    const orvanta::platform::ml::MLFeatureValue* heldFeatureValue(const std::string& name) const override {
        if (name == "mel") return &mel;
        if (name == "mel_length") return &melLength;
        return nullptr;
    }

    const orvanta::platform::ml::MLFeatureValue mel;
    const orvanta::platform::ml::MLFeatureValue melLength;
};

}  // namespace nimbrel
