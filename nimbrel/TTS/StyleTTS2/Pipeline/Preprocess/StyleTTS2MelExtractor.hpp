#pragma once

#include <memory>
#include <span>
#include <vector>

namespace nimbrel {

// The normalised log-mel spectrogram a StyleTTS2 reference encoder takes:
// reflect padding by nFFT / 2, a periodic Hann window of winLength centred
// in the nFFT frame, power spectrum, HTK mel filters over 0 to
// filterSampleRate / 2 (a nominal rate, not the audio's), then
// (ln(logEpsilon + energy) - mean) / std. Every constant is part of the
// contract with the model. compute() keeps no state: one instance may serve
// concurrent calls.
class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel;  // band-major: band k of frame t at k * frames + t
        int frames = 0;
    };

    // Throws std::invalid_argument unless 0 < winLength <= nFFT, nFFT is
    // even, hopLength > 0, nMels > 0 and filterSampleRate > 0.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                          float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    // Mono float samples (24 kHz for the models) to the spectrogram; with
    // nFFT 2048 and hop 300, audio length / 300 + 1 frames.
    Result compute(std::span<const float> audio) const;

    int nFFT() const noexcept { return nFFT_; }
    int winLength() const noexcept { return winLength_; }
    int hopLength() const noexcept { return hopLength_; }
    int nMels() const noexcept { return nMels_; }
    int nFreqBins() const noexcept { return nFFT_ / 2 + 1; }
    float mean() const noexcept { return mean_; }
    float std() const noexcept { return std_; }
    float logEps() const noexcept { return logEps_; }
    const std::vector<float>& window() const noexcept { return *window_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return *melFilterbank_; }

    // nFFT values: zeros with a periodic Hann window of winLength from
    // offset (nFFT - winLength) / 2.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    std::shared_ptr<const std::vector<float>> window_;
    std::shared_ptr<const std::vector<float>> melFilterbank_;
};

}  // namespace nimbrel
