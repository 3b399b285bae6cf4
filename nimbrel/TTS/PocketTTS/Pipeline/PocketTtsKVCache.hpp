#pragma once

// The flow language model's attention cache, kept outside the models as
// explicit tensors: creating it (empty or from a voice snapshot), cloning,
// reading its fill position, handing it to a model and taking the model's
// updated copies back, and the prefill and generation steps built on that.
// The synthesiser exposes these as its own static operations.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace orvanta::platform::ml {
class MLModel;
}  // namespace orvanta::platform::ml

namespace nimbrel {

struct PocketTtsLayerKeys;
struct PocketTtsVoiceCacheSnapshot;
struct PocketTtsVoiceData;

// The synthesiser names it KVCacheState. A value whose arrays are shared
// handles: copying the struct shares the tensors; cloneKVCacheState does not.
// Nothing here writes into a state's tensors: every model call replaces them
// with its outputs, so a copy of the voice's state is a safe start for a
// chunk and the voice's own tensors stay as they were. Binding the cache
// outputs to the inputs' storage would break that.
struct PocketTtsKVCacheState {
    // Split layout: each layer's key cache [1, 512, 16, 64]. Joint layout:
    // keys and values in one [2, 1, 512, 16, 64] tensor, values in plane 1.
    std::vector<orvanta::platform::ml::MLMultiArray> caches;
    // Split layout only: each layer's value cache [1, 512, 16, 64].
    std::optional<std::vector<orvanta::platform::ml::MLMultiArray>> vCaches;
    // Per layer, shape [1]: positions filled so far, as a float.
    std::vector<orvanta::platform::ml::MLMultiArray> positions;
};

struct PocketTtsFlowLMStepOutput {
    orvanta::platform::ml::MLMultiArray transformerOut;
    float eosLogit = 0.0f;
};

struct PocketTtsKVCache {
    using KVCacheState = PocketTtsKVCacheState;
    using FlowLMStepOutput = PocketTtsFlowLMStepOutput;

    // Cache positions per layer.
    static constexpr int capacity = 512;
    // Floats of one position, keys or values: 16 heads × 64.
    static constexpr int valuesPerPosition = 1024;

    // Every failure below is PocketTTSError::processingFailed; model-layer
    // errors pass through.

    static KVCacheState emptyKVCacheState(int layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers,
                                                 bool splitKV);
    // Deep copy: shares no storage with the source.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    // Rows the voice's state may fill: a snapshot's rows (its counters may
    // stop short of them), else BOS and the prompt frames.
    static int voiceCacheRows(const PocketTtsVoiceData& voiceData);
    // The position all layers agree on.
    static int kvCachePosition(const KVCacheState& state);
    static void validateKVCacheCapacity(int currentPosition, int additionalPositions);
    // [1, 1, dim] float32 from source[offset ..< offset + dim].
    static orvanta::platform::ml::MLMultiArray createConditioningToken(std::span<const float> source,
                                                                       std::size_t offset, int dim);

    // Adds (or replaces) "k_cache<i>"/"v_cache<i>"/"position<i>" (split) or
    // "cache<i>"/"position<i>" (joint) for layers 0 ..< layers. The inputs
    // share the state's tensors; nothing is copied.
    static void addCacheInputs(std::map<std::string, orvanta::platform::ml::MLFeatureValue>& inputs,
                               const KVCacheState& state, int layers);
    // Replaces the state's tensors with the model's outputs named by the layer
    // keys. `modelLabel` goes into the messages ("cond_step", ...).
    static void extractCacheOutputs(const orvanta::platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const PocketTtsLayerKeys& layerKeys, std::string_view modelLabel);

    // Feeds tokenCount tokens (tokenCount × 1024 floats) to cond_prefill in
    // windows of 256.
    static void runCondPrefill(std::span<const float> flatConditioning, int tokenCount, KVCacheState& state,
                               const orvanta::platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    // One flowlm_step call. `bosEmb` is sent only in the joint layout.
    static FlowLMStepOutput runFlowLMStep(const orvanta::platform::ml::MLMultiArray& sequence,
                                          const orvanta::platform::ml::MLMultiArray& bosEmb, KVCacheState& state,
                                          const orvanta::platform::ml::MLModel& model,
                                          const PocketTtsLayerKeys& layerKeys);
    // A new state holding the voice: its snapshot, or BOS-before-voice and
    // the prompt frames, or nothing. Fails before any model call when the
    // prompt or the BOS constant would be read out of bounds. `prefillModel`
    // is required when useFastPrefill is set and `prefillLayerKeys` is given.
    static KVCacheState prefillVoice(const PocketTtsVoiceData& voiceData,
                                     const std::optional<std::vector<float>>& bosBeforeVoice,
                                     const orvanta::platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                     const orvanta::platform::ml::MLModel* prefillModel,
                                     const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
    // Appends the text embeddings (1024 floats each, checked before any model
    // call) to `state`: cond_prefill windows when fast, else one cond_step
    // per token.
    static void prefillText(KVCacheState& state, std::span<const std::vector<float>> textEmbeddings,
                            const orvanta::platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                            const orvanta::platform::ml::MLModel* prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
    // prefillVoice then prefillText, with every check of both made first.
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                       std::span<const std::vector<float>> textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const orvanta::platform::ml::MLModel& model,
                                       const PocketTtsLayerKeys& layerKeys,
                                       const orvanta::platform::ml::MLModel* prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys,
                                       bool useFastPrefill);

    PocketTtsKVCache() = delete;
};

// One working cache for chunk after chunk of a stream or session, each chunk
// starting exactly as from a fresh clone of the voice's state: instead of a
// new 24 MiB copy per chunk, only the voice's rows and the rows the previous
// chunk reached are copied back from the voice (those beyond are zero in
// both). Models write rows at and after the position they are given.
class PocketTtsChunkCache {
public:
    // `voiceRows`: the rows the voice may fill, at least its position.
    PocketTtsChunkCache(PocketTtsKVCacheState voice, int voiceRows);

    // The voice's state, never handed to a model.
    const PocketTtsKVCacheState& voice() const noexcept { return voice_; }
    // A state for the next chunk, sharing the working tensors, equal to a
    // clone of the voice's. Until finished() every row counts as written.
    PocketTtsKVCacheState start();
    // The chunk ended with `state`: only rows below its position were written.
    void finished(const PocketTtsKVCacheState& state);

private:
    PocketTtsKVCacheState voice_;
    int voiceRows_;
    std::optional<PocketTtsKVCacheState> working_;
    // Rows of the working tensors that may differ from the voice's.
    int dirtyRows_ = 0;
};

}  // namespace nimbrel
