#pragma once

#include <vector>

namespace nimbrel {

// In-place clean-up of synthesised audio. Each filter is one pass without
// allocation; frequencies are in hertz, amounts in decibels (negative cuts).
struct AudioPostProcessor {
    // Rumble removal at 80 Hz, then a 6 kHz de-essing cut when `deEssAmount`
    // is negative, then a 10 kHz smoothing when `smoothing` is set.
    static void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);

    // First-order high-pass.
    static void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
    // High-shelf biquad (transposed direct form II) cutting above `cutoffHz` by `reductionDb`.
    static void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
    // First-order low-pass.
    static void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
};

}  // namespace nimbrel
