#pragma once

// The flow decoder step of the PocketTTS frame loop: a seeded Gaussian noise
// latent goes with the flow model's transformer output into the flow decoder,
// which returns the frame's latent. The synthesiser exposes these as its own
// static operations.

#include <array>
#include <vector>

#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace orvanta::platform::ml {
class MLModel;
class MLMultiArray;
}  // namespace orvanta::platform::ml

namespace nimbrel {

struct PocketTtsFlowDecoding {
    using NoiseLatent = std::array<float, PocketTtsConstants::latentDim>;

    // One noise latent: sqrt(temperature) times a Box-Muller normal per
    // value, two unit draws each. Throws PocketTTSError::processingFailed,
    // before drawing anything, when the temperature is not finite or below 0.
    static NoiseLatent noiseLatent(float temperature, SeededRNG& rng);
    // processingFailed unless finite and at least 0.
    static void checkTemperature(float temperature);
    // The normal value of one pair of unit draws (u1 in [0, 1] may be 0).
    static float gaussian(float u1, float u2) noexcept;
    // A unit draw in [0, 1], both ends included.
    static float unitDraw(SeededRNG& rng);

    // The frame's 32 latent values. `rng` advances even when a later step
    // fails. The transformer output needs at least 1024 float32 or float16
    // elements; the decoder output ("latent_final", else its first output)
    // at least 32. Throws PocketTTSError::processingFailed otherwise; model
    // errors pass through.
    static std::vector<float> flowDecode(const orvanta::platform::ml::MLMultiArray& transformerOut, float temperature,
                                         const orvanta::platform::ml::MLModel& model, SeededRNG& rng);

    PocketTtsFlowDecoding() = delete;

protected:
    // A new dense [1, dim] float32 tensor of the first dim elements.
    static orvanta::platform::ml::MLMultiArray reshapeToFlat(const orvanta::platform::ml::MLMultiArray& tensor, int dim);
};

}  // namespace nimbrel
