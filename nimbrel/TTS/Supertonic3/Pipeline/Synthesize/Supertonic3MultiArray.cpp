/*
 * Copies flat value lists into dense model arrays and reads model arrays back as flat floats. Both
 * makers go through one template, which compares the shape with the number of values before it
 * allocates or copies anything. Reading back takes block or typed loops for contiguous data and
 * falls back to access by element for the rest, so callers need not know a model's output layout
 * or type.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {
namespace supertonic3_multi_array {

// The element count of a shape, or -1 for a negative dimension or one past int64.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t d : shape) {
        if (d < 0) return -1;
        // Dividing first detects an overflow without causing it: count * d would pass the maximum
        // exactly when count exceeds max / d. A zero dimension is skipped to avoid dividing by
        // zero.
        if (d != 0 && count > std::numeric_limits<std::int64_t>::max() / d) return -1;
        count *= d;
    }
    return count;
}

template <class T>
ml::MLMultiArray make(std::span<const T> values, std::vector<std::int64_t> shape, const char* stage) {
    const std::int64_t count = elementCount(shape);
    // The negative case is tested first, because -1 cast to unsigned would be a huge count. Shape
    // {2, 3} with 5 values throws, reporting 6 against 5.
    if (count < 0 || static_cast<std::uint64_t>(count) != values.size())
        throw Supertonic3Error(Supertonic3Error::InvalidTensorShape{
            stage, (count < 0 ? std::string("?") : std::to_string(count)) + " (shape " + Supertonic3Error::arrayText(shape) + ")",
            std::to_string(values.size())});
    ml::MLMultiArray array(std::move(shape), ml::dataTypeOf<T>());
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

}  // namespace supertonic3_multi_array
}  // namespace

ml::MLMultiArray Supertonic3MultiArray::makeFloat32(std::span<const float> values, std::vector<std::int64_t> shape) {
    return supertonic3_multi_array::make(values, std::move(shape), "makeFloat32");
}

ml::MLMultiArray Supertonic3MultiArray::makeInt32(std::span<const std::int32_t> values, std::vector<std::int64_t> shape) {
    return supertonic3_multi_array::make(values, std::move(shape), "makeInt32");
}

std::vector<float> Supertonic3MultiArray::extractFloats(const ml::MLMultiArray& array) {
    const std::int64_t count = array.count();
    if (count > 0 && array.isContiguous() && array.dataType() == ml::MLMultiArrayDataType::float32) {
        // One pass: no zero fill before the copy.
        const auto* values = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(values, values + count);
    }
    // A negative count is treated as zero, which keeps the cast to an unsigned size from becoming
    // enormous.
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    if (out.empty()) return out;
    if (array.isContiguous()) {
        switch (array.dataType()) {
            case ml::MLMultiArrayDataType::float32:
                std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
                return out;
            case ml::MLMultiArrayDataType::float16: {
                const auto* half = array.data<ml::Float16>();
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(half[i]);
                return out;
            }
            case ml::MLMultiArrayDataType::float64: {
                const auto* wide = array.data<double>();
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(wide[i]);
                return out;
            }
            // Floats hold whole numbers exactly only up to 2^24, so larger ones may be rounded:
            // 16777217 becomes 16777216.
            case ml::MLMultiArrayDataType::int32: {
                const auto* ints = array.data<std::int32_t>();
                for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(ints[i]);
                return out;
            }
            // Leaves the switch without returning, so the strided loop below handles the type.
            default: break;
        }
    }
    // Padded layouts and other element types go element by element, through the strides.
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

}  // namespace nimbrel
