/*
 * Turns float audio into log mel energies, frame by frame. The constructor derives the window, the
 * triangular filters and the Fourier transform once; the flat methods and computeFrameRange then
 * fill the padded signal, and computeFrame windows it, takes the power spectrum, sums it per band
 * and applies the log. The padded samples, their base and their length are members that must be
 * set before computeFrame runs, so calls on one instance must not overlap. compute uses local
 * buffers instead, and neither pads the audio nor pre-emphasises it.
 */
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/Signal/DFT.hpp"
#include "platform/Signal/Vector.hpp"

namespace nimbrel {

namespace signal = orvanta::platform::signal;

namespace {

// The single-precision number just below 2 pi; the window is defined with it.
const float kTwoPi = std::bit_cast<float>(std::uint32_t{0x40C90FDA});
// The mel scale is a straight line below this frequency and logarithmic from it on. The pieces
// meet at about 15 mel, since 1000 / 66.666664 is about 15.
constexpr float kMinLogHz = 1000.0f;
constexpr float kLinearScale = 66.666664f;
const float kMinLogMel = std::bit_cast<float>(std::uint32_t{0x41700001});  // 15.000001
// Growth of the natural log of the frequency per mel: 27 mel above the bend multiply it by about
// 6.4.
constexpr float kLogStep = 0.068751775f;

}  // namespace

// A periodic window divides by the length, a symmetric one by length - 1. For length 4 the
// periodic values are about 0, 0.5, 1, 0.5 and the symmetric ones 0, 0.75, 0.75, 0.
std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    const float denominator = periodic ? static_cast<float>(length) : static_cast<float>(length - 1);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float angle = (static_cast<float>(i) * kTwoPi) / denominator;
        window[static_cast<std::size_t>(i)] = (1.0f - std::cos(angle)) * 0.5f;
    }
    return window;
}

// 500 Hz maps to about 7.5 mel, and 2000 Hz to ln 2 / 0.068751775 + 15, about 25.08.
float AudioMelSpectrogram::hzToMel(float hz) noexcept {
    if (hz < kMinLogHz) return hz / kLinearScale;
    return std::log(hz / kMinLogHz) / kLogStep + kMinLogMel;
}

// Inverse of hzToMel. It switches at kMinLogMel, the value hzToMel returns for exactly 1000 Hz, so
// both change branch at the same point.
float AudioMelSpectrogram::melToHz(float mel) noexcept {
    if (mel >= kMinLogMel) return std::exp((mel - kMinLogMel) * kLogStep) * kMinLogHz;
    return mel * kLinearScale;
}

