/*
 * Creates, converts and reads the multi-dimensional arrays passed to and from the models. The
 * builders check that the shape matches the number of values, allocate through makeArray and then
 * fill the buffer. Bulk copies are used only when the memory is laid out without gaps, which
 * isContiguous decides; otherwise values go one by one through the array's linear index. Shape
 * errors are reported as std::invalid_argument.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using orvanta::platform::signal::Float16;
using orvanta::platform::signal::convertToFloat16;
using orvanta::platform::signal::convertToFloat32;

namespace {

// Types listed here get the aligned, padded buffer in makeArray; any other is left to the
// framework's own allocation.
bool fastPathType(ml::MLMultiArrayDataType type) {
    switch (type) {
        case ml::MLMultiArrayDataType::float16:
        case ml::MLMultiArrayDataType::float32:
        case ml::MLMultiArrayDataType::int32:
        case ml::MLMultiArrayDataType::float64: return true;
        default: return false;
    }
}

// {1, 3, 4} gives 12, a zero dimension gives 0, and an empty shape gives 1, the empty product. The
// sign is tested before the cast, as a negative value would turn into a huge unsigned one.
std::size_t elementCount(const KokoroAneArrays::Shape& shape) {
    std::size_t count = 1;
    for (const std::int64_t d : shape) {
        if (d < 0) throw std::invalid_argument("negative array dimension " + std::to_string(d));
        if (__builtin_mul_overflow(count, static_cast<std::size_t>(d), &count))
            throw std::invalid_argument("array shape is too large");
    }
    return count;
}

void requireCount(const KokoroAneArrays::Shape& shape, std::size_t have) {
    const std::size_t want = elementCount(shape);
    if (want != have)
        throw std::invalid_argument("shape holds " + std::to_string(want) + " elements, got " + std::to_string(have));
}

// Element by element through the linear index; any layout, any numeric type.
void genericCopy(const ml::MLMultiArray& from, const ml::MLMultiArray& to, std::int64_t n) {
    // Values pass through float, so an int32 beyond 24 bits of precision is rounded: 16777217
    // arrives as 16777216.
    for (std::int64_t i = 0; i < n; ++i) to.setValue(i, static_cast<double>(static_cast<float>(from.value(i))));
}

// Copies the source into a new array of the given shape and type. The shape may differ from the
// source's as long as the element count agrees: {2, 6} can become {1, 12}. The source is left
// unchanged.
ml::MLMultiArray retyped(const KokoroAneArrays::Shape& shape, const ml::MLMultiArray& source,
                         ml::MLMultiArrayDataType type) {
    requireCount(shape, static_cast<std::size_t>(source.count()));
    ml::MLMultiArray out = KokoroAneArrays::makeArray(shape, type);
    const std::int64_t n = source.count();
    const auto un = static_cast<std::size_t>(n);
    // The bulk branches below walk raw memory from the first element, so a gap in either array's
    // strides would make them read or write the wrong elements.
    if (!KokoroAneArrays::isContiguous(source) || !KokoroAneArrays::isContiguous(out)) {
        genericCopy(source, out, n);
    } else if (source.dataType() == type) {
        if (un > 0) std::memcpy(out.dataPointer(), source.dataPointer(), un * ml::elementSize(type));
    } else if (source.dataType() == ml::MLMultiArrayDataType::float32 && type == ml::MLMultiArrayDataType::float16) {
        convertToFloat16({static_cast<const float*>(source.dataPointer()), un}, {out.data<Float16>(), un});
    } else if (source.dataType() == ml::MLMultiArrayDataType::float16 && type == ml::MLMultiArrayDataType::float32) {
        convertToFloat32({static_cast<const Float16*>(source.dataPointer()), un}, {out.data<float>(), un});
    } else {
        // Reached for type pairs without a bulk converter, such as int32 to float16.
        genericCopy(source, out, n);
    }
    return out;
}

}  // namespace

// The buffer is larger than the shape needs: {2, 3} in float16 takes 6 * 2 = 12 bytes plus
// spareBytes. Both the product and the sum are checked, because a wrapped size would allocate too
// little memory.
ml::MLMultiArray KokoroAneArrays::makeArray(const Shape& shape, DataType type) {
    if (!fastPathType(type)) return ml::MLMultiArray(shape, type);
    const std::size_t count = elementCount(shape);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, ml::elementSize(type), &bytes) ||
        __builtin_add_overflow(bytes, spareBytes, &bytes))
        throw std::invalid_argument("array shape is too large");
    // allocateAligned hands back zeroed, 64-byte aligned memory.
    void* data = ml::allocateAligned(bytes);
    try {
        // The array takes over the buffer, and its deleter frees it along with the array.
        return ml::MLMultiArray(data, shape, type, ml::contiguousStrides(shape), [](void* p) { std::free(p); });
    } catch (...) {
        // If the constructor throws, no array exists to own the buffer, so it is released here
        // before the error travels on.
        std::free(data);
        throw;
    }
}

ml::MLMultiArray KokoroAneArrays::int32Array(const Shape& shape, std::span<const std::int32_t> values) {
    requireCount(shape, values.size());
    ml::MLMultiArray out = makeArray(shape, DataType::int32);
    // A raw copy is enough because makeArray lays int32 out with contiguous strides. The empty
    // case is skipped since memcpy must not be given a null pointer, even for zero bytes.
    if (!values.empty()) std::memcpy(out.dataPointer(), values.data(), values.size_bytes());
    return out;
}

ml::MLMultiArray KokoroAneArrays::float16Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    ml::MLMultiArray out = makeArray(shape, DataType::float16);
    convertToFloat16(values, {out.data<Float16>(), values.size()});
    return out;
}

ml::MLMultiArray KokoroAneArrays::float32Array(const Shape& shape, std::span<const float> values) {
    requireCount(shape, values.size());
    ml::MLMultiArray out = makeArray(shape, DataType::float32);
    if (!values.empty()) std::memcpy(out.dataPointer(), values.data(), values.size_bytes());
    return out;
}

ml::MLMultiArray KokoroAneArrays::float16Array(const Shape& shape, const MLMultiArray& source) {
    return retyped(shape, source, DataType::float16);
}

ml::MLMultiArray KokoroAneArrays::float32Array(const Shape& shape, const MLMultiArray& source) {
    return retyped(shape, source, DataType::float32);
}

// Returns the elements in linear index order, whatever the strides. Contiguous float32 and float16
// are read in bulk; other types and padded layouts go element by element.
std::vector<float> KokoroAneArrays::readFloats(const MLMultiArray& array) {
    const auto n = static_cast<std::size_t>(array.count());
    std::vector<float> out(n);
    if (n == 0) return out;
    if (isContiguous(array) && array.dataType() == DataType::float32) {
        std::memcpy(out.data(), array.dataPointer(), n * sizeof(float));
    } else if (isContiguous(array) && array.dataType() == DataType::float16) {
        convertToFloat32({static_cast<const Float16*>(array.dataPointer()), n}, out);
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    }
    return out;
}

// Walks from the last dimension to the first, tracking the stride a gapless layout would have.
// Shape {2, 3} expects strides {3, 1}; with {4, 1} each row has a gap and the answer is false.
bool KokoroAneArrays::isContiguous(const MLMultiArray& array) noexcept {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        // A dimension below 2 is never stepped along, so its stride is ignored: {2, 1, 3} with
        // strides {3, 99, 1} still counts as contiguous.
        if (shape[k] >= 2 && strides[k] != expected) return false;
        expected *= shape[k] < 2 ? 1 : shape[k];
    }
    return true;
}

}  // namespace nimbrel
