/*
 * Turns fixed-length sample frames into mel band energies, and supplies the filterbank builder and
 * edge padding that go with that step. The HtkMelFrames constructor takes the DFT length from the
 * window's size and the band count from the filterbank's, then records which bins each band uses.
 * After that, energies() works frame by frame through buffers sized once at construction and
 * overwritten on each call, so it allocates none of its own and keeps no result between frames.
 */
#include "nimbrel/TTS/Shared/HtkMelFrames.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/Signal/DFT.hpp"

namespace nimbrel {

namespace signal = orvanta::platform::signal;

std::vector<float> htkMelFilterbank(int nMels, int nFFT, double sampleRate, double fMin, double fMax) {
    if (nMels <= 0 || nFFT <= 0) throw std::invalid_argument("htkMelFilterbank: band and DFT counts must be positive");
    const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const int bins = nFFT / 2 + 1;
    const double melMin = mel(fMin), melMax = mel(fMax);
    std::vector<double> edges(static_cast<std::size_t>(nMels) + 2);
    // Neighbouring bands share edges: with nMels = 2 the four edges lie at 0, 1/3, 2/3 and 1 of
    // the mel span, band 0 using the first three and band 1 the last three.
    for (int i = 0; i < nMels + 2; ++i)
        edges[static_cast<std::size_t>(i)] = hz(melMin + (melMax - melMin) * i / (nMels + 1));
    std::vector<float> weights(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int m = 0; m < nMels; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        for (int j = 0; j < bins; ++j) {
            const double f = static_cast<double>(j) * sampleRate / nFFT;
            if (f < lower || f > upper) continue;
            double w = 0;
            // The width checks keep coinciding edges, as when fMin equals fMax, from dividing zero
            // by zero.
            if (f <= centre) w = centre - lower > 0 ? (f - lower) / (centre - lower) : 0.0;
            else w = upper - centre > 0 ? (upper - f) / (upper - centre) : 0.0;
            if (w > 0) weights[static_cast<std::size_t>(m) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(j)] =
                static_cast<float>(w);
        }
    }
    return weights;
}

std::vector<float> reflectPadded(std::span<const float> x, std::size_t pad) {
    const std::size_t n = x.size();
    if (pad == 0) return {x.begin(), x.end()};
    std::vector<float> out(n + 2 * pad, 0.0f);
    if (n == 0) return out;
    // For x = {a, b, c, d} and pad = 2 the result is c b a b c d c b.
    for (std::size_t i = 0; i < pad; ++i) out[i] = x[std::min(n - 1, pad - i)];
    std::copy(x.begin(), x.end(), out.begin() + static_cast<std::ptrdiff_t>(pad));
    // The comparison comes before the subtraction because n is unsigned and n - 2 - r would wrap
    // for short inputs.
    for (std::size_t r = 0; r < pad; ++r) out[pad + n + r] = x[n >= 2 + r ? n - 2 - r : 0];
    return out;
}

HtkMelFrames::HtkMelFrames(std::shared_ptr<const std::vector<float>> window,
                           std::shared_ptr<const std::vector<float>> filterbank, Spectrum spectrum)
    : window_(std::move(window)), filterbank_(std::move(filterbank)), spectrum_(spectrum) {
    if (!window_ || !filterbank_) throw std::invalid_argument("HtkMelFrames: missing window or filterbank");
    nFFT_ = static_cast<int>(window_->size());
    if (nFFT_ < 2 || nFFT_ % 2 != 0) throw std::invalid_argument("HtkMelFrames: the DFT length must be even");
    // bins() reads nFFT_, so this must follow its assignment.
    const auto binCount = static_cast<std::size_t>(bins());
    if (filterbank_->empty() || filterbank_->size() % binCount != 0)
        throw std::invalid_argument("HtkMelFrames: the filterbank does not match the DFT length");
    bands_ = static_cast<int>(filterbank_->size() / binCount);
    bandRanges_.assign(static_cast<std::size_t>(bands_), {0, 0});
    for (std::size_t m = 0; m < bandRanges_.size(); ++m) {
        const float* row = filterbank_->data() + m * binCount;
        // These starting values leave first above last for an all-zero row, which then keeps {0,
        // 0} and yields energy 0. Nonzero bins 3 to 5 give {3, 6}.
        int first = bins(), last = 0;
        for (int k = 0; k < bins(); ++k)
            if (row[k] != 0.0f) {
                first = std::min(first, k);
                last = k + 1;
            }
        if (first < last) bandRanges_[m] = {first, last};
    }
    dft_ = std::make_unique<signal::RealDFT>(static_cast<std::size_t>(nFFT_));
    windowed_.resize(static_cast<std::size_t>(nFFT_));
    re_.resize(binCount);
    im_.resize(binCount);
    spectrumValues_.resize(binCount);
}

// Defined here, where RealDFT is a complete type, because the header only forward-declares it and
// unique_ptr must be able to delete it.
HtkMelFrames::~HtkMelFrames() = default;

// Nothing is bounds-checked: frame must have nFFT() readable values and out room for bands().
void HtkMelFrames::energies(const float* frame, float* out) {
    const float* window = window_->data();
    for (int i = 0; i < nFFT_; ++i) windowed_[static_cast<std::size_t>(i)] = frame[i] * window[i];
    dft_->forward(windowed_, re_, im_);
    for (std::size_t k = 0; k < spectrumValues_.size(); ++k) {
        // With re = 3 and im = 4, power is 25 and magnitude 5.
        const float power = re_[k] * re_[k] + im_[k] * im_[k];
        spectrumValues_[k] = spectrum_ == Spectrum::power ? power : std::sqrt(power);
    }
    const auto binCount = static_cast<std::size_t>(bins());
    for (std::size_t m = 0; m < bandRanges_.size(); ++m) {
        const float* row = filterbank_->data() + m * binCount;
        float sum = 0.0f;
        for (int k = bandRanges_[m].first; k < bandRanges_[m].second; ++k)
            sum += row[k] * spectrumValues_[static_cast<std::size_t>(k)];
        out[m] = sum;
    }
}

}  // namespace nimbrel