// Precomputes what does not depend on the audio. A padTo below 2 is stored as 1, so rounding frame
// counts up changes nothing and does not divide by zero.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph,
                                         int padTo, float logFloor, LogFloorMode logFloorMode, bool windowPeriodic)
    : nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(padTo < 2 ? 1 : padTo) {
    hannWindow_ = createHannWindow(winLength, windowPeriodic);
    const int bins = nFFT / 2 + 1;
    const float melMin = hzToMel(fMin_);
    const float melMax = hzToMel(fMax_);
    // Edges lie at equal steps on the mel scale and are then turned back into Hz. Band b spans
    // edges b to b + 2 with its peak at b + 1, so neighbouring triangles overlap, and nMels bands
    // need nMels + 2 edges.
    std::vector<float> edges(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i)
        edges[static_cast<std::size_t>(i)] =
            melToHz(melMin + ((melMax - melMin) * static_cast<float>(i)) / static_cast<float>(nMels + 1));
    // Centre frequency of each bin: at 16000 Hz with nFFT 512 the bins are 31.25 Hz apart, so bin
    // 32 lies at 1000 Hz.
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        frequencies[static_cast<std::size_t>(k)] =
            (static_cast<float>(sampleRate) * static_cast<float>(k)) / static_cast<float>(nFFT);
    melFilterbank_.assign(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    melFilterbankFlat_.assign(static_cast<std::size_t>(nMels) * bins, 0.0f);
    bandRanges_.assign(static_cast<std::size_t>(nMels), {0, 0});
    for (int b = 0; b < nMels; ++b) {
        const float left = edges[static_cast<std::size_t>(b)];
        const float centre = edges[static_cast<std::size_t>(b) + 1];
        const float right = edges[static_cast<std::size_t>(b) + 2];
        // Gives each triangle an area of 1 in Hz, so the wide high bands do not outweigh the
        // narrow low ones.
        const float scale = 2.0f / (right - left);
        int first = bins, last = 0;
        for (int k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            float weight = 0.0f;
            // The centre belongs to the falling side alone, where it gets the full scale. With
            // edges 100, 200 and 300 the scale is 0.01; 150 Hz weighs 0.005, 200 Hz weighs 0.01
            // and 300 Hz weighs 0.
            if (left <= f && f < centre) {
                weight = (scale * (f - left)) / (centre - left);
            } else if (centre <= f && f <= right) {
                weight = (scale * (right - f)) / (right - centre);
            }
            melFilterbank_[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] = weight;
            melFilterbankFlat_[static_cast<std::size_t>(b) * bins + k] = weight;
            if (weight != 0.0f) {
                first = std::min(first, k);
                last = k + 1;
            }
        }
        // Half-open range of the bins with weight. A band too narrow to catch a bin gets (0, 0),
        // so computeFrame sums nothing and writes the log of the floor.
        bandRanges_[static_cast<std::size_t>(b)] = first < last ? std::pair(first, last) : std::pair(0, 0);
    }
    try {
        // At most one of the two setups exists: the real transform for even sizes, the complex one
        // for odd sizes. Later code picks its path by which pointer is set.
        if (nFFT > 0 && nFFT % 2 == 0) {
            realSetup_ = std::make_unique<signal::RealDFT>(static_cast<std::size_t>(nFFT));
        } else if (nFFT > 0) {
            fftSetup_ = std::make_unique<signal::ComplexDFT>(static_cast<std::size_t>(nFFT));
        }
    } catch (...) {
        realSetup_.reset();  // no transform: spectra stay zero
        fftSetup_.reset();
    }
    // Scratch buffers are sized once and reused for every frame. The clamp keeps a negative nFFT
    // from turning into a huge unsigned size.
    const auto n = static_cast<std::size_t>(std::max(nFFT, 0));
    realIn_.assign(n, 0.0f);
    imagIn_.assign(n, 0.0f);
    realOut_.assign(n, 0.0f);
    imagOut_.assign(n, 0.0f);
    frame_.assign(n, 0.0f);
    // These zeros are the spectrum when there is no transform, because powerSpectrumInPlace then
    // returns without writing.
    powerSpec_.assign(static_cast<std::size_t>(bins), 0.0f);
    imagSq_.assign(static_cast<std::size_t>(bins), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// Additive mode shifts every energy by the floor; otherwise the floor replaces energies at or
// below it. At zero energy both give the log of the floor. In the second mode NaN also ends at the
// floor, since its comparison is false.
float AudioMelSpectrogram::logOf(float energy) const noexcept {
    if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
    return energy > logFloor_ ? std::log(energy) : std::log(logFloor_);
}

// Reads frame_ and leaves the squared magnitudes in powerSpec_. Only the first nFFT / 2 + 1 bins
// are used, as the rest mirror them for real input.
void AudioMelSpectrogram::powerSpectrumInPlace() {
    const std::size_t bins = powerSpec_.size();
    if (realSetup_) {
        // A real frame's transform through the real-input algorithm: the same
        // bins as the complex transform with a zero imaginary part, in half the time.
        realSetup_->forward(frame_, std::span<float>(realOut_.data(), bins), std::span<float>(imagOut_.data(), bins));
    } else if (fftSetup_) {
        signal::copy(frame_, realIn_);
        signal::clear(imagIn_);
        fftSetup_->forward(realIn_, imagIn_, realOut_, imagOut_);
    } else {
        return;
    }
    signal::square(std::span<const float>(realOut_.data(), bins), powerSpec_);
    signal::square(std::span<const float>(imagOut_.data(), bins), imagSq_);
    signal::add(powerSpec_, imagSq_, powerSpec_);
}

// Lays out pad zeros, the audio and pad zeros, with base 0 because the whole signal is held.
// Unless copyOnly is set the audio must not be empty; the callers return earlier in that case.
void AudioMelSpectrogram::padAndEmphasise(std::span<const float> audio, float lastAudioSample, int pad, bool copyOnly) {
    const std::size_t count = audio.size();
    padded_.assign(count + 2 * static_cast<std::size_t>(pad), 0.0f);
    paddedBase_ = 0;
    paddedLength_ = static_cast<long long>(padded_.size());
    float* dst = padded_.data() + pad;
    if (copyOnly) {
        std::copy(audio.begin(), audio.end(), dst);
        return;
    }
    // lastAudioSample stands for the sample before audio[0], so a stream cut into pieces joins
    // smoothly. With preemph 0.5, a last sample of 0.25 and audio 1.0, 0.5, the results are 0.875
    // and 0.
    dst[0] = audio[0] - preemph_ * lastAudioSample;
    // Both operands come from the untouched input, so each output uses the original previous
    // sample, not an emphasised one.
    if (count > 1)
        signal::multiplyScalarAdd(audio.subspan(0, count - 1), -preemph_, audio.subspan(1),
                                  std::span<float>(dst + 1, count - 1));
}

// Writes the band energies of frame t to out, stride elements apart, which lets the same code fill
// either layout. The frame is cleared first, so samples not covered by the window stay zero.
void AudioMelSpectrogram::computeFrame(long long t, float* out, std::size_t stride) {
    signal::clear(frame_);
    // Centres a window shorter than the transform. With nFFT 512, window 400 and hop 160 the
    // offset is 56, and frame 2 starts at padded sample 376.
    const int offset = (nFFT_ - winLength_) / 2;
    const long long start = t * hopLength_ + offset;
    // A frame that runs past the padded signal is cut short, and one wholly beyond it counts as
    // silence. This allows an expected frame count above what the audio fills.
    const long long n = std::min<long long>(paddedLength_ - start, winLength_);
    if (n > 0) {
        const auto count = static_cast<std::size_t>(n);
        // start counts from the beginning of the full padded signal, while padded_ may hold just a
        // slice of it from computeFrameRange; subtracting the base reconciles the two.
        signal::multiply(std::span<const float>(padded_.data() + (start - paddedBase_), count),
                         std::span<const float>(hannWindow_.data(), count),
                         std::span<float>(frame_.data() + offset, count));
    }
    powerSpectrumInPlace();
    // Each band's sum runs over its bins in order; the zero weights outside
    // its triangle add nothing to a sum of non-negative terms, so they are skipped.
    const std::size_t bins = powerSpec_.size();
    for (int b = 0; b < nMels_; ++b) {
        const auto [first, last] = bandRanges_[static_cast<std::size_t>(b)];
        const float* row = melFilterbankFlat_.data() + static_cast<std::size_t>(b) * bins;
        float sum = 0.0f;
        for (int k = first; k < last; ++k) {
            const float product = row[k] * powerSpec_[static_cast<std::size_t>(k)];
            sum = sum + product;
        }
        out[static_cast<std::size_t>(b) * stride] = logOf(sum);
    }
}

// Stores band by band, so band b of frame t is at b * padded + t. 16000 samples with nFFT 512,
// window 400 and hop 160 give 16112 / 160 + 1 = 101 frames.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const long long count = static_cast<long long>(audio.size());
    const long long frames = (count + 2LL * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    // Without frames the result is a single column of zeros with a frame count of 0.
    if (frames <= 0 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
    // Rounds up to a multiple of padTo_: 101 frames with 16 become 112. The added columns stay 0,
    // not the log of the floor.
    const long long padded = ((frames - 1) / padTo_ + 1) * padTo_;
    padAndEmphasise(audio, lastAudioSample, nFFT_ / 2, false);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * padded), 0.0f), static_cast<int>(frames),
                      static_cast<int>(padded)};
    for (long long t = 0; t < frames; ++t) computeFrame(t, result.mel.data() + t, static_cast<std::size_t>(padded));
    return result;
}

// Stores frame by frame, so band b of frame t is at t * nMels_ + b. Modes other than center add no
// padding around the audio.
AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                          float lastAudioSample, PaddingMode paddingMode,
                                                                          std::optional<int> expectedFrameCount) {
    const long long count = static_cast<long long>(audio.size());
    long long computed = 0;
    if (paddingMode == PaddingMode::center) {
        computed = (count + 2LL * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    } else {
        // Counts frames by whole transforms that fit: with nFFT 512 and hop 160, 512 samples give
        // one frame and 672 give two.
        computed = std::max<long long>((count - nFFT_) / hopLength_ + 1, 0);
    }
    // An expected count replaces the computed one, even when larger; frames beyond the signal then
    // hold the log of the floor.
    const long long frames = expectedFrameCount ? *expectedFrameCount : computed;
    if (frames <= 0 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
    const long long padded = ((padTo_ + frames - 1) / padTo_) * padTo_;
    // Without pre-emphasis a plain copy gives the same samples, and lastAudioSample has no effect.
    padAndEmphasise(audio, lastAudioSample, paddingMode == PaddingMode::center ? nFFT_ / 2 : 0, preemph_ == 0.0f);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(padded * nMels_), 0.0f), static_cast<int>(frames),
                      static_cast<int>(padded)};
    for (long long t = 0; t < frames; ++t) computeFrame(t, result.mel.data() + t * nMels_, 1);
    return result;
}

