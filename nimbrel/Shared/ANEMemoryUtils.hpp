#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace nimbrel {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

// Errors of the aligned-array helpers; they carry no text of their own.
class ANEMemoryError : public std::exception {
public:
    enum class Case { allocationFailed, invalidShape, unsupportedDataType };
    explicit ANEMemoryError(Case kind) : kind_(kind) {}
    Case kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Case kind_;
};

// Helpers that lay model inputs out for the accelerator: storage aligned to
// 64 bytes, rows padded to a multiple of 16 elements, views without copies.
// Every operation follows the arrays' strides, so padded rows are never read
// or written as if they were elements.
struct ANEMemoryUtils {
    static constexpr int aneAlignment = 64;
    static constexpr int aneTileSize = 16;

    // A new array with padded strides that owns its storage. Without
    // `zeroClear` the storage is not promised to be zero.
    static MLMultiArray createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType, bool zeroClear);
    // A view `offset` elements into `source` with the given strides (or the
    // padded strides of the shape); invalidShape when it would reach past the
    // source. The view keeps the source's storage alive.
    static MLMultiArray createZeroCopyView(const MLMultiArray& source, std::int64_t offset, const std::vector<std::int64_t>& shape,
                                           const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);
    // Copies every element between arrays of one shape and type whose strides
    // may differ; invalidShape for different shapes or types, too few strides
    // or an innermost stride other than 1.
    static void strideAwareCopy(const MLMultiArray& from, const MLMultiArray& to);
    // A half-precision copy of a float32 array (unsupportedDataType otherwise).
    static MLMultiArray convertToFloat16(const MLMultiArray& source);
    // Innermost stride 1, rows padded to 16 elements, outer strides packed.
    static std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
    static std::size_t getElementSize(MLMultiArrayDataType dataType);
    // Bytes of storage of a padded array: a multiple of 64, at least 64.
    static std::size_t alignedStorageSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
};

// Reads the first and last elements so the storage is touched before a
// prediction; changes nothing.
void prefetchToNeuralEngine(const MLMultiArray& array);

}  // namespace nimbrel
