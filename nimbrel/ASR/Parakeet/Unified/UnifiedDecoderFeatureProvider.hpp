/*
 * Hands the decoder its four input tensors by name. The constructor moves each array into a
 * constant feature value, and both lookups go through heldFeatureValue, so the name mapping lives
 * in one place; featureNames must list the same names.
 */
#pragma once

#include "platform/ML/MLFeatureValue.hpp"

namespace nimbrel {

// The unified decoder's inputs for one prediction. Names are matched exactly:
// any other name gives nothing rather than a wrong tensor.
class UnifiedDecoderFeatureProvider final : public orvanta::platform::ml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(orvanta::platform::ml::MLMultiArray hIn, orvanta::platform::ml::MLMultiArray cIn,
                                  orvanta::platform::ml::MLMultiArray targets, orvanta::platform::ml::MLMultiArray targetLength)
        : hIn(std::move(hIn)), cIn(std::move(cIn)), targets(std::move(targets)), targetLength(std::move(targetLength)) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<orvanta::platform::ml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (const auto* value = heldFeatureValue(name)) return *value;
        return std::nullopt;
    }
    // Returns a pointer into this object, so it is valid only while the provider lives. An unknown
    // name gives null, which featureValue turns into an empty optional; a known one is copied
    // there.
    const orvanta::platform::ml::MLFeatureValue* heldFeatureValue(const std::string& name) const override {
        if (name == "targets") return &targets;
        if (name == "target_length") return &targetLength;
        if (name == "h_in") return &hIn;
        if (name == "c_in") return &cIn;
        return nullptr;
    }

    const orvanta::platform::ml::MLFeatureValue hIn;
    const orvanta::platform::ml::MLFeatureValue cIn;
    const orvanta::platform::ml::MLFeatureValue targets;
    const orvanta::platform::ml::MLFeatureValue targetLength;
};

}  // namespace nimbrel
