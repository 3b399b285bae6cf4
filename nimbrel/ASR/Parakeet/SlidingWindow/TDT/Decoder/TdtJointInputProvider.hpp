#pragma once

#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

// The joint's two inputs over caller arrays that every step rewrites in place;
// the model layer reads them where they are held.
class ReusableJointInputProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(orvanta::platform::ml::MLMultiArray encoderStep, orvanta::platform::ml::MLMultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (const auto* value = heldFeatureValue(name)) return *value;
        return std::nullopt;
    }
    const orvanta::platform::ml::MLFeatureValue* heldFeatureValue(const std::string& name) const override {
        if (name == "encoder_step") return &encoderStep_;
        if (name == "decoder_step") return &decoderStep_;
        return nullptr;
    }
    const orvanta::platform::ml::MLMultiArray& encoderStep() const noexcept { return *encoderStep_.multiArrayIfAny(); }
    const orvanta::platform::ml::MLMultiArray& decoderStep() const noexcept { return *decoderStep_.multiArrayIfAny(); }

private:
    orvanta::platform::ml::MLFeatureValue encoderStep_;
    orvanta::platform::ml::MLFeatureValue decoderStep_;
};

// The decoder's four inputs over the loop's arrays: the token and length arrays
// rewritten in place, and the state arrays read where they stand at each call
// (the state may be replaced by the model's outputs between calls).
class ReusableDecoderInputProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    ReusableDecoderInputProvider(const orvanta::platform::ml::MLMultiArray& targets, const orvanta::platform::ml::MLMultiArray& targetLength,
                                 const orvanta::platform::ml::MLMultiArray& hiddenState, const orvanta::platform::ml::MLMultiArray& cellState)
        : targets_(targets), targetLength_(targetLength), hiddenState_(hiddenState), cellState_(cellState) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "targets") return orvanta::platform::ml::MLFeatureValue(targets_);
        if (name == "target_length") return orvanta::platform::ml::MLFeatureValue(targetLength_);
        if (name == "h_in") return orvanta::platform::ml::MLFeatureValue(hiddenState_);
        if (name == "c_in") return orvanta::platform::ml::MLFeatureValue(cellState_);
        return std::nullopt;
    }

private:
    const orvanta::platform::ml::MLMultiArray& targets_;
    const orvanta::platform::ml::MLMultiArray& targetLength_;
    const orvanta::platform::ml::MLMultiArray& hiddenState_;
    const orvanta::platform::ml::MLMultiArray& cellState_;
};

}  // namespace nimbrel
