#pragma once

#include "platform/ML/MLFeatureValue.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

using orvanta::platform::ml::MLFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLMultiArray;

// Feature providers that hold their values by reference (arrays are never
// copied), to hand one model's output to the next model's input. Immutable
// once made; readable from any thread.
class ZeroCopyProviderBase : public MLFeatureProvider {
public:
    std::set<std::string> featureNames() const override { return features_.featureNames(); }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override { return features_.featureValue(name); }
    const std::map<std::string, MLFeatureValue>& features() const noexcept { return features_.dictionary(); }

protected:
    explicit ZeroCopyProviderBase(std::map<std::string, MLFeatureValue> features) : features_(std::move(features)) {}

private:
    orvanta::platform::ml::MLDictionaryFeatureProvider features_;
};

class ZeroCopyFeatureProvider final : public ZeroCopyProviderBase {
public:
    explicit ZeroCopyFeatureProvider(std::map<std::string, MLFeatureValue> features) : ZeroCopyProviderBase(std::move(features)) {}
    // A provider whose only feature is `from`'s `outputName` under the name
    // `to`; none when `from` lacks it.
    static std::optional<ZeroCopyFeatureProvider> chain(const MLFeatureProvider& from, const std::string& outputName, const std::string& to);
};

class ZeroCopyDiarizerFeatureProvider final : public ZeroCopyProviderBase {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, MLFeatureValue> features) : ZeroCopyProviderBase(std::move(features)) {}
    // As ZeroCopyFeatureProvider::chain, plus `additionalFeatures` (the
    // chained value wins over an additional feature of the same name).
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const MLFeatureProvider& from, const std::string& outputName,
                                                                const std::string& to,
                                                                std::map<std::string, MLFeatureValue> additionalFeatures = {});
    // One provider with "waveform" and "mask" per pair, as many as the shorter list.
    static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(const std::vector<MLMultiArray>& waveforms,
                                                                      const std::vector<MLMultiArray>& masks);
};

}  // namespace nimbrel
