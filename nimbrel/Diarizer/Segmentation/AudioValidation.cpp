/*
 * Screens voice prints and audio by simple numeric limits. The print check stops at the first
 * failure, while the audio check gathers its issues and calls the audio valid only when there are
 * none.
 */
#include "nimbrel/Diarizer/Segmentation/AudioValidation.hpp"

#include <cmath>

namespace nimbrel {

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    float sumOfSquares = 0;
    for (float value : embedding) {
        if (!std::isfinite(value)) return false;
        sumOfSquares += value * value;
    }
    // The limit itself fails: {0.3, 0.4} has norm 0.5 and passes.
    return std::sqrt(sumOfSquares) > 0.1f;
}

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / sampleRate;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");

    float rmsEnergy = 0;
    if (!samples.empty()) {
        float sumOfSquares = 0;
        for (float sample : samples) sumOfSquares += sample * sample;
        rmsEnergy = std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
    }
    if (rmsEnergy < 0.01f) result.issues.emplace_back("Audio too quiet or silent");

    // Empty input collects three issues: too short, no data and, with the energy left at 0, too
    // quiet.
    result.isValid = result.issues.empty();
    return result;
}

}  // namespace nimbrel
