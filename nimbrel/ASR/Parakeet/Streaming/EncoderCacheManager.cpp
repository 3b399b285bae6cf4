/*
 * Builds the zero tensors a streaming encoder starts from and picks the updated ones out of its
 * output. Both float32 caches and the int32 length go through createZeroArray, which settles the
 * size before it allocates. createInitialCaches therefore returns a full set or throws. Extraction
 * reports an absent name as an empty optional, so the caller has to check each field before
 * feeding it back.
 */
#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "nimbrel/Shared/MLMultiArrayData.hpp"

#include <stdexcept>
#include <string>

namespace nimbrel {

namespace {

std::string describe(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (auto d : shape) text += (text.empty() ? "" : " x ") + std::to_string(d);
    return text.empty() ? "[]" : text;
}

}  // namespace

EncoderCacheManager::MLMultiArray EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    if (shape.empty()) throw std::invalid_argument("Encoder cache shape has no dimensions");
    const std::uint64_t limit = kMaxBytes / orvanta::platform::ml::elementSize(dataType);
    std::uint64_t count = 1;
    for (auto d : shape) {
        if (d < 0) throw std::invalid_argument("Encoder cache shape " + describe(shape) + " has a negative dimension");
        const auto dimension = static_cast<std::uint64_t>(d);
        // Dividing the limit, rather than multiplying first, keeps the product from wrapping. With
        // 4-byte elements the limit is 268435456, so {70, 4000000} is refused because 70 exceeds
        // 268435456 / 4000000 = 67. A zero dimension skips the division and gives an empty tensor.
        if (dimension != 0 && count > limit / dimension) {
            throw std::invalid_argument("Encoder cache shape " + describe(shape) + " is too large");
        }
        count *= dimension;
    }
    MLMultiArray array(shape, dataType);
    // Filled explicitly, so the zeros do not depend on what the constructor leaves in memory.
    resetData(array, 0.0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    auto channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    auto time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    auto len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    return Caches{std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::ExtractedCaches EncoderCacheManager::extractCachesFromOutput(const orvanta::platform::ml::MLFeatureProvider& output,
                                                                                 const std::string& channelKey, const std::string& timeKey,
                                                                                 const std::string& lenKey) {
    const auto read = [&output](const std::string& name) -> std::optional<MLMultiArray> {
        if (!output.featureNames().contains(name)) return std::nullopt;
        auto value = output.featureValue(name);
        if (!value) return std::nullopt;
        return value->multiArrayValue();
    };
    return ExtractedCaches{read(channelKey), read(timeKey), read(lenKey)};
}

}  // namespace nimbrel
