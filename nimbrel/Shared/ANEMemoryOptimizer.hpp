#pragma once

#include "nimbrel/Shared/ANEMemoryUtils.hpp"

#include <map>
#include <mutex>
#include <span>
#include <string>

namespace nimbrel {

// A keyed pool of aligned model arrays, reused from call to call without
// clearing. A pooled array is shared by every caller of its key: the owner
// must not hand one key to two users at once. Failures are DiarizerError
// (memoryAllocationFailed, invalidArrayBounds).
class ANEMemoryOptimizer {
public:
    static constexpr int aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr int aneTileSize = ANEMemoryUtils::aneTileSize;

    // A zero-cleared aligned array.
    MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    // The key's array when its shape and type match, as its last user left
    // it; else a new zero-cleared one that replaces the key's entry.
    MLMultiArray getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    void initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    void clearBufferPool();
    // Copies floats into a float32 array from element `offset` on (logical
    // order, through the strides), as many as fit; with `pad` the elements
    // after them become 0. Arrays of another type are left alone. An offset
    // beyond the array's count throws DiarizerError invalidArrayBounds.
    void optimizedCopy(std::span<const float> from, const MLMultiArray& to, std::int64_t offset, bool pad);
    // A view at an element offset with the padded strides of the shape.
    MLMultiArray createZeroCopyView(const MLMultiArray& source, const std::vector<std::int64_t>& shape, std::int64_t offset);

private:
    std::mutex bufferLock_;
    std::map<std::string, MLMultiArray> bufferPool_;
};

}  // namespace nimbrel
