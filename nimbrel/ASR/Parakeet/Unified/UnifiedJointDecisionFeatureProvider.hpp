#pragma once

#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

// The unified joint decision's inputs for one prediction. Names are matched
// exactly: any other name gives nothing rather than a wrong tensor.
class UnifiedJointDecisionFeatureProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(orvanta::platform::ml::MLMultiArray encoderStep, orvanta::platform::ml::MLMultiArray decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (const auto* value = heldFeatureValue(name)) return *value;
        return std::nullopt;
    }
    const orvanta::platform::ml::MLFeatureValue* heldFeatureValue(const std::string& name) const override {
        if (name == "encoder_step") return &encoderStep;
        if (name == "decoder_step") return &decoderStep;
        return nullptr;
    }

    const orvanta::platform::ml::MLFeatureValue encoderStep;
    const orvanta::platform::ml::MLFeatureValue decoderStep;
};

}  // namespace nimbrel
