/*
 * Cleans up a block of samples in place with up to three recursive filters, each working on the
 * output of the one before. Filter memory is local to each call, so nothing carries over from one
 * block to the next. The formulas divide by the sample rate, which must be positive.
 */
#include "nimbrel/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace nimbrel {

namespace {

constexpr float twoPi = 6.2831855f;

}  // namespace

void AudioPostProcessor::applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
    if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    float previousOutput = 0.0f;
    // Seeding with the first sample makes a constant signal give zero from index 1 on; samples[0]
    // itself is left as it is.
    float previousInput = samples[0];
    for (size_t i = 1; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = alpha * (previousOutput + x - previousInput);
        previousInput = x;
        samples[i] = y;
        previousOutput = y;
    }
}

void AudioPostProcessor::deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    // The shelf's full gain is a squared, hence 40 and not 20: -6 dB gives an a of about 0.708 and
    // a gain of about 0.5.
    const float a = std::pow(10.0f, reductionDb / 40.0f);
    // The cutoff must lie below half the sample rate, which keeps omega under pi and s positive.
    const float omega = twoPi * cutoffHz / sampleRate;
    const float c = std::cos(omega);
    const float s = std::sin(omega);
    const float alpha = s / 1.414f;
    const float k = 2.0f * std::sqrt(a) * alpha;
    const float a0 = (a + 1) - (a - 1) * c + k;
    const float b0 = a * ((a + 1) + (a - 1) * c + k) / a0;
    const float b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    const float b2 = a * ((a + 1) + (a - 1) * c - k) / a0;
    const float a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    const float a2 = ((a + 1) - (a - 1) * c - k) / a0;
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& x : samples) {
        const float y = b0 * x + z1;
        // z1 needs the old z2, and z2 the unfiltered x, so the order of these updates matters.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        x = y;
    }
}

void AudioPostProcessor::smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float dt = 1.0f / sampleRate;
    const float rc = 1.0f / (twoPi * cutoffHz);
    const float alpha = dt / (dt + rc);
    float previousOutput = samples[0];
    for (size_t i = 1; i < samples.size(); ++i) {
        // The two weights add up to 1, so a constant signal passes unchanged.
        const float y = (1.0f - alpha) * previousOutput + alpha * samples[i];
        samples[i] = y;
        previousOutput = y;
    }
}

}  // namespace nimbrel
