#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"

namespace nimbrel {

// Turns one chunk of interspersed token ids into 24 kHz samples: encoder,
// frame counts from the predicted log-durations, seeded latent sampling, and
// the synthesiser of the smallest bucket that holds the frames.
struct CantrelleSynthesizer {
    std::shared_ptr<CantrelleModelStore> store;
    CantrelleVariant variant = CantrelleVariant::micro;

    // Samples in [-1, 1], at most frames x 256 of them, faded in and out over
    // 120 samples. Throws CantrelleError: inputProcessingFailed for a token
    // count outside 1...512, a speed that is not a positive finite number, or
    // frame counts that are zero, not finite or too large to count;
    // durationOverflow above 2048 frames; predictionFailed for model
    // failures and encoder outputs shorter than their shapes; the store's
    // errors for the bucket model.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Linear fade at both ends: 120 samples, or half of a shorter list.
    static void edgeFade(std::vector<float>& samples);
};

}  // namespace nimbrel
