/*
 * Moves tensor data between model arrays and plain float storage. One part unpacks an array with
 * strided outer dimensions into a dense row-major vector. The other splits two caches, laid out
 * layer after layer, into the per-layer float16 tensors of a decoder state, reading dense caches
 * in place and unpacking the rest through the first part. Layout, type and size checks come before
 * the writes they guard, because the copies themselves check nothing.
 */
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxModelSupport.hpp"

#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/Signal/Float16.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using orvanta::platform::signal::Float16;

namespace {

// Used for error text: {2, 3} gives "[2, 3]" and an empty list gives "[]".
std::string chatterboxListText(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

[[noreturn]] void chatterboxProcessingFailed(std::string message) {
    throw ChatterboxError::processingFailed(std::move(message));
}

// The array's own layout bounds its storage (the farthest element it
// addresses), so what remains to refuse is a layout whose offsets overflow.
void chatterboxRequireAddressable(const ml::MLMultiArray& array, std::int64_t total) {
    // An empty array addresses no element, and a dimension of 0 would make shape[d] - 1 negative
    // below.
    if (total == 0) return;
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t last = 0;
    bool overflow = false;
    for (std::size_t d = 0; d < shape.size(); ++d) {
        std::int64_t step = 0;
        // Sums (shape - 1) * stride to get the farthest offset: shape {2, 3} with strides {4, 1}
        // gives 1 * 4 + 2 * 1 = 6. The chain stops at the first overflow, so a wrapped step is not
        // added. Dividing the limit by 8 leaves room to scale an offset to bytes for elements up
        // to 8 bytes wide.
        overflow = overflow || strides[d] < 0 || __builtin_mul_overflow(shape[d] - 1, strides[d], &step) ||
                   __builtin_add_overflow(last, step, &last) ||
                   last > std::numeric_limits<std::int64_t>::max() / 8;
    }
    if (overflow)
        chatterboxProcessingFailed("MLMultiArray strides " + chatterboxListText(strides) + " of shape " +
                                   chatterboxListText(shape) + " overflow");
}

// A state tensor the cache is written into, whole and dense from its start.
ml::MLMultiArray chatterboxStateTensor(const ml::MLState& state, const std::string& name, std::int64_t layerElements) {
    ml::MLMultiArray tensor = state.multiArray(name);
    // A tensor without elements passes with no type or size check, and seedState later skips it
    // instead of failing.
    if (tensor.count() == 0) return tensor;
    if (tensor.dataType() != ml::MLMultiArrayDataType::float16)
        chatterboxProcessingFailed("state " + name + " has dataType " +
                                   std::to_string(ml::toRaw(tensor.dataType())) + ", expected float16");
    // seedState writes with one flat copy, hence the contiguity rule. A larger tensor is accepted,
    // and its values past layerElements keep what they held.
    if (!tensor.isContiguous() || tensor.count() < layerElements)
        chatterboxProcessingFailed("state " + name + " holds " + std::to_string(tensor.count()) +
                                   (tensor.isContiguous() ? "" : " non-contiguous") + " values, expected " +
                                   std::to_string(layerElements));
    return tensor;
}

// A prefill cache as the state seeding reads it: in place when dense (the
// caches run to hundreds of megabytes, so no float copy of them is made),
// else copied out row by row through floatBuffer.
struct ChatterboxCacheView {
    // Filled only when the cache can't be read in place; data then points into it. Moving the view
    // keeps that pointer good, but a copied view would still point at the first one's buffer.
    std::vector<float> copied;
    // Borrowed from the source array when read in place, so that array must outlive the view.
    const void* data = nullptr;
    // Tells seedState whether to read data as Float16 or as float.
    bool half = false;
    std::int64_t count = 0;
};

ChatterboxCacheView chatterboxCacheView(const ml::MLMultiArray& cache) {
    ChatterboxCacheView view;
    const auto type = cache.dataType();
    if (cache.count() > 0 && cache.isContiguous() &&
        (type == ml::MLMultiArrayDataType::float16 || type == ml::MLMultiArrayDataType::float32)) {
        view.data = cache.dataPointer();
        view.half = type == ml::MLMultiArrayDataType::float16;
        view.count = cache.count();
        return view;
    }
    // Empty, strided and other-typed caches come here. floatBuffer throws for types it can't read,
    // so what returns is float data and half stays false.
    view.copied = ChatterboxMLSupport::floatBuffer(cache);
    view.data = view.copied.data();
    view.count = static_cast<std::int64_t>(view.copied.size());
    return view;
}

}  // namespace

std::vector<float> ChatterboxMLSupport::floatBuffer(const ml::MLMultiArray& array) {
    std::vector<float> out;
    floatBuffer(array, out);
    return out;
}

// Treats the array as rows along its last dimension. Each row is dense, so only its starting
// offset has to be worked out from the outer strides, and the row is then copied or widened in one
// go.
void ChatterboxMLSupport::floatBuffer(const ml::MLMultiArray& array, std::vector<float>& out) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // An empty stride list is refused too, since back() on it would be undefined.
    if (strides.empty() || strides.back() != 1)
        chatterboxProcessingFailed("innermost stride " + chatterboxListText(strides) + " unsupported");
    const auto type = array.dataType();
    if (type != ml::MLMultiArrayDataType::float16 && type != ml::MLMultiArrayDataType::float32)
        chatterboxProcessingFailed("unexpected MLMultiArray dataType " + std::to_string(ml::toRaw(type)));
    const std::int64_t total = array.count();
    chatterboxRequireAddressable(array, total);

