/*
 * Moves numbers between plain vectors and multi-arrays, converting between float widths on the
 * way. The builders compare the value count with the shape before they allocate, then write the
 * storage as one block. Reading and converting choose a route by memory layout: a contiguous array
 * of a matching float type is handled in bulk, others element by element. A source with gaps or
 * reordered strides is first read into a flat vector and then goes through the same builders.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"

#include <cstring>
#include <stdexcept>

namespace nimbrel {

using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

namespace {

std::int64_t elementCount(const KokoroAneV3Arrays::Shape& shape) {
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        // Without this test two negative dimensions could cancel out: {-2, -3} would count as 6
        // elements.
        if (dimension < 0) throw std::invalid_argument("negative array dimension");
        count *= dimension;
    }
    return count;
}

// Runs before the bulk copies, which rely on it to stay within the new array's storage.
void requireCount(const KokoroAneV3Arrays::Shape& shape, std::size_t values) {
    if (elementCount(shape) != static_cast<std::int64_t>(values))
        throw std::invalid_argument("array values do not match the shape");
}

void genericCopy(const KokoroAneV3Arrays::MLMultiArray& source, const KokoroAneV3Arrays::MLMultiArray& destination, std::int64_t count) {
    // Values are narrowed to float first, so this route gives the same precision as readFloats. An
    // int32 source value of 16777217 arrives as 16777216.
    for (std::int64_t i = 0; i < count; ++i)
        destination.setValue(i, static_cast<double>(static_cast<float>(source.value(i))));
}

KokoroAneV3Arrays::MLMultiArray convertedCopy(const KokoroAneV3Arrays::Shape& shape, const KokoroAneV3Arrays::MLMultiArray& source,
                                              MLMultiArrayDataType type) {
    // Memory order is not element order in such a source, so a block copy would scramble it. The
    // builders repeat the count check against the new shape.
    if (!KokoroAneV3Arrays::isContiguous(source)) {
        const auto values = KokoroAneV3Arrays::readFloats(source);
        return type == MLMultiArrayDataType::float16 ? KokoroAneV3Arrays::float16Array(shape, values)
                                                     : KokoroAneV3Arrays::float32Array(shape, values);
    }
    // Only the counts have to agree, so a {1, 6} source may become {2, 3}.
    requireCount(shape, static_cast<std::size_t>(source.count()));
    KokoroAneV3Arrays::MLMultiArray result(shape, type);
    const auto count = static_cast<std::size_t>(source.count());
    if (source.dataType() == type) {
        // With equal types the bytes are copied as they are, without rounding. The count test
        // keeps memcpy away from the pointers of an empty array, which may be null.
        if (count) std::memcpy(result.dataPointer(), source.dataPointer(), count * orvanta::platform::ml::elementSize(type));
    } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
        orvanta::platform::signal::convertToFloat32({source.data<Float16>(), count}, {result.data<float>(), count});
    } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
        orvanta::platform::signal::convertToFloat16({source.data<float>(), count}, {result.data<Float16>(), count});
    } else {
        // Reached by sources that are neither float16 nor float32, such as int32.
        genericCopy(source, result, source.count());
    }
    return result;
}

}  // namespace

// Walks from the last dimension to the first, tracking the stride a dense layout would have. Shape
// {2, 3} needs strides {3, 1}; {1, 3} passes with any first stride, because that dimension is
// never stepped along.
bool KokoroAneV3Arrays::isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t expected = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (shape[d] > 1 && strides[d] != expected) return false;
        // A zero dimension turns this to 0, so an empty array can be reported as not contiguous.
        // Callers then take the element route, which has nothing to visit.
        expected *= shape[d];
    }
    return true;
}

KokoroAneV3Arrays::MLMultiArray KokoroAneV3Arrays::int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, values.size());
    MLMultiArray result(shape, MLMultiArrayDataType::int32);
    if (!values.empty()) std::memcpy(result.dataPointer(), values.data(), values.size_bytes());
    return result;
}

KokoroAneV3Arrays::MLMultiArray KokoroAneV3Arrays::float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    MLMultiArray result(shape, MLMultiArrayDataType::float16);
    // Narrowing to float16 can round values, unlike the int32 and float32 builders, which copy
    // bits.
    orvanta::platform::signal::convertToFloat16(values, {result.data<Float16>(), values.size()});
    return result;
}

KokoroAneV3Arrays::MLMultiArray KokoroAneV3Arrays::float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    MLMultiArray result(shape, MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(result.dataPointer(), values.data(), values.size_bytes());
    return result;
}

KokoroAneV3Arrays::MLMultiArray KokoroAneV3Arrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

KokoroAneV3Arrays::MLMultiArray KokoroAneV3Arrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

std::vector<float> KokoroAneV3Arrays::readFloats(const MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        if (count) std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        // Each float16 value has an exact float32 form, so widening loses nothing.
        orvanta::platform::signal::convertToFloat32({array.data<Float16>(), count}, values);
    } else {
        // Handles strided arrays and other element types through the indexed accessor, slower than
        // the block routes but independent of layout.
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return values;
}

}  // namespace nimbrel