// Computes frames [first, end) of the centred signal while building just the padded samples they
// read. Frame numbers count from the start of the given audio, but output starts at out for frame
// first.
void AudioMelSpectrogram::computeFrameRange(std::span<const float> audio, float lastAudioSample, long long first, long long end,
                                            float* out, std::size_t frameStride, std::size_t bandStride) {
    if (first >= end || audio.empty()) return;
    const long long count = static_cast<long long>(audio.size());
    const long long pad = nFFT_ / 2;
    const int offset = (nFFT_ - winLength_) / 2;
    paddedLength_ = count + 2 * pad;
    // The padded samples the frames read, [paddedBase_, stop).
    paddedBase_ = std::clamp<long long>(first * hopLength_ + offset, 0, paddedLength_);
    // With nFFT 512, window 400 and hop 160, frames 10 and 11 read padded samples 1656 to 2216,
    // which are audio samples 1400 to 1960 after taking off the pad of 256.
    const long long stop = std::clamp<long long>((end - 1) * hopLength_ + offset + winLength_, paddedBase_, paddedLength_);
    padded_.assign(static_cast<std::size_t>(stop - paddedBase_), 0.0f);
    // Audio samples among them, [from, to), emphasised exactly as padAndEmphasise does.
    const long long from = std::clamp<long long>(paddedBase_ - pad, 0, count);
    const long long to = std::clamp<long long>(stop - pad, from, count);
    if (from < to) {
        float* dst = padded_.data() + (from + pad - paddedBase_);
        if (preemph_ == 0.0f) {
            std::copy(audio.begin() + from, audio.begin() + to, dst);
        } else {
            long long i = from;
            // Only audio[0] needs lastAudioSample. A slice starting later takes its predecessor
            // from the audio itself, although that sample lies outside the slice.
            if (i == 0) {
                dst[0] = audio[0] - preemph_ * lastAudioSample;
                ++i;
            }
            if (i < to) {
                const auto n = static_cast<std::size_t>(to - i);
                signal::multiplyScalarAdd(audio.subspan(static_cast<std::size_t>(i - 1), n), -preemph_,
                                          audio.subspan(static_cast<std::size_t>(i), n),
                                          std::span<float>(dst + (i - from), n));
            }
        }
    }
    for (long long t = first; t < end; ++t) computeFrame(t, out + static_cast<std::size_t>(t - first) * frameStride, bandStride);
}

