/*
 * Denoises in two passes over overlapping windowed frames. The first stores each frame's spectrum
 * and energy, because the noise estimate needs the quietest frames of the whole signal before any
 * gain can be set. The second scales each bin, transforms back and overlap-adds into a buffer that
 * is finally divided by the window sum. Frames must be processed in order there, since each gain
 * depends on the previous frame's cleaned power.
 */
#include "bench/NoiseSuppressor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Signal/DFT.hpp"

namespace orvanta::bench {

std::vector<float> NoiseSuppressor::suppress(std::span<const float> samples, const Settings& settings) {
    constexpr std::size_t n = frameLength;
    constexpr std::size_t bins = n / 2 + 1;
    std::vector<float> out(samples.begin(), samples.end());
    if (samples.size() < n) return out;

    // Frames cover the signal from n - hop before its start to past its
    // end, so every sample gets the same window sum.
    const std::size_t lead = n - hop;
    // Rounds (size + lead) / hop up: 512 samples give 1023 / 128 = 7 frames, starting at -384
    // through 384, so the last sample still falls in four frames.
    const std::size_t frames = (samples.size() + lead + hop - 1) / hop;
    // Dividing by n, not n - 1, makes the window periodic, which the constant overlap sum relies
    // on.
    std::vector<float> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    const auto sampleAt = [&](std::ptrdiff_t at) { return at >= 0 && static_cast<std::size_t>(at) < samples.size() ? samples[static_cast<std::size_t>(at)] : 0.0F; };

    platform::signal::RealDFT forward(n);
    std::vector<float> frame(n), re(bins), im(bins);
    std::vector<std::vector<float>> spectraRe(frames, std::vector<float>(bins)), spectraIm(frames, std::vector<float>(bins));
    std::vector<double> energy(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(f * hop) - static_cast<std::ptrdiff_t>(lead);
        for (std::size_t i = 0; i < n; ++i) frame[i] = sampleAt(start + static_cast<std::ptrdiff_t>(i)) * window[i];
        forward.forward(frame, spectraRe[f], spectraIm[f]);
        double sum = 0;
        for (std::size_t k = 0; k < bins; ++k) sum += static_cast<double>(spectraRe[f][k]) * spectraRe[f][k] + static_cast<double>(spectraIm[f][k]) * spectraIm[f][k];
        energy[f] = sum;
    }

    // Noise: the mean power spectrum of the quietest frames that hold
    // signal (the zero padding at either end holds none).
    std::vector<std::size_t> order;
    for (std::size_t f = 0; f < frames; ++f)
        if (f * hop >= lead && f * hop + hop <= samples.size() + lead) order.push_back(f);
    // With at least n samples, frame 3 (start 0) always qualifies; the check guards the indexing
    // of order below.
    if (order.empty()) return out;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return energy[a] < energy[b]; });
    // One second (16000 samples) leaves 125 candidates, and 125 * 0.15 truncates to 18. quietShare
    // must not exceed 1, or order is read past its end.
    const std::size_t quiet = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(order.size()) * settings.quietShare));
    std::vector<double> noise(bins, 0.0);
    for (std::size_t q = 0; q < quiet; ++q)
        for (std::size_t k = 0; k < bins; ++k)
            noise[k] += static_cast<double>(spectraRe[order[q]][k]) * spectraRe[order[q]][k] + static_cast<double>(spectraIm[order[q]][k]) * spectraIm[order[q]][k];
    // The tiny addend keeps the divisions by noise[k] finite when the quiet frames are digital
    // silence.
    for (auto& value : noise) value = value / static_cast<double>(quiet) * settings.overEstimate + 1e-12;

    // Wiener gain from a decision-directed prior ratio, inverse transform
    // through the complex one (conjugate in and out), windowed overlap-add.
    platform::signal::ComplexDFT inverse(n);
    std::vector<float> fullRe(n), fullIm(n), timeRe(n), timeIm(n);
    std::vector<double> previousClean(bins, 0.0);
    std::vector<double> sum(samples.size() + n, 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t k = 0; k < bins; ++k) {
            const double power = static_cast<double>(spectraRe[f][k]) * spectraRe[f][k] + static_cast<double>(spectraIm[f][k]) * spectraIm[f][k];
            const double posterior = power / noise[k];
            // With power at 11 times the noise and no history, the prior is 0.02 * 10 = 0.2 and
            // the gain 0.17; if the power holds, the next frame's gain is about 0.33.
            const double prior = settings.smoothing * previousClean[k] / noise[k] + (1.0 - settings.smoothing) * std::max(posterior - 1.0, 0.0);
            const bool cut = settings.bandTop > 0 && static_cast<double>(k) * 16000.0 / n > settings.bandTop;
            // The cut wins over gainFloor, so bins above bandTop become exactly zero.
            const double gain = cut ? 0.0 : settings.wiener ? std::max(prior / (1.0 + prior), settings.gainFloor) : 1.0;
            previousClean[k] = gain * gain * power;
            fullRe[k] = static_cast<float>(spectraRe[f][k] * gain);
            fullIm[k] = -static_cast<float>(spectraIm[f][k] * gain);
        }
        // Rebuilds the upper half by conjugate symmetry (bin 511 from bin 1), so the result is
        // real and timeIm can be ignored.
        for (std::size_t k = bins; k < n; ++k) {
            fullRe[k] = fullRe[n - k];
            fullIm[k] = -fullIm[n - k];
        }
        inverse.forward(fullRe, fullIm, timeRe, timeIm);
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(f * hop) - static_cast<std::ptrdiff_t>(lead);
        for (std::size_t i = 0; i < n; ++i) {
            const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
            // Dividing by n undoes the transform's scale; the parts of edge frames outside the
            // signal are dropped.
            if (at >= 0 && static_cast<std::size_t>(at) < samples.size()) sum[static_cast<std::size_t>(at)] += static_cast<double>(timeRe[i]) / n * window[i];
        }
    }
    // A Hann window twice at a quarter-frame hop sums to 1.5.
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(sum[i] / 1.5);
    return out;
}

}  // namespace orvanta::bench
