#pragma once

#include "nimbrel/Diarizer/Core/AudioValidationResult.hpp"

#include <span>

namespace nimbrel {

// The chunked diariser's sanity checks on audio and on voice prints.
struct AudioValidation {
    static constexpr float sampleRate = 16000.0f;

    // False for an empty print, any non-finite value, or a norm of 0.1 or less.
    bool validateEmbedding(std::span<const float> embedding) const;
    // Samples at 16 kHz: at least one second, present, RMS energy at least 0.01.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
};

}  // namespace nimbrel
