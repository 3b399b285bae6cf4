#pragma once

#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// The zero caches a cache-aware streaming encoder gets on its first chunk
// (and after every reset), and the updated caches read back from its output.
struct EncoderCacheManager {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using MLMultiArrayDataType = orvanta::platform::ml::MLMultiArrayDataType;

    struct CacheConfig {
        std::vector<std::int64_t> channelShape;  // attention-context cache
        std::vector<std::int64_t> timeShape;     // convolution cache
        std::vector<std::int64_t> lenShape;      // cache length, one element
        bool operator==(const CacheConfig&) const = default;
    };

    struct Caches {
        MLMultiArray channel;  // float32
        MLMultiArray time;     // float32
        MLMultiArray len;      // int32
    };

    struct ExtractedCaches {
        std::optional<MLMultiArray> channel;
        std::optional<MLMultiArray> time;
        std::optional<MLMultiArray> len;
    };

    // Largest tensor made here; real caches are a few megabytes, so a bigger
    // shape is a damaged configuration rather than something to allocate.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

    // A zero-filled tensor. The shape is checked before anything is
    // allocated: std::invalid_argument for no dimensions, a negative
    // dimension, or more than kMaxBytes.
    static MLMultiArray createZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    // Channel, then time, then length; the first failure propagates.
    static Caches createInitialCaches(const CacheConfig& config);
    // Each name's multi-array, or nothing when the output lacks the name or
    // holds something else under it. Names are matched exactly.
    static ExtractedCaches extractCachesFromOutput(const orvanta::platform::ml::MLFeatureProvider& output, const std::string& channelKey,
                                                   const std::string& timeKey, const std::string& lenKey);
};

}  // namespace nimbrel
