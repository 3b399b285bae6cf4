/*
 * Copies flat value arrays into dense model arrays and reads model arrays back as flat 32-bit
 * floats. Both builders go through one template that checks the shape's element count before it
 * allocates, so a bad shape throws before a byte is copied. Reading takes the shortest path the
 * storage allows: a block copy for dense float32, a plain loop or bulk conversion for other dense
 * types, and a per-element offset lookup where strides leave gaps or reorder memory. No state is
 * kept between calls.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"

#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/Signal/Float16.hpp"

#include <cstring>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace multiArrayDetail {

// The product starts at 1, so an empty shape needs exactly one value, and a zero dimension matches
// only an empty span. For example, {1, 3} accepts three values and throws for four.
template <typename T>
ml::MLMultiArray makeArray(std::span<const T> values, const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    bool valid = true;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) {
            valid = false;
            break;
        }
        count *= dimension;
    }
    if (!valid || count != static_cast<std::int64_t>(values.size())) {
        throw StyleTTS2Error(StyleTTS2Error::InvalidTensorShape{
            "multi-array", StyleTTS2GlueOps::shapeText(shape) + " (" + (valid ? std::to_string(count) : "no") + " values)",
            std::to_string(values.size()) + " values"});
    }
    ml::MLMultiArray array(shape, ml::dataTypeOf<T>());
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
    return array;
}

// Walks the elements in row-major order and asks the array where each one is stored. T must match
// the array's data type, and out must already hold count() elements, since it is written by index.
template <typename T, typename Convert>
void readStrided(const ml::MLMultiArray& array, std::vector<float>& out, Convert convert) {
    const T* data = static_cast<const T*>(array.dataPointer());
    for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = convert(data[array.offsetOfLinearIndex(i)]);
}

}  // namespace multiArrayDetail

ml::MLMultiArray StyleTTS2MultiArray::makeFloat32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
    return multiArrayDetail::makeArray<float>(values, shape);
}

ml::MLMultiArray StyleTTS2MultiArray::makeInt32(std::span<const std::int32_t> values,
                                                const std::vector<std::int64_t>& shape) {
    return multiArrayDetail::makeArray<std::int32_t>(values, shape);
}

std::vector<float> StyleTTS2MultiArray::extractFloats(const ml::MLMultiArray& array) {
    const auto n = static_cast<std::size_t>(array.count());
    const bool dense = array.isContiguous();
    if (dense && n > 0 && array.dataType() == ml::MLMultiArrayDataType::float32) {
        // One pass: no zero fill before the copy.
        const auto* data = static_cast<const float*>(array.dataPointer());
        return std::vector<float>(data, data + n);
    }
    std::vector<float> out(n);
    // Returns before the data pointer is used, so an empty array never reaches a conversion.
    if (n == 0) return out;
    switch (array.dataType()) {
        case ml::MLMultiArrayDataType::float32:
            if (dense) std::memcpy(out.data(), array.dataPointer(), n * sizeof(float));
            else multiArrayDetail::readStrided<float>(array, out, [](float v) { return v; });
            break;
        case ml::MLMultiArrayDataType::float16:
            if (dense) {
                orvanta::platform::signal::convertToFloat32(
                    std::span(static_cast<const ml::Float16*>(array.dataPointer()), n), out);
            } else {
                multiArrayDetail::readStrided<ml::Float16>(array, out, [](ml::Float16 v) { return static_cast<float>(v); });
            }
            break;
        case ml::MLMultiArrayDataType::float64:
            if (dense) {
                const auto* data = static_cast<const double*>(array.dataPointer());
                for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(data[i]);
            } else {
                multiArrayDetail::readStrided<double>(array, out, [](double v) { return static_cast<float>(v); });
            }
            break;
        case ml::MLMultiArrayDataType::int32:
            if (dense) {
                const auto* data = static_cast<const std::int32_t*>(array.dataPointer());
                // Integers beyond 2^24 in magnitude can lose their lowest bits here: 16777217
                // becomes 16777216.
                for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(data[i]);
            } else {
                multiArrayDetail::readStrided<std::int32_t>(array, out, [](std::int32_t v) { return static_cast<float>(v); });
            }
            break;
        // Types without a case above are read one element at a time through the array's own
        // accessor, dense or not.
        default:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
            break;
    }
    return out;
}

std::vector<std::int64_t> StyleTTS2MultiArray::shape(const ml::MLMultiArray& array) { return array.shape(); }

}  // namespace nimbrel
