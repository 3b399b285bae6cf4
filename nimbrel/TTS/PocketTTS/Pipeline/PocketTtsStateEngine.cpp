/*
 * Runs the PocketTTS prefill and generate models over a key/value cache that lives inside an
 * MLState, and keeps the next free position beside it. The cache is first set by reset() or
 * resetToZero(), then extended by prefill() with conditioning rows and by generateFrame() one
 * position at a time; captureSnapshot() reads it back in the form reset() accepts. These calls
 * hold one mutex from start to end, because the state tensors and position_ describe the same
 * cache and have to change together. Tensors are found by a per-layer name and copied as raw
 * 16-bit patterns, in one block or along their strides. fp16Snapshot() touches no engine state and
 * turns a voice's float cache into such buffers.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/Signal/Float16.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using ml::MLDictionaryFeatureProvider;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

// std::visit needs an overload for each alternative of Case, so a new error case does not compile
// until its text is added here.
std::string describeStateError(const PocketTtsStateError::Case& kind) {
    struct Visitor {
        std::string operator()(const PocketTtsStateError::StateBufferMismatch& c) const {
            return "stateBufferMismatch(name: " + c.name + ", expected: " + std::to_string(c.expected) + ", actual: " + std::to_string(c.actual) + ")";
        }
        std::string operator()(const PocketTtsStateError::UnsupportedStateLayout& c) const { return "unsupportedStateLayout(name: " + c.name + ")"; }
        std::string operator()(const PocketTtsStateError::MissingOutput& c) const { return "missingOutput(" + c.name + ")"; }
    };
    return std::visit(Visitor{}, kind);
}

// The position as the capacity check takes it; a position no int can hold
// (or NaN from a model) reads as one the check refuses.
int positionAsInt(float position) {
    // The test is negated so that NaN, for which both comparisons are false, takes the INT_MAX
    // branch. INT_MAX as a float rounds up to 2147483648, which no int holds, so the comparison
    // has to be strict. Converting a value outside the range would be undefined behaviour. Inside
    // the range the fraction is cut: 125.7 gives 125.
    if (!(position > static_cast<float>(INT_MIN) && position < static_cast<float>(INT_MAX))) return INT_MAX;
    return static_cast<int>(position);
}

// Copies as many values as both sides hold: extra values are dropped, and a short span is not read
// past its end.
MLMultiArray floats(std::vector<std::int64_t> shape, std::span<const float> values) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float32);
    const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array.count()));
    std::copy_n(values.begin(), count, array.data<float>());
    return array;
}

MLMultiArray scalar(float value) {
    MLMultiArray array({1}, MLMultiArrayDataType::float32);
    array.data<float>()[0] = value;
    return array;
}

// Returns null when the name is absent and leaves the meaning to the caller: prefill() falls back
// to its own count, generateFrame() throws. The pointer refers into outputs, which must outlive
// its use.
const MLMultiArray* outputArray(const MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const MLFeatureValue* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

// Calls f(k, offset) for every element k of a rank-4 shape in row-major order,
// offset being where the strides put it.
template <typename F>
void stridedVisit(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides, F&& f) {
    // k counts elements without gaps while the offset may jump over padding. With shape [1, 2, 1,
    // 3] and strides [8, 4, 4, 1], k = 0, 1, 2 go to offsets 0, 1, 2 and k = 3, 4, 5 go to 4, 5,
    // 6; offset 3 is never visited.
    std::int64_t k = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0)
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1)
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2) {
                const std::int64_t row = i0 * strides[0] + i1 * strides[1] + i2 * strides[2];
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) f(k++, row + i3 * strides[3]);
            }
}

// Layer 0 gives "k_cache0" and "v_cache0". These must match the state names in the model, or
// openState() throws.
std::string stateName(const char* kind, int layer) { return kind + std::to_string(layer); }

}  // namespace

std::string PocketTtsStateError::describe(const Case& c) { return describeStateError(c); }

// Touches no buffer, so the position passed in has to describe what mlState already holds.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, ml::MLState mlState, int layers, float position)
    : models_(std::move(models)), mlState_(std::move(mlState)), layers_(layers), position_(position) {}

// Since prefill() and generateFrame() keep the lock during their model calls, this waits for a
// running prediction to end.
float PocketTtsStateEngine::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// True when the elements lie in row-major order without gaps, so one memcpy can move them. Going
// from the last axis forward, each stride must equal the product of the sizes behind it: [1, 512,
// 16, 64] needs [524288, 1024, 64, 1]. A stride of 128 on the third axis means padded rows and
// gives false. Axes of size 1 are held to the same rule.
bool PocketTtsStateEngine::isContiguous(std::span<const std::int64_t> shape, std::span<const std::int64_t> strides) {
    if (shape.size() != strides.size() || strides.empty() || strides.back() != 1) return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        if (strides[i] != expected) return false;
        expected *= shape[i];
    }
    return true;
}

// The type comes first because the copies treat the storage as 16-bit words. In the mismatch
// error, expected is the size the caller brought and actual is the tensor's own.
void PocketTtsStateEngine::validateBuffer(const MLMultiArray& tensor, const std::string& name, std::int64_t expectedCount) {
    if (tensor.dataType() != MLMultiArrayDataType::float16) throw StateError(StateError::UnsupportedStateLayout{name});
    if (tensor.count() != expectedCount) throw StateError(StateError::StateBufferMismatch{name, expectedCount, tensor.count()});
}

namespace {

// Turns the platform's out_of_range for an unknown name into a PocketTTSError that says which
// tensor the model lacks.
MLMultiArray openState(const ml::MLState& state, const std::string& name) {
    try {
        return state.multiArray(name);
    } catch (const std::out_of_range&) {
        throw PocketTTSError::processingFailed("PocketTTS state model has no state tensor " + name);
    }
}

// The walk is defined for rank 4 only (the cache's [1, 512, 16, 64]); other
// padded layouts are refused rather than guessed at.
void requireWalkable(const MLMultiArray& tensor, const std::string& name) {
    if (tensor.shape().size() != 4) throw PocketTtsStateError(PocketTtsStateError::UnsupportedStateLayout{name});
}

}  // namespace

// Takes a dense row-major buffer whatever the tensor's layout. It does not lock: callers already
// hold mutex_, and a std::mutex locked twice by one thread would deadlock.
void PocketTtsStateEngine::writeStateBuffer(std::span<const std::uint16_t> buffer, const std::string& name) {
    const MLMultiArray tensor = openState(mlState_, name);
    validateBuffer(tensor, name, static_cast<std::int64_t>(buffer.size()));
    // The pointer leads into the state's own storage, so writing through it is the whole update
    // and nothing is stored back afterwards.
    auto* target = static_cast<std::uint16_t*>(tensor.dataPointer());
    if (isContiguous(tensor.shape(), tensor.strides())) {
        std::memcpy(target, buffer.data(), buffer.size() * sizeof(std::uint16_t));
        return;
    }
    requireWalkable(tensor, name);
    stridedVisit(tensor.shape(), tensor.strides(), [&](std::int64_t k, std::int64_t offset) { target[offset] = buffer[static_cast<std::size_t>(k)]; });
}

std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    const MLMultiArray tensor = openState(mlState_, name);
    // The tensor is compared with its own count, so only the float16 check can fail here.
    validateBuffer(tensor, name, tensor.count());
    std::vector<std::uint16_t> buffer(static_cast<std::size_t>(tensor.count()));
    const auto* source = static_cast<const std::uint16_t*>(tensor.dataPointer());
    if (isContiguous(tensor.shape(), tensor.strides())) {
        std::memcpy(buffer.data(), source, buffer.size() * sizeof(std::uint16_t));
        return buffer;
    }
    requireWalkable(tensor, name);
    // Packing the elements densely drops any padding, so the result has the form
    // writeStateBuffer() expects.
    stridedVisit(tensor.shape(), tensor.strides(), [&](std::int64_t k, std::int64_t offset) { buffer[static_cast<std::size_t>(k)] = source[offset]; });
    return buffer;
}

void PocketTtsStateEngine::resetToZero() {
    std::lock_guard lock(mutex_);
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(stateElementCount), 0);
    for (int i = 0; i < layers_; ++i) {
        writeStateBuffer(zeros, stateName("k_cache", i));
        writeStateBuffer(zeros, stateName("v_cache", i));
    }
    // Set after the buffers, so position 0 is recorded only once all layers have been cleared.
    position_ = 0;
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    std::lock_guard lock(mutex_);
    // The engine's own layer count drives the loop; layers a snapshot has beyond it are ignored.
    for (int i = 0; i < layers_; ++i) {
        const auto layer = static_cast<std::size_t>(i);
        // A snapshot short of layers is read as empty buffers: a mismatch, not a read past its end.
        writeStateBuffer(layer < snapshot.kBuffers.size() ? std::span<const std::uint16_t>(snapshot.kBuffers[layer]) : std::span<const std::uint16_t>(),
                         stateName("k_cache", i));
        writeStateBuffer(layer < snapshot.vBuffers.size() ? std::span<const std::uint16_t>(snapshot.vBuffers[layer]) : std::span<const std::uint16_t>(),
                         stateName("v_cache", i));
    }
    position_ = snapshot.position;
}

PocketTtsStateFp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    std::lock_guard lock(mutex_);
    Fp16Snapshot snapshot;
    // A negative layer count cast to size_t would ask for an enormous reservation, hence the floor
    // of 0. The loop below then runs zero times.
    snapshot.kBuffers.reserve(static_cast<std::size_t>(std::max(layers_, 0)));
    snapshot.vBuffers.reserve(static_cast<std::size_t>(std::max(layers_, 0)));
    for (int i = 0; i < layers_; ++i) {
        snapshot.kBuffers.push_back(readStateBuffer(stateName("k_cache", i)));
        snapshot.vBuffers.push_back(readStateBuffer(stateName("v_cache", i)));
    }
    snapshot.position = position_;
    return snapshot;
}

// The lock is held across the model calls on purpose: the state is the
// engine's alone and two predictions must never use it at once.
void PocketTtsStateEngine::prefill(std::span<const float> flatConditioning, int tokenCount) {
    std::lock_guard lock(mutex_);
    if (tokenCount < 1) return;
    // The whole count is checked before the first window, so conditioning that does not fit is
    // refused before the state is changed.
    PocketTtsKVCache::validateKVCacheCapacity(positionAsInt(position_), tokenCount);
    constexpr std::size_t width = valuesPerPosition;
    int offset = 0;
    do {
        // Cuts the conditioning into windows. If prefillWindow were 4, a tokenCount of 10 would
        // give n = 4, 4, 2 at offsets 0, 4 and 8.
        const int n = std::min(tokenCount - offset, prefillWindow);
        const std::size_t start = static_cast<std::size_t>(offset) * width;
        // Both arguments of subspan are clamped, since an offset or length past the end is
        // undefined. Conditioning shorter than tokenCount rows yields a partial or empty window.
        const std::size_t available = start < flatConditioning.size() ? flatConditioning.size() - start : 0;
        const auto window = flatConditioning.subspan(std::min(start, flatConditioning.size()),
                                                     std::min(available, static_cast<std::size_t>(n) * width));
        // The conditioning input has the full window shape even for a short last window; valid_len
        // tells the model how many rows count.
        MLDictionaryFeatureProvider input({
            {"conditioning", MLFeatureValue(floats({1, prefillWindow, valuesPerPosition}, window))},
            {"valid_len", MLFeatureValue(scalar(static_cast<float>(n)))},
            {"position", MLFeatureValue(scalar(position_))},
        });
        const auto outputs = models_.prefill.prediction(input, mlState_);
        const MLMultiArray* newPosition = outputArray(outputs, "new_position");
        // The model's own new_position is preferred, with a count of the rows just sent as the
        // fallback. Updating inside the loop gives the next window its start, and leaves position_
        // after the last completed window if a later prediction throws.
        position_ = newPosition && newPosition->count() > 0 ? static_cast<float>(newPosition->value(std::int64_t{0})) : position_ + static_cast<float>(n);
        offset += n;
    } while (offset < tokenCount);
}

PocketTtsStateEngine::Frame PocketTtsStateEngine::generateFrame(std::span<const float> sequence, std::span<const float> noise) {
    std::lock_guard lock(mutex_);
    // A frame takes one cache position, so room for one is enough.
    PocketTtsKVCache::validateKVCacheCapacity(positionAsInt(position_), 1);
    MLDictionaryFeatureProvider input({
        {"sequence", MLFeatureValue(floats({1, 1, latentSize}, sequence))},
        {"latent_init", MLFeatureValue(floats({1, latentSize}, noise))},
        {"position", MLFeatureValue(scalar(position_))},
    });
    const auto outputs = models_.generate.prediction(input, mlState_);
    const MLMultiArray* latentFinal = outputArray(outputs, "latent_final");
    if (!latentFinal) throw StateError(StateError::MissingOutput{"latent_final"});
    const MLMultiArray* isEos = outputArray(outputs, "is_eos");
    if (!isEos) throw StateError(StateError::MissingOutput{"is_eos"});
    // Read as numbers through the strides: a short or integer output is an
    // error or a value, never bytes read past the tensor.
    if (latentFinal->count() < latentSize || isEos->count() < 1) {
        throw PocketTTSError::processingFailed("PocketTTS generate outputs too small: latent_final " + std::to_string(latentFinal->count()) +
                                               " values, is_eos " + std::to_string(isEos->count()));
    }
    Frame frame;
    frame.latent.resize(latentSize);
    for (std::int64_t i = 0; i < latentSize; ++i) frame.latent[static_cast<std::size_t>(i)] = static_cast<float>(latentFinal->value(i));
    // The raw logit is passed on; whether it means the end of speech is left to the caller.
    frame.eosLogit = static_cast<float>(isEos->value(std::int64_t{0}));
    // Counted here instead of read from the model as in prefill(). It comes last, so a missing or
    // undersized output throws with position_ unchanged.
    position_ += 1;
    return frame;
}

// Checks the whole snapshot before allocating anything, so a voice made for another layer count or
// cache size fails with a message that gives both numbers.
PocketTtsStateFp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers) {
    if (layers < 0 || snapshot.layers.size() != static_cast<std::size_t>(layers)) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
                                               std::to_string(layers));
    }
    if (snapshot.cacheSeqLen > cachePositions) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) + " exceeds capacity " +
                                               std::to_string(cachePositions));
    }
    // Each position has 1024 key and 1024 value floats: a seqLen of 125 expects 125 × 2 × 1024 =
    // 256000 per layer. The product is formed in 64 bits so it cannot overflow an int, and a
    // negative seqLen gives a negative count that no layer's size can equal.
    const std::int64_t expected = std::int64_t{snapshot.cacheSeqLen} * 2 * valuesPerPosition;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        if (static_cast<std::int64_t>(snapshot.layers[i].cache.size()) != expected) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " + std::to_string(snapshot.layers[i].cache.size()) +
                                                   " floats, expected " + std::to_string(expected));
        }
    }
    Fp16Snapshot result;
    // Keys, then values: each seqLen × 1024 floats at the start of a zeroed buffer.
    const std::size_t half = expected > 0 ? static_cast<std::size_t>(expected / 2) : 0;
    // With a seqLen of 125, half is 128000: floats 0 to 127999 are keys and 128000 to 255999 are
    // values. Positions are the outermost varying axis of the cache, so the voice's rows form one
    // block at the front and the zeros behind them are the free positions.
    for (const auto& layer : snapshot.layers) {
        auto& k = result.kBuffers.emplace_back(static_cast<std::size_t>(stateElementCount), 0);
        auto& v = result.vBuffers.emplace_back(static_cast<std::size_t>(stateElementCount), 0);
        for (std::size_t j = 0; j < half; ++j) {
            // The buffers hold bit patterns, so each float is narrowed to half precision and its
            // bits are stored, not a numeric conversion to an integer.
            k[j] = orvanta::platform::signal::Float16(layer.cache[j]).bits;
            v[j] = orvanta::platform::signal::Float16(layer.cache[half + j]).bits;
        }
    }
    // The position is the first layer's offset, not cacheSeqLen, because a snapshot may carry rows
    // past the point where generation continues. Without layers it is 0.
    result.position = snapshot.layers.empty() ? 0.0f : static_cast<float>(snapshot.layers.front().offset);
    return result;
}

}  // namespace nimbrel
