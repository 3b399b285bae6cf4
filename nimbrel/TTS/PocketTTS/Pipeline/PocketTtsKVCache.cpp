/*
 * Carries an attention cache between model calls as a plain value: the state's tensors go in as
 * named inputs and the model's outputs replace them. A state starts empty or from a voice
 * snapshot, conditioning tokens are then appended singly or in windows, and generation steps add
 * one position each. The layer keys give the layer count and output names, and the presence of
 * value caches separates the split layout from the joint one. Before tokens go in, the layers'
 * counters must agree and leave room. For chunked work, a second class reuses one set of tensors
 * and restores only the rows that may differ from the voice's.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

// Named as well, so the helpers cannot meet those of other files compiled in
// the same unity batch.
namespace {
namespace kvc {

using State = PocketTtsKVCacheState;

// One plane, keys or values of one layer, is 512 × 1024 = 524288 floats, or 2 MiB as float32. The
// row arithmetic below relies on this product matching the shapes.
constexpr int capacity = PocketTtsKVCache::capacity;
constexpr std::size_t perPosition = PocketTtsKVCache::valuesPerPosition;
// The conditioning input of cond_prefill has this fixed length; a shorter run of tokens is padded
// with zeros and its true length is sent beside it.
constexpr int prefillWindow = 256;
constexpr int conditioningWidth = 1024;
// Float index of the values plane in a joint-layout tensor.
constexpr std::size_t jointValuesOffset = capacity * perPosition;

// Built on the first call, so nothing is constructed while the program loads.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// The checks in this file report through here, so callers see one error kind for them. Being
// noreturn, it lets a function end on a failure without a dummy return value.
[[noreturn]] void fail(std::string message) { throw PocketTTSError::processingFailed(std::move(message)); }

// The position axis comes before heads and head width, so position p is one unbroken run of 1024
// floats starting at p × 1024. That is what lets a filled prefix be copied with a single memcpy
// per plane.
std::vector<std::int64_t> splitShape() { return {1, capacity, 16, 64}; }
std::vector<std::int64_t> jointShape() { return {2, 1, capacity, 16, 64}; }

ml::MLMultiArray scalarTensor(double value) {
    ml::MLMultiArray position({1}, ml::MLMultiArrayDataType::float32);
    position.data<float>()[0] = static_cast<float>(value);
    return position;
}

// A copy with its own storage. Dense sources are copied as one block into
// uninitialised memory (the zero fill of a fresh array would be wasted on
// 2 MB caches); strided ones element by element.
ml::MLMultiArray deepCopy(const ml::MLMultiArray& from) {
    // A strided source has gaps between its elements, so a block copy would pick up the wrong
    // floats; the new array has the same shape and type but its own layout.
    if (!from.isContiguous()) {
        ml::MLMultiArray to(from.shape(), from.dataType());
        ml::copyElements(from, to);
        return to;
    }
    const std::size_t bytes = static_cast<std::size_t>(from.count()) * ml::elementSize(from.dataType());
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up to 64: a one-float counter of 4 bytes takes 64, and 100 bytes take 128. The lower bound
    // keeps an empty array from asking for zero bytes, where a null result would not mean failure.
    const std::size_t rounded = std::max<std::size_t>(64, (bytes + 63) / 64 * 64);
    void* storage = std::aligned_alloc(64, rounded);
    if (storage == nullptr) throw std::bad_alloc();
    if (bytes > 0) std::memcpy(storage, from.dataPointer(), bytes);
    // The deleter must stay free(), the counterpart of aligned_alloc; delete would be undefined
    // here.
    return ml::MLMultiArray(storage, from.shape(), from.dataType(), ml::contiguousStrides(from.shape()),
                            [](void* p) { std::free(p); });
}

// A zero float32 cache tensor. Its pages read as zero without being written
// (see ml::allocateZeroed), so a voice of a few hundred positions costs only
// what it copies in.
ml::MLMultiArray zeroCache(std::vector<std::int64_t> shape) {
    return ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::float32);
}

// Element 0 of a layer's position tensor, truncated to an integer.
int positionOf(const ml::MLMultiArray& position, std::size_t layer) {
    if (position.count() < 1)
        fail("PocketTTS KV cache position counter of layer " + std::to_string(layer) + " is empty");
    // Counters are floats in the model's tensors. The range test comes before the cast because
    // converting NaN or an out-of-range float to int is undefined. INT_MAX rounds up to 2147483648
    // as a float, hence the >= that shuts out that value too.
    const float value = static_cast<float>(position.value(std::int64_t{0}));
    if (!std::isfinite(value) || value <= static_cast<float>(INT_MIN) || value >= static_cast<float>(INT_MAX))
        fail("PocketTTS KV cache position counter of layer " + std::to_string(layer) + " is not a position");
    return static_cast<int>(value);
}

// The output under the name as a multi-array, or nothing. Shares storage.
std::optional<ml::MLMultiArray> arrayOutput(const ml::MLFeatureProvider& output, const std::string& name) {
    // A value the provider already holds is used in place. If it is held but is not an array, the
    // answer is nothing, and the lookup by value below is not tried.
    if (const ml::MLFeatureValue* held = output.heldFeatureValue(name)) {
        if (const ml::MLMultiArray* array = held->multiArrayIfAny()) return *array;
        return std::nullopt;
    }
    if (const auto value = output.featureValue(name)) return value->multiArrayValue();
    return std::nullopt;
}

// The smallest of the per-layer lists decides: 6 caches with 5 counters count as 5 layers, which
// fails for a model of 6. Extra layers are accepted. Callers index the lists without further
// checks after this.
void requireLayers(const State& state, std::size_t layers) {
    std::size_t held = std::min(state.caches.size(), state.positions.size());
    if (state.vCaches) held = std::min(held, state.vCaches->size());
    if (held < layers)
        fail("PocketTTS KV cache state has " + std::to_string(held) + " layers, model expects " +
             std::to_string(layers));
}

// Appends one token. The position and the room for it are checked before the model runs, and the
// state passed in then holds the model's outputs, so the next call continues from there.
void runCondStep(const ml::MLMultiArray& token, State& state, const ml::MLModel& model,
                 const PocketTtsLayerKeys& layerKeys) {
    const int position = PocketTtsKVCache::kvCachePosition(state);
    PocketTtsKVCache::validateKVCacheCapacity(position, 1);
    std::map<std::string, ml::MLFeatureValue> inputs;
    inputs.emplace("conditioning", ml::MLFeatureValue(token));
    PocketTtsKVCache::addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    const auto output = model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
    PocketTtsKVCache::extractCacheOutputs(output, state, layerKeys, "cond_step");
}

// Exact width matters in both prefill paths. Joined into one block, an embedding of 1000 floats
// would shift each later token by 24; fed singly, a longer one would be cut off without notice.
void checkTextEmbeddings(std::span<const std::vector<float>> textEmbeddings) {
    for (std::size_t i = 0; i < textEmbeddings.size(); ++i)
        if (textEmbeddings[i].size() != conditioningWidth)
            fail("text embedding " + std::to_string(i) + " has " + std::to_string(textEmbeddings[i].size()) +
                 " floats, expected " + std::to_string(conditioningWidth));
}

// Whether cond_prefill is used; asking for it without the model fails before any call.
bool fastPrefill(const ml::MLModel* prefillModel, const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                 bool useFastPrefill) {
    // Without layer keys for cond_prefill the request for the fast path is dropped quietly and the
    // token-by-token path is used; only keys without a model are an error.
    const bool fast = useFastPrefill && prefillLayerKeys.has_value();
    if (fast && prefillModel == nullptr) fail("cond_prefill model missing for fast prefill");
    return fast;
}

// Copies rows [0, rows) of every plane of `from` into `to` (same shape).
void copyRows(const ml::MLMultiArray& from, ml::MLMultiArray& to, int rows) {
    // Equal shapes are required because the same plane offsets are applied to both tensors.
    if (from.shape() != to.shape() || from.dataType() != ml::MLMultiArrayDataType::float32)
        fail("PocketTTS KV cache tensors differ in shape or type");
    // Row arithmetic holds only for dense tensors made of whole planes. Otherwise all elements are
    // copied, which is slower but includes the rows asked for.
    if (!from.isContiguous() || !to.isContiguous() || from.count() % (capacity * perPosition) != 0) {
        ml::copyElements(from, to);
        return;
    }
    // One plane in the split layout, two in the joint one, where keys and values each have their
    // own run of rows.
    const auto planes = static_cast<std::size_t>(from.count()) / (capacity * perPosition);
    const std::size_t floats = static_cast<std::size_t>(rows) * perPosition;
    if (floats == 0) return;
    const float* source = from.data<float>();
    float* target = to.data<float>();
    // For 126 rows, 126 × 1024 = 129024 floats are copied at the start of each plane; in a joint
    // tensor the second copy begins at float 524288. Rows from 126 on keep what the target had.
    for (std::size_t plane = 0; plane < planes; ++plane)
        std::memcpy(target + plane * capacity * perPosition, source + plane * capacity * perPosition,
                    floats * sizeof(float));
}

}  // namespace kvc
}  // namespace

// The row count is raised to the voice's own position if the caller gave less, then held within 0
// to 512. It reads voice_, not the moved-from parameter, and so depends on voice_ being declared
// first. A voice without counters, or with counters that disagree, throws here.
PocketTtsChunkCache::PocketTtsChunkCache(PocketTtsKVCacheState voice, int voiceRows)
    : voice_(std::move(voice)),
      voiceRows_(std::clamp(std::max(voiceRows, PocketTtsKVCache::kvCachePosition(voice_)), 0, kvc::capacity)) {
    // Makes sure there is a counter, and in the split layout a value cache, for each key cache,
    // since start() walks them all with one index.
    kvc::requireLayers(voice_, voice_.caches.size());
}

PocketTtsKVCacheState PocketTtsChunkCache::start() {
    // The tensors are made on the first chunk, not in the constructor. They are all zero then, so
    // only the voice's rows need copying.
    if (!working_) {
        kvc::State made;
        for (const auto& cache : voice_.caches) made.caches.push_back(kvc::zeroCache(cache.shape()));
        if (voice_.vCaches) {
            made.vCaches.emplace();
            for (const auto& cache : *voice_.vCaches) made.vCaches->push_back(kvc::zeroCache(cache.shape()));
        }
        // Stored only once complete: if an allocation throws, working_ stays empty and the next
        // start() builds it afresh.
        working_ = std::move(made);
        dirtyRows_ = voiceRows_;
    }
    // Restores the voice's rows and clears the rest in one pass. With 126 voice rows and a last
    // chunk that ended at 300, 300 rows are copied, and rows 126 to 299 become zero again because
    // they are zero in the voice.
    for (std::size_t i = 0; i < voice_.caches.size(); ++i) {
        kvc::copyRows(voice_.caches[i], working_->caches[i], dirtyRows_);
        if (voice_.vCaches) kvc::copyRows((*voice_.vCaches)[i], (*working_->vCaches)[i], dirtyRows_);
    }
    // Set before the chunk runs, so a chunk that fails and never reaches finished() makes the next
    // start() restore all 512 rows instead of trusting an old count.
    dirtyRows_ = kvc::capacity;
    // Only handles to the working tensors are passed on, so chunks must run one after another: the
    // next start() writes into these same tensors.
    kvc::State state{working_->caches, working_->vCaches, {}};
    state.positions.reserve(voice_.positions.size());
    // Counters are a few bytes, so they get fresh copies and share nothing with the voice.
    for (const auto& position : voice_.positions) state.positions.push_back(kvc::deepCopy(position));
    return state;
}

// The voice's rows stay the lower bound because a chunk may end at a counter below them. If the
// counters of the given state disagree, the throw comes before the assignment and the previous,
// larger count remains in force after a start().
void PocketTtsChunkCache::finished(const PocketTtsKVCacheState& state) {
    dirtyRows_ = std::clamp(std::max(voiceRows_, PocketTtsKVCache::kvCachePosition(state)), 0, kvc::capacity);
}

// A negative layer count gives a state with no layers. In the split layout vCaches is set even
// then, since its presence, not its size, marks the layout for the code that names the inputs.
PocketTtsKVCacheState PocketTtsKVCache::emptyKVCacheState(int layers, bool splitKV) {
    kvc::State state;
    const auto count = static_cast<std::size_t>(std::max(layers, 0));
    state.caches.reserve(count);
    state.positions.reserve(count);
    if (splitKV) {
        state.vCaches.emplace();
        state.vCaches->reserve(count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        state.caches.push_back(kvc::zeroCache(splitKV ? kvc::splitShape() : kvc::jointShape()));
        if (splitKV) state.vCaches->push_back(kvc::zeroCache(kvc::splitShape()));
        state.positions.push_back(kvc::scalarTensor(0.0));
    }
    return state;
}

PocketTtsKVCacheState PocketTtsKVCache::kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot,
                                                                 int layers, bool splitKV) {
    // The second test is needed because a negative count is raised to 0 and would otherwise match
    // an empty snapshot.
    if (snapshot.layers.size() != static_cast<std::size_t>(std::max(layers, 0)) || layers < 0)
        kvc::fail("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
                  std::to_string(layers));
    if (snapshot.cacheSeqLen > kvc::capacity)
        kvc::fail("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) + " exceeds model capacity " +
                  std::to_string(kvc::capacity));
    if (snapshot.cacheSeqLen < 0)
        kvc::fail("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) + " is negative");
    // Computed after the sign check, as a negative length would become a huge unsigned one. A
    // length of 125 gives 128000 floats for the keys, the same for the values, and 256000 expected
    // per layer.
    const std::size_t half = static_cast<std::size_t>(snapshot.cacheSeqLen) * kvc::perPosition;
    // All layers are checked before any tensor is made.
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i)
        if (snapshot.layers[i].cache.size() != 2 * half)
            kvc::fail("voice snapshot layer " + std::to_string(i) + " has " +
                      std::to_string(snapshot.layers[i].cache.size()) +
                      " floats, expected " + std::to_string(2 * half));

    kvc::State state;
    state.caches.reserve(snapshot.layers.size());
    state.positions.reserve(snapshot.layers.size());
    if (splitKV) {
        state.vCaches.emplace();
        state.vCaches->reserve(snapshot.layers.size());
    }
    for (const auto& layer : snapshot.layers) {
        const float* keys = layer.cache.data();
        // The snapshot packs the two halves back to back with no unused rows between them, unlike
        // the full-size tensors they are copied into.
        const float* values = keys + half;
        if (splitKV) {
            ml::MLMultiArray k = kvc::zeroCache(kvc::splitShape());
            ml::MLMultiArray v = kvc::zeroCache(kvc::splitShape());
            if (half > 0) {
                std::memcpy(k.data<float>(), keys, half * sizeof(float));
                std::memcpy(v.data<float>(), values, half * sizeof(float));
            }
            state.caches.push_back(std::move(k));
            state.vCaches->push_back(std::move(v));
        } else {
            ml::MLMultiArray kv = kvc::zeroCache(kvc::jointShape());
            if (half > 0) {
                std::memcpy(kv.data<float>(), keys, half * sizeof(float));
                // The values start at float 524288, the head of plane 1, however few rows are
                // filled; the key rows past the snapshot's length stay zero.
                std::memcpy(kv.data<float>() + kvc::jointValuesOffset, values, half * sizeof(float));
            }
            state.caches.push_back(std::move(kv));
        }
        // Taken as stored: the voice files carry the counter the model left.
        state.positions.push_back(kvc::scalarTensor(static_cast<double>(layer.offset)));
    }
    return state;
}

// Counters are copied as well as caches, so neither state can change through the other. The layout
// carries over, with vCaches set only if the source has it.
PocketTtsKVCacheState PocketTtsKVCache::cloneKVCacheState(const KVCacheState& state) {
    kvc::State copy;
    copy.caches.reserve(state.caches.size());
    for (const auto& cache : state.caches) copy.caches.push_back(kvc::deepCopy(cache));
    if (state.vCaches) {
        copy.vCaches.emplace();
        copy.vCaches->reserve(state.vCaches->size());
        for (const auto& cache : *state.vCaches) copy.vCaches->push_back(kvc::deepCopy(cache));
    }
    copy.positions.reserve(state.positions.size());
    for (const auto& position : state.positions) copy.positions.push_back(kvc::deepCopy(position));
    return copy;
}

// A snapshot wins over a prompt, in the same order as prefillVoice. Its counters are included
// because a layer's offset may lie beyond the stored length, and too small a result would leave
// rows unrestored between chunks.
int PocketTtsKVCache::voiceCacheRows(const PocketTtsVoiceData& voiceData) {
    std::int64_t rows = 0;
    if (voiceData.cacheSnapshot) {
        rows = voiceData.cacheSnapshot->cacheSeqLen;
        for (const auto& layer : voiceData.cacheSnapshot->layers) rows = std::max(rows, layer.offset);
    } else if (voiceData.promptLength > 0) {
        // The extra row is for the BOS token fed before the frames: 125 frames fill 126 rows. The
        // sum is 64-bit so the largest int cannot overflow before the clamp.
        rows = static_cast<std::int64_t>(voiceData.promptLength) + 1;
    }
    return static_cast<int>(std::clamp<std::int64_t>(rows, 0, kvc::capacity));
}

// Compares the counters after truncation to integers. One position is used for the room check of
// all layers, so a layer that is ahead or behind must stop the call.
int PocketTtsKVCache::kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) kvc::fail("PocketTTS KV cache state has no position counters");
    const int first = kvc::positionOf(state.positions.front(), 0);
    for (std::size_t i = 1; i < state.positions.size(); ++i)
        if (kvc::positionOf(state.positions[i], i) != first)
            kvc::fail("PocketTTS KV cache layer positions are inconsistent");
    return first;
}

void PocketTtsKVCache::validateKVCacheCapacity(int currentPosition, int additionalPositions) {
    // 64-bit so that extreme arguments cannot wrap past the check.
    const std::int64_t position = currentPosition;
    const std::int64_t additional = additionalPositions;
    // Filling the cache exactly is allowed: at position 500, 12 more pass and 13 fail. Nothing is
    // evicted to make room.
    if (position <= kvc::capacity && additional >= 0 && kvc::capacity - position >= additional) return;
    kvc::fail("PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
              std::to_string(additionalPositions) + " additional position(s), capacity " +
              std::to_string(kvc::capacity));
}

ml::MLMultiArray PocketTtsKVCache::createConditioningToken(std::span<const float> source, std::size_t offset, int dim) {
    // The order of the tests matters: the offset is compared with the size first, so the unsigned
    // subtraction after it cannot wrap.
    if (dim < 0 || offset > source.size() || source.size() - offset < static_cast<std::size_t>(dim))
        kvc::fail("conditioning token at float " + std::to_string(offset) + " needs " + std::to_string(dim) +
                  " floats, source holds " + std::to_string(source.size()));
    ml::MLMultiArray token({1, 1, dim}, ml::MLMultiArrayDataType::float32);
    if (dim > 0)
        std::memcpy(token.data<float>(), source.data() + offset, static_cast<std::size_t>(dim) * sizeof(float));
    return token;
}

// The input names follow the state's layout: layer 2 becomes k_cache2, v_cache2 and position2 when
// value caches are present, else cache2 and position2.
void PocketTtsKVCache::addCacheInputs(std::map<std::string, ml::MLFeatureValue>& inputs, const KVCacheState& state,
                                      int layers) {
    const auto count = static_cast<std::size_t>(std::max(layers, 0));
    kvc::requireLayers(state, count);
    // Handles only: the model reads the state's own storage.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        if (state.vCaches) {
            inputs.insert_or_assign("k_cache" + index, ml::MLFeatureValue(state.caches[i]));
            inputs.insert_or_assign("v_cache" + index, ml::MLFeatureValue((*state.vCaches)[i]));
        } else {
            inputs.insert_or_assign("cache" + index, ml::MLFeatureValue(state.caches[i]));
        }
        inputs.insert_or_assign("position" + index, ml::MLFeatureValue(state.positions[i]));
    }
}

// Layers are replaced one at a time, so a missing output at layer 3 throws when layers 0 to 2
// already hold the new tensors.
void PocketTtsKVCache::extractCacheOutputs(const ml::MLFeatureProvider& output, KVCacheState& state,
                                           const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel) {
    const std::size_t count = layerKeys.cacheKeys.size();
    // The loop indexes all the name lists by the cache count, so a shorter list is refused before
    // anything in the state changes.
    if (layerKeys.positionKeys.size() < count || (layerKeys.vCacheKeys && layerKeys.vCacheKeys->size() < count))
        kvc::fail(std::string(modelLabel) + " layer keys name fewer position or v-cache outputs than caches");
    kvc::requireLayers(state, count);
    const std::string label(modelLabel);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& cacheName = layerKeys.cacheKeys[i];
        auto cache = kvc::arrayOutput(output, cacheName);
        if (!cache) kvc::fail("Missing " + label + " cache output: " + cacheName);
        const std::string& positionName = layerKeys.positionKeys[i];
        auto position = kvc::arrayOutput(output, positionName);
        if (!position) kvc::fail("Missing " + label + " position output: " + positionName);
        // The model advances the position; its tensors are taken as they are.
        state.caches[i] = std::move(*cache);
        state.positions[i] = std::move(*position);
        if (layerKeys.vCacheKeys) {
            const std::string& valueName = (*layerKeys.vCacheKeys)[i];
            auto values = kvc::arrayOutput(output, valueName);
            if (!values) kvc::fail("Missing " + label + " v-cache output: " + valueName);
            if (state.vCaches) (*state.vCaches)[i] = std::move(*values);
        }
    }
}

// Runs the tokens through in windows, each starting from the state the previous one left. A count
// below 1 returns without touching the state or the model.
void PocketTtsKVCache::runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                                      const ml::MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    const int position = kvCachePosition(state);
    // Room for the whole run is checked once at the start, so a run that does not fit fails before
    // its first window.
    validateKVCacheCapacity(position, tokenCount);
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    int offset = 0;
    while (offset < tokenCount) {
        // 300 tokens make two windows, of 256 and 44; a cloned voice of 126 tokens fits in one.
        const int n = std::min(tokenCount - offset, kvc::prefillWindow);
        // A new array for each window, so the 212 unused rows after a last run of 44 are zero and
        // not tokens left from the window before.
        ml::MLMultiArray conditioning({1, kvc::prefillWindow, kvc::conditioningWidth},
                                      ml::MLMultiArrayDataType::float32);
        const std::size_t start = static_cast<std::size_t>(offset) * kvc::conditioningWidth;
        // A short array leaves the rest of the window zero.
        const std::size_t available = flatConditioning.size() > start ? flatConditioning.size() - start : 0;
        const std::size_t copied = std::min(static_cast<std::size_t>(n) * kvc::conditioningWidth, available);
        if (copied > 0)
            std::memcpy(conditioning.data<float>(), flatConditioning.data() + start, copied * sizeof(float));

        std::map<std::string, ml::MLFeatureValue> inputs;
        inputs.emplace("conditioning", ml::MLFeatureValue(std::move(conditioning)));
        // Sends the number of real tokens, as the shape is the same for a full and a padded
        // window.
        inputs.emplace("valid_len", ml::MLFeatureValue(kvc::scalarTensor(static_cast<double>(n))));
        addCacheInputs(inputs, state, layers);
        const auto output = model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
        extractCacheOutputs(output, state, layerKeys, "cond_prefill");
        offset += n;
    }
}

// Advances the state by one position and returns the transformer output with the raw EOS logit; no
// threshold is applied here.
PocketTtsFlowLMStepOutput PocketTtsKVCache::runFlowLMStep(const ml::MLMultiArray& sequence,
                                                          const ml::MLMultiArray& bosEmb, KVCacheState& state,
                                                          const ml::MLModel& model,
                                                          const PocketTtsLayerKeys& layerKeys) {
    const int position = kvCachePosition(state);
    validateKVCacheCapacity(position, 1);
    // Tested before the model runs, since both names are dereferenced below.
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        kvc::fail("flowlm_step layer keys missing transformer/eos outputs");

    std::map<std::string, ml::MLFeatureValue> inputs;
    inputs.emplace("sequence", ml::MLFeatureValue(sequence));
    // Only the joint-layout model takes the BOS embedding.
    if (!layerKeys.vCacheKeys) inputs.emplace("bos_emb", ml::MLFeatureValue(bosEmb));
    addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    const auto output = model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));

    // Both results are taken out and checked before the state is updated, so a missing or empty
    // one throws with the state still at its old position.
    auto transformerOut = kvc::arrayOutput(output, *layerKeys.transformerOut);
    if (!transformerOut) kvc::fail("Missing flowlm_step transformer output");
    const auto eos = kvc::arrayOutput(output, *layerKeys.eosLogit);
    if (!eos) kvc::fail("Missing flowlm_step EOS logit");
    if (eos->count() < 1) kvc::fail("flowlm_step EOS logit is empty");
    const auto eosLogit = static_cast<float>(eos->value(std::int64_t{0}));

    extractCacheOutputs(output, state, layerKeys, "flowlm_step");
    return {std::move(*transformerOut), eosLogit};
}

PocketTtsKVCacheState PocketTtsKVCache::prefillVoice(const PocketTtsVoiceData& voiceData,
                                                     const std::optional<std::vector<float>>& bosBeforeVoice,
                                                     const ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                                     const ml::MLModel* prefillModel,
                                                     const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                                                     bool useFastPrefill) {
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool split = layerKeys.vCacheKeys.has_value();
    // Decided before the snapshot branch, so a fast request with keys but no model fails even for
    // a voice that needs no prefill.
    const bool fast = kvc::fastPrefill(prefillModel, prefillLayerKeys, useFastPrefill);

    if (voiceData.cacheSnapshot)  // A built-in voice: its audio prompt is not used.
        return kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split);
    kvc::State state = emptyKVCacheState(layers, split);
    // A voice without snapshot or prompt is valid and yields the empty state at position 0.
    if (voiceData.promptLength < 1) return state;

    const auto frames = static_cast<std::size_t>(voiceData.promptLength);
    // A prompt longer than needed is accepted; only the first promptLength × 1024 floats are used.
    if (voiceData.audioPrompt.size() < frames * kvc::conditioningWidth)
        kvc::fail("voice audio prompt has " + std::to_string(voiceData.audioPrompt.size()) + " floats, expected " +
                  std::to_string(frames * kvc::conditioningWidth) + " for " + std::to_string(frames) + " frames");
    if (!bosBeforeVoice)
        kvc::fail("PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the "
                  "language pack to get constants_bin/bos_before_voice.bin");
    if (bosBeforeVoice->size() != kvc::conditioningWidth)
        kvc::fail("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected " +
                  std::to_string(kvc::conditioningWidth));
    if (fast) {
        // One window for the usual 125-frame prompt: BOS, then the frames.
        std::vector<float> flat;
        flat.reserve((frames + 1) * kvc::conditioningWidth);
        flat.insert(flat.end(), bosBeforeVoice->begin(), bosBeforeVoice->end());
        flat.insert(flat.end(), voiceData.audioPrompt.begin(),
                    voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(frames * kvc::conditioningWidth));
        // The state was shaped by the step model's keys but is filled through the prefill model's
        // keys, so the two models must agree on layers and layout.
        runCondPrefill(flat, static_cast<int>(frames + 1), state, *prefillModel, *prefillLayerKeys);
    } else {
        const int width = kvc::conditioningWidth;
        // The BOS token must go in first so that it takes position 0, as in the fast path; the
        // frames follow from position 1.
        kvc::runCondStep(createConditioningToken(*bosBeforeVoice, 0, width), state, model, layerKeys);
        for (std::size_t k = 0; k < frames; ++k)
            kvc::runCondStep(createConditioningToken(voiceData.audioPrompt, k * width, width), state, model,
                             layerKeys);
    }
    return state;
}

void PocketTtsKVCache::prefillText(KVCacheState& state, std::span<const std::vector<float>> textEmbeddings,
                                   const ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                   const ml::MLModel* prefillModel,
                                   const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    kvc::checkTextEmbeddings(textEmbeddings);
    const bool fast = kvc::fastPrefill(prefillModel, prefillLayerKeys, useFastPrefill);
    if (fast && !textEmbeddings.empty()) {
        // A plain narrowing of a huge size could turn negative or small. Capped at INT_MAX it
        // still exceeds the capacity, so the check below refuses it.
        const auto tokenCount = static_cast<int>(std::min<std::size_t>(textEmbeddings.size(), INT_MAX));
        // Checked before the embeddings are gathered into one block.
        validateKVCacheCapacity(kvCachePosition(state), tokenCount);
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * kvc::conditioningWidth);
        for (const auto& embedding : textEmbeddings) flat.insert(flat.end(), embedding.begin(), embedding.end());
        runCondPrefill(flat, tokenCount, state, *prefillModel, *prefillLayerKeys);
    } else {
        // Each step checks room for its own token only, so on this path a text that is too long
        // fails at the token that no longer fits, after the earlier ones were added. An empty text
        // leaves the state as it was.
        for (const auto& embedding : textEmbeddings)
            kvc::runCondStep(createConditioningToken(embedding, 0, kvc::conditioningWidth), state, model, layerKeys);
    }
}

PocketTtsKVCacheState PocketTtsKVCache::prefillKVCache(const PocketTtsVoiceData& voiceData,
                                                       std::span<const std::vector<float>> textEmbeddings,
                                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                                       const ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                                       const ml::MLModel* prefillModel,
                                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                                                       bool useFastPrefill) {
    // Everything that would be read out of bounds is checked before any model call.
    kvc::checkTextEmbeddings(textEmbeddings);
    // The text widths are checked above although prefillText checks them again, because filling in
    // the voice may already take many model calls.
    kvc::State state =
        prefillVoice(voiceData, bosBeforeVoice, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);
    prefillText(state, textEmbeddings, model, layerKeys, prefillModel, prefillLayerKeys, useFastPrefill);

    if (state.positions.empty()) kvc::fail("PocketTTS KV cache state has no position counters");
    // Reads the first layer's counter only; agreement between layers is not tested for the
    // message.
    kvc::logger().info("KV cache prefilled to position " + std::to_string(kvc::positionOf(state.positions.front(), 0)));
    return state;
}

}  // namespace nimbrel
