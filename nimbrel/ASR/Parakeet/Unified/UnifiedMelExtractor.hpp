#pragma once

#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace nimbrel {

class AudioMelSpectrogram;

// Turns one fixed-size window of 16 kHz samples into the unified encoder's
// "mel" and "mel_length" inputs: log-mel, normalised per bin over the valid
// frames, padding frames exactly 0. Serves one caller at a time (the shared
// front end reuses scratch buffers).
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    std::int64_t nMels = 128;
    std::int64_t hopLength = 160;
    std::int64_t windowSamples = 0;
    std::int64_t totalFrames = 0;

    // totalFrames = windowSamples / hopLength + 1.
    UnifiedMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels, std::int64_t windowSamples,
                        std::int64_t hopLength = 160);

    // The front end the unified models were trained with: 512-point FFT,
    // 400-sample symmetric Hann window, hop 160, pre-emphasis 0.97, additive
    // floor 2^-24.
    static std::shared_ptr<AudioMelSpectrogram> makeMelSpectrogram(const UnifiedConfig& config);

    // `window` holds exactly windowSamples samples, real audio first; the
    // first `validCount` are real. Throws ASRError processingFailed for a
    // window of another length; array creation failures pass through.
    std::pair<orvanta::platform::ml::MLMultiArray, orvanta::platform::ml::MLMultiArray> features(std::span<const float> window,
                                                                                               std::int64_t validCount) const;

    // Frame-major buffer (frame t, bin m at t * bins + m) normalised in place
    // per bin over the first validFrames frames; the later frames become 0.
    static void normalizePerFeature(std::span<float> buffer, std::int64_t frames, std::int64_t validFrames, std::int64_t bins);
};

}  // namespace nimbrel