// Frames start at the first sample and the result is indexed [0][band][frame]. The window sits at
// the start of the transform buffer, not its middle; such a shift changes phases but not power.
AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const long long count = static_cast<long long>(audio.size());
    const long long frames = (count - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {};
    const std::size_t bins = static_cast<std::size_t>(nFFT_ / 2 + 1);
    NestedResult result;
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_),
                                                         std::vector<float>(static_cast<std::size_t>(frames))));
    result.melLength = static_cast<int>(frames);
    std::vector<float> buffer(static_cast<std::size_t>(nFFT_));
    std::vector<float> zeros(static_cast<std::size_t>(nFFT_), 0.0f);
    std::vector<float> real(static_cast<std::size_t>(nFFT_)), imag(static_cast<std::size_t>(nFFT_));
    std::vector<float> power(bins);
    for (long long t = 0; t < frames; ++t) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        for (int j = 0; j < winLength_; ++j) {
            const long long index = t * hopLength_ + j;
            // Integer division truncates toward zero, so 300 samples with window 400 and hop 160
            // still give one frame; its missing samples stay zero.
            if (index >= count) break;
            buffer[static_cast<std::size_t>(j)] = audio[static_cast<std::size_t>(index)] * hannWindow_[static_cast<std::size_t>(j)];
        }
        if (realSetup_ || fftSetup_) {
            if (realSetup_) {
                realSetup_->forward(buffer, std::span<float>(real.data(), bins), std::span<float>(imag.data(), bins));
            } else {
                fftSetup_->forward(buffer, zeros, real, imag);
            }
            for (std::size_t k = 0; k < bins; ++k) power[k] = real[k] * real[k] + imag[k] * imag[k];
        } else {
            // Without a transform each band ends at the log of the floor.
            std::fill(power.begin(), power.end(), 0.0f);
        }
        for (int b = 0; b < nMels_; ++b) {
            const auto& row = melFilterbank_[static_cast<std::size_t>(b)];
            float sum = 0.0f;
            // Runs over the full row instead of the band's range; the zero weights outside the
            // triangle add nothing.
            for (std::size_t k = 0; k < std::min(row.size(), power.size()); ++k) sum = sum + row[k] * power[k];
            result.mel[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(t)] = logOf(sum);
        }
    }
    return result;
}

}  // namespace nimbrel
