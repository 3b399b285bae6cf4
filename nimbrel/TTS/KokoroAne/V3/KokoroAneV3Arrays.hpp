#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// Builds, reads and converts the multi-arrays of the version 3 runtime.
// Arrays made here are new, dense and row-major. A value count other than
// the product of the shape (an empty shape is one value) throws
// std::invalid_argument rather than overrunning the storage.
struct KokoroAneV3Arrays {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using Shape = std::vector<std::int64_t>;

    static MLMultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values);
    static MLMultiArray float16Array(const Shape& shape, std::span<const float> values);
    static MLMultiArray float32Array(const Shape& shape, std::span<const float> values);
    // The source's elements in row-major order, converted, under a new shape
    // of the same element count.
    static MLMultiArray float16Array(const Shape& shape, const MLMultiArray& source);
    static MLMultiArray float32Array(const Shape& shape, const MLMultiArray& source);
    // Every element in row-major order, as floats.
    static std::vector<float> readFloats(const MLMultiArray& array);

    // Row-major contiguity; dimensions of size 0 or 1 are not tested.
    static bool isContiguous(const MLMultiArray& array);
};

}  // namespace nimbrel
