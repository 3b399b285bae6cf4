/*
 * Prepares the input of one model from the output of another, or from raw arrays. The chain
 * functions look up a named output and file it under the name the next model expects, and they
 * report a missing output as an empty result for the caller to handle. batchProvider pairs
 * waveforms with masks by position.
 */
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>

namespace nimbrel {

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const MLFeatureProvider& from, const std::string& outputName,
                                                                      const std::string& to) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    return ZeroCopyFeatureProvider({{to, std::move(*value)}});
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(const MLFeatureProvider& from, const std::string& outputName,
                                                                                      const std::string& to,
                                                                                      std::map<std::string, MLFeatureValue> additionalFeatures) {
    auto value = from.featureValue(outputName);
    if (!value) return std::nullopt;
    // A plain insert would leave an additional feature already stored under this name in place.
    // The map is a by-value parameter, so the caller's own copy does not change.
    additionalFeatures.insert_or_assign(to, std::move(*value));
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<MLMultiArray>& waveforms,
                                                                                           const std::vector<MLMultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // Surplus entries of the longer list are ignored: three waveforms and two masks give two
    // providers, in list order.
    const std::size_t count = std::min(waveforms.size(), masks.size());
    providers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        providers.emplace_back(std::map<std::string, MLFeatureValue>{{"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}});
    }
    return providers;
}

}  // namespace nimbrel
