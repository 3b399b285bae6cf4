#pragma once

#include <memory>
#include <span>
#include <vector>

namespace orvanta::platform::signal {
class RealDFT;
}

namespace nimbrel {

// The Cohere recogniser's front end: pre-emphasis, zero centre padding, a
// symmetric Hann window centred in a power-of-two FFT frame, spectral
// magnitudes to a power, a Slaney mel filterbank, a guarded natural
// logarithm, then each band normalised over the frames that carry audio and
// the remaining frames set to zero. Read-only after construction, so one
// instance may serve several threads.
class CohereMelSpectrogram {
public:
    // No defaults: whoever configures the front end supplies every value
    // (CohereAsrConfig::MelSpec holds the model's published ones).
    struct Config {
        int sampleRate = 0;
        int winLength = 0;
        int hopLength = 0;
        int nMels = 0;
        float fMin = 0.0f;
        float fMax = 0.0f;
        float preemph = 0.0f;
        float magPower = 0.0f;
        float logZeroGuard = 0.0f;
        float cmvnEpsilon = 0.0f;

        // CohereAsrError invalidInput for what the constructor refuses: a
        // hop below 1, a window below 2 or above 2^24, a negative band count,
        // a rate below 1, a band edge or other value that is NaN or infinite,
        // fMin not below fMax, a negative guard or epsilon.
        void validate() const;
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // mel[band][frame]
        int validFrames = 0;
    };

    struct Padded {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };

    // Throws std::invalid_argument for what Config::validate refuses; std::runtime_error
    // when the FFT cannot be set up.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    const Config& config() const noexcept { return config_; }
    int nFFT() const noexcept { return nFFT_; }
    // The analysis window as laid into the FFT frame, and the filterbank
    // (nMels rows of nFFT / 2 + 1 weights).
    const std::vector<float>& paddedWindow() const noexcept { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

    Output compute(std::span<const float> audio) const;
    // max(samples, 0) / hopLength: the frames that carry audio.
    int validFrameCount(long long forSamples) const noexcept;

    // Cuts or zero-extends every row to `fixedFrames`; featureLength is
    // min(fixedFrames, validFrames). A matrix without rows comes back as it is.
    static Padded padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames);

    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::vector<std::pair<int, int>> bandRanges_;  // nonzero weights of each band, [first, end)
};

}  // namespace nimbrel
