#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvanta::platform::signal {
class ComplexDFT;
class RealDFT;
}

namespace nimbrel {

// Log-mel features of mono float audio for the models whose front end is not
// itself a model: pre-emphasis, centre padding, a Hann window centred in the
// FFT frame, power spectrum, Slaney-normalised triangular mel filters and a
// floored natural logarithm. The order of the single-precision operations
// and the constants are part of the contract with those models. One instance
// serves one computation at a time (it owns scratch buffers).
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };
    static constexpr float defaultPreemph = 0.97f;

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;  // frames computed
        int numFrames = 1;  // frames in `mel` after rounding up to padTo
    };
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength = 0;
    };

    // The package's standard parameters are the defaults. The caller gives
    // hopLength > 0 and nFFT >= winLength >= 0.
    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = defaultPreemph, int padTo = 1,
                                 float logFloor = 5.9604645e-08f, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    // Band-major: mel[b * numFrames + t]; always centre-padded.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // Frame-major: mel[t * nMels + b]; `expectedFrameCount` imposes the frame count.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);
    // Frames [first, end) of what computeFlatTransposed(audio, lastAudioSample)
    // gives with centre padding, bit for bit, band b of frame t written to
    // out[(t - first) * frameStride + b * bandStride]. Only the samples under
    // those frames are padded and emphasised.
    void computeFrameRange(std::span<const float> audio, float lastAudioSample, long long first, long long end, float* out,
                           std::size_t frameStride, std::size_t bandStride);
    // No padding or pre-emphasis; the window at the start of the FFT buffer.
    NestedResult compute(std::span<const float> audio);

    int nFFT() const noexcept { return nFFT_; }
    int hopLength() const noexcept { return hopLength_; }
    int winLength() const noexcept { return winLength_; }
    int nMels() const noexcept { return nMels_; }
    const std::vector<std::vector<float>>& getFilterbank() const noexcept { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const noexcept { return hannWindow_; }

    static std::vector<float> createHannWindow(int length, bool periodic);
    static float hzToMel(float hz) noexcept;
    static float melToHz(float mel) noexcept;

private:
    void padAndEmphasise(std::span<const float> audio, float lastAudioSample, int pad, bool copyOnly);
    // The floored logarithms of frame t of padded_ into out[b * stride].
    void computeFrame(long long t, float* out, std::size_t stride);
    void powerSpectrumInPlace();
    float logOf(float energy) const noexcept;

    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    int nMels_;
    int padTo_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    std::vector<std::pair<int, int>> bandRanges_;  // nonzero bins of each band, [first, last)
    std::unique_ptr<orvanta::platform::signal::RealDFT> realSetup_;     // even lengths
    std::unique_ptr<orvanta::platform::signal::ComplexDFT> fftSetup_;  // odd lengths
    std::vector<float> realIn_, imagIn_, realOut_, imagOut_, powerSpec_, imagSq_, frame_, padded_;
    // padded_ holds the padded signal from index paddedBase_ on; the whole
    // padded signal is paddedLength_ long.
    long long paddedBase_ = 0;
    long long paddedLength_ = 0;
};

}  // namespace nimbrel
