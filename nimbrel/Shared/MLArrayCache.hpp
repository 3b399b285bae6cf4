#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

// Recycles model input arrays by shape and type. Arrays come back as their
// last user left them (never cleared); an array handed back must no longer be
// used by the one who gave it. Operations run one at a time.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };

    explicit MLArrayCache(int maxCacheSize);

    // A cached array of the shape and type, or a new zero-cleared aligned one
    // (ANEMemoryError when it cannot be made; new arrays are not recorded).
    MLMultiArray getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    // Keeps the array for reuse while its key holds fewer than
    // maxCacheSize / (number of keys) arrays; drops it otherwise.
    void returnArray(const MLMultiArray& array);
    // Replaces each key's list with min(maxCacheSize / count, 5) new arrays;
    // an entry that cannot be made is skipped silently.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
    // Forgets every cached array and key.
    void clear();

    // For tests and diagnostics: arrays held under a key (0 for an unknown
    // key), and the number of keys.
    std::size_t cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const;
    std::size_t keyCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<MLMultiArray>, CacheKeyHash> cache_;
    int maxCacheSize_;
};

// The process-wide cache (100 arrays).
MLArrayCache& sharedMLArrayCache();

}  // namespace nimbrel
