#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace nimbrel {

class AudioMelSpectrogram;

// The Nemotron log-mel front end: 16 kHz, FFT 512, hop 160, symmetric Hann
// window of 400, pre-emphasis 0.97, additive floor 2^-24, no normalisation.
// Each call starts afresh (previous sample 0, centred zero padding), so
// continuity between chunks comes only from the chunk pipeline's mel cache.
// The front end reuses work buffers: one caller at a time.
struct NemotronMelExtractor {
    std::unique_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 0;
    std::int64_t hopLength = 160;

    // `nMels` from 1 to 1024; anything else is std::invalid_argument.
    explicit NemotronMelExtractor(std::int64_t nMels);
    ~NemotronMelExtractor();
    NemotronMelExtractor(NemotronMelExtractor&&) noexcept;
    NemotronMelExtractor& operator=(NemotronMelExtractor&&) noexcept;

    // A float32 array of shape [1, nMels, T], T the front end's frame count:
    // floor((N + 112) / 160) + 1 for N samples (one frame of zeros for no samples).
    orvanta::platform::ml::MLMultiArray melSpectrogram(std::span<const float> samples) const;
};

}  // namespace nimbrel
