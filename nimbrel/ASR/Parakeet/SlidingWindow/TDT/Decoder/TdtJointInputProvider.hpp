#pragma once

#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

// The joint's two inputs over caller arrays that every step rewrites in place.
class ReusableJointInputProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    ReusableJointInputProvider(orvanta::platform::ml::MLMultiArray encoderStep, orvanta::platform::ml::MLMultiArray decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "encoder_step") return orvanta::platform::ml::MLFeatureValue(encoderStep_);
        if (name == "decoder_step") return orvanta::platform::ml::MLFeatureValue(decoderStep_);
        return std::nullopt;
    }
    const orvanta::platform::ml::MLMultiArray& encoderStep() const noexcept { return encoderStep_; }
    const orvanta::platform::ml::MLMultiArray& decoderStep() const noexcept { return decoderStep_; }

private:
    orvanta::platform::ml::MLMultiArray encoderStep_;
    orvanta::platform::ml::MLMultiArray decoderStep_;
};

}  // namespace nimbrel
