#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace orvanta::platform::signal {
class RealDFT;
}

namespace nimbrel {

// Triangular mel filters on the HTK mel scale (2595 log10(1 + f / 700)),
// peak 1, no area normalisation: nMels + 2 edges equally spaced in mel from
// fMin to fMax, bin j at j * sampleRate / nFFT. Computed in double precision,
// stored band-major as floats (band m, bin k at m * (nFFT / 2 + 1) + k).
std::vector<float> htkMelFilterbank(int nMels, int nFFT, double sampleRate, double fMin, double fMax);

// x with `pad` samples mirrored on each side, leaving out the edge sample:
// left position i holds x[min(n - 1, pad - i)], right position n + pad + r
// holds x[max(0, n - 2 - r)], so inputs shorter than the pad repeat their
// end samples instead of reading outside. Empty x gives 2 * pad zeros.
std::vector<float> reflectPadded(std::span<const float> x, std::size_t pad);

// The per-frame part of a mel front end: window, forward DFT of length
// nFFT, magnitude or power spectrum, filterbank energies. One instance
// serves one thread at a time (it owns the DFT scratch buffers).
class HtkMelFrames {
public:
    enum class Spectrum { magnitude, power };

    // `window` holds nFFT values (nFFT even, at least 2); `filterbank` is
    // band-major with nFFT / 2 + 1 bins per band.
    HtkMelFrames(std::shared_ptr<const std::vector<float>> window, std::shared_ptr<const std::vector<float>> filterbank,
                 Spectrum spectrum);
    ~HtkMelFrames();
    HtkMelFrames(const HtkMelFrames&) = delete;
    HtkMelFrames& operator=(const HtkMelFrames&) = delete;

    int nFFT() const noexcept { return nFFT_; }
    int bins() const noexcept { return nFFT_ / 2 + 1; }
    int bands() const noexcept { return bands_; }

    // The nFFT samples at `frame` to bands() filterbank energies in `out`.
    void energies(const float* frame, float* out);

private:
    std::shared_ptr<const std::vector<float>> window_;
    std::shared_ptr<const std::vector<float>> filterbank_;
    Spectrum spectrum_;
    int nFFT_;
    int bands_;
    std::vector<std::pair<int, int>> bandRanges_;  // nonzero bins of each band, [first, last)
    std::unique_ptr<orvanta::platform::signal::RealDFT> dft_;
    std::vector<float> windowed_, re_, im_, spectrumValues_;
};

}  // namespace nimbrel
