/*
 * Keeps reusable aligned arrays in a map keyed by string, and copies floats into arrays or makes
 * views of them for its callers. Allocation and view making are handed to ANEMemoryUtils, whose
 * errors leave here as DiarizerError. The map is touched only under bufferLock_; the copy and view
 * methods use neither the map nor the lock, so callers must keep concurrent writes to one array
 * apart themselves.
 */
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"

#include "nimbrel/Shared/DiarizerError.hpp"

#include <cstring>

namespace nimbrel {

MLMultiArray ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    try {
        // Every std::exception is caught, so a rejected shape reaches the caller as
        // MemoryAllocationFailed just as a failed allocation does.
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::MemoryAllocationFailed{});
    }
}

MLMultiArray ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    if (auto it = bufferPool_.find(key); it != bufferPool_.end() && it->second.shape() == shape && it->second.dataType() == dataType) {
        return it->second;
    }
    // createAlignedArray takes no lock, so it can be called while bufferLock_ is held. If it
    // throws, the key's old entry stays in the pool.
    auto array = createAlignedArray(shape, dataType);
    bufferPool_.insert_or_assign(key, array);
    return array;
}

void ANEMemoryOptimizer::initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    bufferPool_.insert_or_assign(key, createAlignedArray(shape, dataType));
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> from, const MLMultiArray& to, std::int64_t offset, bool pad) {
    if (to.dataType() != MLMultiArrayDataType::float32) return;
    if (offset < 0 || offset > to.count()) throw DiarizerError(DiarizerError::InvalidArrayBounds{});
    // An offset equal to the count passes the check and copies nothing. With 10 elements, offset 8
    // and 5 floats, min(5, 2) copies 2 and drops the other 3.
    const std::int64_t copied = std::min<std::int64_t>(static_cast<std::int64_t>(from.size()), to.count() - offset);
    auto* target = to.data<float>();
    if (to.isContiguous()) {
        if (copied > 0) std::memmove(target + offset, from.data(), static_cast<std::size_t>(copied) * sizeof(float));
        if (pad && offset + copied < to.count()) {
            std::memset(target + offset + copied, 0, static_cast<std::size_t>(to.count() - offset - copied) * sizeof(float));
        }
        return;
    }
    for (std::int64_t i = 0; i < copied; ++i) target[to.offsetOfLinearIndex(offset + i)] = from[static_cast<std::size_t>(i)];
    if (pad) {
        for (std::int64_t i = offset + copied; i < to.count(); ++i) target[to.offsetOfLinearIndex(i)] = 0.0f;
    }
}

MLMultiArray ANEMemoryOptimizer::createZeroCopyView(const MLMultiArray& source, const std::vector<std::int64_t>& shape, std::int64_t offset) {
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryError&) {
        throw DiarizerError(DiarizerError::InvalidArrayBounds{});
    }
}

}  // namespace nimbrel
