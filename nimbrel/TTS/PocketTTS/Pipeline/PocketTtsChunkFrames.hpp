#pragma once

// The frame loop of one text chunk, shared by streaming synthesis and
// sessions: steps until the estimate, the cache or the end-of-speech tail
// stops it, decodes each frame to audio, and fails when the cache ran out
// before the text was said.

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsMimiDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

namespace nimbrel {

struct PocketTtsChunkFrames {
    // Told the step at which the end of speech was first seen.
    using EosObserver = std::function<void(int step)>;
    // Takes one frame's samples; false once nobody reads any more.
    using FrameSink = std::function<bool(int step, std::vector<float> samples)>;

    // What one frame does, in order: `step` runs the model and returns the
    // EOS logit; `latent` gives the frame's latent (run only for frames that
    // are kept); `advance` takes that latent back once the frame is out, to
    // feed the next step.
    struct Steps {
        std::function<float()> step;
        std::function<std::vector<float>()> latent;
        std::function<void(std::vector<float> latent)> advance;
    };

    struct Budget {
        // Cache position after the text.
        int conditioningEnd = 0;
        // Frames the text is expected to need at most.
        int estimate = 0;
        // Frames kept after the end of speech, before the fixed tail.
        int framesAfterEos = 0;
    };

    // The loop itself. Returns false when stopped (stop requested or the
    // sink refused a frame); otherwise throws the exhaustion error
    // (processingFailed) when the cache ran out before the text was said.
    static bool runFrames(const Budget& budget, const std::stop_token& stop, const Steps& steps,
                          PocketTtsMimiState& mimiState,
                          const orvanta::platform::ml::MLModel& mimiModel, const PocketTtsMimiKeys& mimiKeys,
                          const EosObserver& onEos, const FrameSink& sink);

    struct ExternalModels {
        const orvanta::platform::ml::MLModel& stepModel;
        const orvanta::platform::ml::MLModel& flowModel;
        const orvanta::platform::ml::MLModel& mimiModel;
        const PocketTtsLayerKeys& flowlmLayerKeys;
        const PocketTtsMimiKeys& mimiKeys;
        // [32] float32, sent to the joint-layout step model.
        const orvanta::platform::ml::MLMultiArray& bosEmb;
        // The BOS latent: the first sequence of the split layout.
        std::span<const float> bosEmbedding;
    };

    // One chunk on an external cache already prefilled with the voice and the
    // text: flowlm_step, then the flow decoder, then Mimi, per frame.
    static bool runExternalChunk(PocketTtsKVCacheState& state, const ExternalModels& models, float temperature,
                                 SeededRNG& rng, PocketTtsMimiState& mimiState, int estimate, int framesAfterEos,
                                 const std::stop_token& stop, const EosObserver& onEos, const FrameSink& sink);

    PocketTtsChunkFrames() = delete;
};

}  // namespace nimbrel
