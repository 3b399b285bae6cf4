#pragma once

#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace nimbrel {

// Runs one chunk of token ids through the seven staged models (albert,
// postAlbert, alignment, prosody, noise, vocoder, tail), each fed in the
// element type it was built for, and returns the waveform with the predicted
// durations and the time spent in each model. Stateless.
struct KokoroAneSynthesizer {
    // The loaded model of a stage, or none when the store does not hold it.
    // Asked stage by stage, just before the stage runs.
    using StageModels = std::function<std::optional<orvanta::platform::ml::MLModel>(KokoroAneStage)>;

    // Throws KokoroAneError: invalidVoicePack for a style vector that is not
    // 128 values long; modelNotLoaded (bundle name) for a missing stage;
    // predictionFailed (stage) when a model fails; unexpectedOutputShape for
    // a missing output; nonFiniteModelOutput for a duration that is NaN or
    // infinite; acousticFramesExceedCap when the durations add up to more
    // than 2000 frames. A stop request ends the call between stages with
    // orvanta::platform::CancellationError.
    static KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                               const std::vector<float>& styleS, const std::vector<float>& styleTimbre,
                                               float speed, const StageModels& models, std::stop_token stop = {});

    // Frames per token: rounded half away from zero, clamped to 1...2000.
    // Throws nonFiniteModelOutput (postAlbert, duration) for NaN or infinity.
    static std::vector<std::int32_t> predictedDurations(std::span<const float> durations);
};

}  // namespace nimbrel
