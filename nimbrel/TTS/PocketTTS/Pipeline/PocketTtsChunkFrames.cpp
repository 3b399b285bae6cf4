/*
 * Runs the generation loop for one chunk of text and hands the audio of each kept frame to a sink.
 * The loop reaches the language model only through three callbacks, which the external-cache entry
 * point builds as closures over one shared input sequence and one shared step output. A pass goes
 * step, latent, Mimi decode, sink, advance, so a latent becomes the next model input only after
 * its audio was accepted.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsChunkFrames.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsSynthesisCore.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

bool PocketTtsChunkFrames::runFrames(const Budget& budget, const std::stop_token& stop, const Steps& steps,
                                     PocketTtsMimiState& mimiState,
                                     const ml::MLModel& mimiModel, const PocketTtsMimiKeys& mimiKeys,
                                     const EosObserver& onEos, const FrameSink& sink) {
    constexpr int capacity = PocketTtsConstants::kvCacheMaxLen;
    const int remaining = capacity - budget.conditioningEnd;
    // Conditioning that ends past the capacity makes `remaining` negative; the clamp then gives 0
    // frames, and the check after the loop throws.
    const int maxFrames = std::min(std::max(remaining, 0), budget.estimate);
    const int tail = budget.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;

    std::optional<int> eosStep;
    for (int index = 0; index < maxFrames; ++index) {
        if (stop.stop_requested()) break;
        const float eosLogit = steps.step();
        // Only the first crossing counts, so later high logits neither move the end nor call the
        // observer again.
        if (eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = index;
            onEos(index);
        }
        // With the end seen at step 10 and a tail of 3, frames 10, 11 and 12 go out. Step 13 still
        // runs the model, but its latent is never drawn.
        if (eosStep && index >= *eosStep + tail) break;
        std::vector<float> latent = steps.latent();
        std::vector<float> samples = PocketTtsMimiDecoding::runMimiDecoder(latent, mimiState, mimiModel, mimiKeys);
        if (!sink(index, std::move(samples))) return false;
        steps.advance(std::move(latent));
    }
    // A stop must leave before the exhaustion check, or a cancelled chunk would be reported as a
    // full cache.
    if (stop.stop_requested()) return false;

    const bool estimateLimited = remaining >= 0 && budget.estimate < remaining;
    // The loop may run out exactly when the tail is complete: end at 10, tail 3 and 13 frames of
    // room pass, while 12 frames of room throw. An estimate equal to the room counts as limited by
    // the cache.
    const bool spoke = eosStep && maxFrames >= *eosStep + tail;
    if (!estimateLimited && !spoke)
        throw PocketTTSError::processingFailed(
            "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(budget.conditioningEnd) + ", capacity " + std::to_string(capacity));
    return true;
}

bool PocketTtsChunkFrames::runExternalChunk(PocketTtsKVCacheState& state, const ExternalModels& models,
                                            float temperature, SeededRNG& rng, PocketTtsMimiState& mimiState,
                                            int estimate, int framesAfterEos, const std::stop_token& stop,
                                            const EosObserver& onEos, const FrameSink& sink) {
    const Budget budget{PocketTtsKVCache::kvCachePosition(state), estimate, framesAfterEos};
    // Split layout: the BOS embedding is the first latent; joint: the model
    // takes it beside a NaN sequence.
    ml::MLMultiArray sequence = models.flowlmLayerKeys.vCacheKeys
                                    ? PocketTtsSynthesisCore::createSequenceFromLatent(models.bosEmbedding)
                                    : PocketTtsSynthesisCore::createNaNSequence();
    // Carries the result from `step` to `latent`, which dereferences it, so `step` has to run
    // first in each pass.
    std::optional<PocketTtsFlowLMStepOutput> out;
    // The closures hold references to locals and parameters, which is valid because runFrames
    // calls them before this function returns.
    const Steps steps{
        .step =
            [&] {
                out = PocketTtsKVCache::runFlowLMStep(sequence, models.bosEmb, state, models.stepModel,
                                                      models.flowlmLayerKeys);
                return out->eosLogit;
            },
        .latent =
            [&] { return PocketTtsFlowDecoding::flowDecode(out->transformerOut, temperature, models.flowModel, rng); },
        .advance =
            [&](std::vector<float> latent) { sequence = PocketTtsSynthesisCore::createSequenceFromLatent(latent); },
    };
    return runFrames(budget, stop, steps, mimiState, models.mimiModel, models.mimiKeys, onEos, sink);
}

}  // namespace nimbrel
