#pragma once

#include <cstdint>
#include <vector>

namespace orvanta::platform::ml {
class MLMultiArray;
class MLState;
}  // namespace orvanta::platform::ml

namespace nimbrel {

// Helpers both Chatterbox synthesisers use at the model boundary.
struct ChatterboxMLSupport {
    // The elements of a float16 or float32 array in row-major order of its
    // shape, as 32-bit floats, whatever its (innermost-dense) strides.
    // Throws ChatterboxError::processingFailed for another type, an innermost
    // stride other than 1, or strides that reach past the array's storage.
    static std::vector<float> floatBuffer(const orvanta::platform::ml::MLMultiArray& array);
    // The same into `out`, reusing its storage (per-step reads); `out` is
    // left as it was when the array is refused.
    static void floatBuffer(const orvanta::platform::ml::MLMultiArray& array, std::vector<float>& out);

    // Writes the prefill's key/value caches (all layers back to back) into the
    // decoder state's float16 tensors "kv_k_<l>" and "kv_v_<l>". Throws
    // ChatterboxError::processingFailed when a cache holds fewer than
    // layerCount x layerElements values or a state tensor is not float16 or
    // holds fewer than layerElements values; the state is untouched when the
    // caches fail to read.
    static void seedState(orvanta::platform::ml::MLState& state, const orvanta::platform::ml::MLMultiArray& kvK,
                          const orvanta::platform::ml::MLMultiArray& kvV, std::int64_t layerCount,
                          std::int64_t layerElements);
};

}  // namespace nimbrel
