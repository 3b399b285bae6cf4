#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// Builds the multi-arrays each staged model expects and re-types their
// outputs. Created arrays are row-major, 64-byte aligned and zero-filled, with
// 16 384 spare bytes after the last element. Copies take one block copy or
// one planar conversion when both sides are densely packed.
//
// A value count (or source element count) that differs from the shape's
// element count throws std::invalid_argument; nothing is written.
struct KokoroAneArrays {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;
    using DataType = orvanta::platform::ml::MLMultiArrayDataType;
    using Shape = std::vector<std::int64_t>;

    static constexpr std::size_t spareBytes = 16384;

    // Zero-filled array of the shape. A negative dimension or an element
    // count whose byte size overflows throws std::invalid_argument.
    static MLMultiArray makeArray(const Shape& shape, DataType type);

    static MLMultiArray int32Array(const Shape& shape, std::span<const std::int32_t> values);
    static MLMultiArray float16Array(const Shape& shape, std::span<const float> values);
    static MLMultiArray float32Array(const Shape& shape, std::span<const float> values);
    // New array of the given width holding the source's values in linear order.
    static MLMultiArray float16Array(const Shape& shape, const MLMultiArray& source);
    static MLMultiArray float32Array(const Shape& shape, const MLMultiArray& source);

    // Every element in linear order, narrowed to 32-bit floats.
    static std::vector<float> readFloats(const MLMultiArray& array);

    // Densely packed: dimensions of size 2 or more have exactly the row-major
    // stride; the stride of a dimension of size 0 or 1 is never looked at.
    static bool isContiguous(const MLMultiArray& array) noexcept;
};

}  // namespace nimbrel
