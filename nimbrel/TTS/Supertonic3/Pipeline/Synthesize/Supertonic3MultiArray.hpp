#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

// Conversions between flat value lists and model arrays for the Supertonic3 pipeline.
struct Supertonic3MultiArray {
    // A new dense array of the shape holding the values in order. Throws
    // Supertonic3Error invalidTensorShape (stage "makeFloat32" / "makeInt32")
    // when the shape's element count (1 for no dimensions) is not the number
    // of values, or a dimension is negative.
    static orvanta::platform::ml::MLMultiArray makeFloat32(std::span<const float> values, std::vector<std::int64_t> shape);
    static orvanta::platform::ml::MLMultiArray makeInt32(std::span<const std::int32_t> values,
                                                         std::vector<std::int64_t> shape);
    // Every element, in row-major order over the shape, as 32-bit floats.
    static std::vector<float> extractFloats(const orvanta::platform::ml::MLMultiArray& array);
};

}  // namespace nimbrel
