/*
 * Keeps lists of idle arrays in a map keyed by shape and element type, all under one mutex.
 * getArray takes from the back of a list or allocates, and returnArray puts arrays back within a
 * limit that shrinks as keys are added. The lock is also held during allocation, so other callers
 * wait for it.
 */
#include "nimbrel/Shared/MLArrayCache.hpp"

#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include <algorithm>
#include <functional>

namespace nimbrel {

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::size_t hash = std::hash<std::size_t>{}(key.shape.size());
    // Mixing in the running hash makes the order of dimensions count, so {1, 80} and {80, 1}
    // normally hash differently.
    auto combine = [&](std::size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
    for (auto d : key.shape) combine(std::hash<std::int64_t>{}(d));
    combine(std::hash<std::int32_t>{}(static_cast<std::int32_t>(key.dataType)));
    return hash;
}

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

MLMultiArray MLArrayCache::getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    // A list emptied here keeps its key, which still counts when returnArray divides the limit.
    if (auto it = cache_.find(CacheKey{shape, dataType}); it != cache_.end() && !it->second.empty()) {
        MLMultiArray array = std::move(it->second.back());
        it->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(const MLMultiArray& array) {
    std::lock_guard lock(mutex_);
    CacheKey key{array.shape(), array.dataType()};
    // The array's own key is not counted if it is new. With a maximum of 100 and three keys the
    // limit is 33 each; with more than 100 keys it is 0 and returned arrays are dropped. Lists
    // that were filled under an earlier, higher limit are not trimmed.
    const auto keys = std::max<std::size_t>(cache_.size(), 1);
    const auto limit = static_cast<std::size_t>(std::max(maxCacheSize_, 0)) / keys;
    auto it = cache_.find(key);
    const std::size_t held = it == cache_.end() ? 0 : it->second.size();
    if (held >= limit) return;
    if (it == cache_.end()) it = cache_.emplace(std::move(key), std::vector<MLMultiArray>{}).first;
    it->second.push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    // With a maximum of 100, 10 shapes get min(10, 5) = 5 arrays each and 30 shapes get 3. The
    // empty check above prevents a division by zero.
    const auto perEntry = std::min<std::size_t>(static_cast<std::size_t>(std::max(maxCacheSize_, 0)) / shapes.size(), 5);
    std::lock_guard lock(mutex_);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<MLMultiArray> arrays;
        try {
            for (std::size_t i = 0; i < perEntry; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            // The key's earlier list, if any, stays as it was, because the map is changed only
            // after the whole batch succeeds.
            continue;
        }
        cache_.insert_or_assign(CacheKey{shape, dataType}, std::move(arrays));
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, dataType});
    return it == cache_.end() ? 0 : it->second.size();
}

std::size_t MLArrayCache::keyCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace nimbrel
