#pragma once

#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace nimbrel {

class AudioMelSpectrogram;

// Turns one fixed-size window of 16 kHz samples into the unified encoder's
// "mel" and "mel_length" inputs: log-mel, normalised per bin over the valid
// frames, padding frames exactly 0. Serves one caller at a time (the shared
// front end reuses scratch buffers, streamFeatures keeps the last window's frames).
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

    // As features(), for successive windows of one stream; `startSample` is
    // the window's first sample in the stream. Log-mel frames that only read
    // samples inside both this window and the previous one are the same in
    // both and are taken over; the others are computed. The caller keeps the
    // stream's samples unchanged and calls forgetStream() when it restarts.
    std::pair<orvanta::platform::ml::MLMultiArray, orvanta::platform::ml::MLMultiArray> streamFeatures(
        std::span<const float> window, std::int64_t validCount, std::int64_t startSample);
    void forgetStream() noexcept { rawValid_ = false; }

    // Window frames [first, end) that read only real samples away from the
    // window's start (pre-emphasis there has no previous sample) and from its
    // padding, so they equal the stream's own frames.
    std::pair<std::int64_t, std::int64_t> interiorFrames(std::int64_t validCount) const;

    // Frame-major buffer (frame t, bin m at t * bins + m) normalised in place
    // per bin over the first validFrames frames; the later frames become 0.
    static void normalizePerFeature(std::span<float> buffer, std::int64_t frames, std::int64_t validFrames, std::int64_t bins);

private:
    std::int64_t validFramesOf(std::int64_t validCount) const;
    void checkLength(std::span<const float> window) const;
    // Normalises raw frames held in a ring of totalFrames rows of bins (frame
    // t in row (firstRow + t) % totalFrames) into a new [1, bins, totalFrames]
    // tensor, with the operations of normalizePerFeature in the same order for
    // each band.
    std::pair<orvanta::platform::ml::MLMultiArray, orvanta::platform::ml::MLMultiArray> normalised(const std::vector<float>& raw,
                                                                                                 std::int64_t firstRow,
                                                                                                 std::int64_t validFrames) const;

    // The last stream window's raw log-mel frames, stream frame g in row
    // g % totalFrames, and where they sit.
    std::vector<float> raw_;
    bool rawValid_ = false;
    std::int64_t rawStartFrame_ = 0;  // stream frame of window frame 0
    std::int64_t rawInteriorBegin_ = 0, rawInteriorEnd_ = 0;
};

}  // namespace nimbrel
