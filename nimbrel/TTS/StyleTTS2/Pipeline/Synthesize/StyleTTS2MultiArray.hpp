#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvanta::platform::ml {
class MLMultiArray;
}

namespace nimbrel {

// Flat arrays to and from the model layer's multi-arrays.
struct StyleTTS2MultiArray {
    // A dense row-major array of the shape holding the values in order (an
    // empty shape holds one value). A shape whose element count differs from
    // the number of values, or with a negative dimension, throws
    // StyleTTS2Error::invalidTensorShape (stage "multi-array").
    static orvanta::platform::ml::MLMultiArray makeFloat32(std::span<const float> values,
                                                           const std::vector<std::int64_t>& shape);
    static orvanta::platform::ml::MLMultiArray makeInt32(std::span<const std::int32_t> values,
                                                         const std::vector<std::int64_t>& shape);

    // Every element in row-major order of the shape, as 32-bit floats:
    // float16 widened, float64 rounded, integers converted. The strides are
    // followed, so padded outputs read correctly.
    static std::vector<float> extractFloats(const orvanta::platform::ml::MLMultiArray& array);

    static std::vector<std::int64_t> shape(const orvanta::platform::ml::MLMultiArray& array);
};

}  // namespace nimbrel