    out.resize(static_cast<std::size_t>(total));
    // Returning here also keeps inner from being 0 in the division below.
    if (total == 0) return;
    const std::int64_t inner = shape.back();
    const std::int64_t rows = total / inner;
    const std::size_t outer = shape.size() - 1;
    const auto* base = static_cast<const std::uint8_t*>(array.dataPointer());
    const std::size_t width = ml::elementSize(type);
    for (std::int64_t i = 0; i < rows; ++i) {
        std::int64_t offset = 0;
        std::int64_t t = i;
        // Splits the row number into outer indices, last outer dimension first. For shape {2, 3,
        // 4} with strides {32, 8, 1}, row 4 gives 4 % 3 = 1 and 4 / 3 = 1, so the offset is 1 * 8
        // + 1 * 32 = 40. A one-dimensional array skips the loop and starts at 0.
        for (std::size_t d = outer; d-- > 0;) {
            offset += (t % shape[d]) * strides[d];
            t /= shape[d];
        }
        // Strides count elements while base counts bytes, hence the scaling by width.
        const auto* row = base + static_cast<std::size_t>(offset) * width;
        float* target = out.data() + i * inner;
        if (type == ml::MLMultiArrayDataType::float32) {
            std::memcpy(target, row, static_cast<std::size_t>(inner) * sizeof(float));
        } else {
            orvanta::platform::signal::convertToFloat32(
                std::span<const Float16>(reinterpret_cast<const Float16*>(row), static_cast<std::size_t>(inner)),
                std::span<float>(target, static_cast<std::size_t>(inner)));
        }
    }
}

void ChatterboxMLSupport::seedState(ml::MLState& state, const ml::MLMultiArray& kvK, const ml::MLMultiArray& kvV,
                                    std::int64_t layerCount, std::int64_t layerElements) {
    const ChatterboxCacheView keys = chatterboxCacheView(kvK);
    const ChatterboxCacheView values = chatterboxCacheView(kvV);
    std::int64_t need = 0;
    // The sign tests come first because two negative numbers would multiply to a plausible
    // positive need.
    if (layerCount < 0 || layerElements < 0 || __builtin_mul_overflow(layerCount, layerElements, &need))
        chatterboxProcessingFailed("bad cache layout: " + std::to_string(layerCount) + " layers of " +
                                   std::to_string(layerElements) + " values");
    // A cache may hold more than needed; the surplus is ignored.
    for (const auto* cache : {&keys, &values}) {
        if (cache->count < need)
            chatterboxProcessingFailed(std::string(cache == &keys ? "kv_k" : "kv_v") + " holds " +
                                       std::to_string(cache->count) + " values, expected " + std::to_string(need));
    }
    // Every target is checked before the first write, so a bad state is left as it was.
    std::vector<ml::MLMultiArray> targets;
    targets.reserve(static_cast<std::size_t>(2 * layerCount));
    // Keys go to even places and values to odd ones, which the index 2 * l + side below depends
    // on.
    for (std::int64_t l = 0; l < layerCount; ++l) {
        targets.push_back(chatterboxStateTensor(state, "kv_k_" + std::to_string(l), layerElements));
        targets.push_back(chatterboxStateTensor(state, "kv_v_" + std::to_string(l), layerElements));
    }
    for (std::int64_t l = 0; l < layerCount; ++l) {
        for (int side = 0; side < 2; ++side) {
            const ml::MLMultiArray& tensor = targets[static_cast<std::size_t>(2 * l + side)];
            if (tensor.count() == 0) continue;
            const ChatterboxCacheView& source = side == 0 ? keys : values;
            const auto count = static_cast<std::size_t>(layerElements);
            // The state is float16, so a float16 cache needs only a byte copy while a float32 one
            // is narrowed on the way. Layer l starts at l * layerElements: with 100 values a
            // layer, layer 2 starts at 200.
            if (source.half) {
                std::memcpy(tensor.data<Float16>(), static_cast<const Float16*>(source.data) + l * layerElements,
                            count * sizeof(Float16));
            } else {
                orvanta::platform::signal::convertToFloat16(
                    std::span<const float>(static_cast<const float*>(source.data) + l * layerElements, count),
                    std::span<Float16>(tensor.data<Float16>(), count));
            }
        }
    }
}

}  // namespace nimbrel
