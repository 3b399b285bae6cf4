/*
 * Loads a sound file's first channel as float samples and measures the tones in a stretch of
 * samples. The run finder cuts its input into windows, asks the frequency estimator about each one
 * and merges neighbours that agree. A frequency of exactly 0 is the marker for silence that passes
 * between those two steps. The functions keep no state between calls.
 */
#include "nimbrel/tests/support/ToneTrack.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/Signal/DFT.hpp"

namespace nimbrel::testing {

WavContents readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, passing null makes libsndfile report why the latest open failed.
    if (file == nullptr) throw std::runtime_error("cannot open " + path.string() + ": " + sf_strerror(nullptr));
    WavContents out;
    out.sampleRate = info.samplerate;
    out.channels = info.channels;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16: out.bitsPerSample = 16; break;
        case SF_FORMAT_PCM_24: out.bitsPerSample = 24; break;
        case SF_FORMAT_PCM_32: out.bitsPerSample = 32; break;
        default: out.bitsPerSample = 0; break;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    // Counts here are frames, one sample per channel, and the number read may be below the
    // header's, so it sets the output size.
    const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    out.samples.resize(static_cast<std::size_t>(read));
    // Channels are interleaved, so in a stereo file frame 3 of the first channel sits at index 6.
    for (sf_count_t i = 0; i < read; ++i)
        out.samples[static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * info.channels)];
    return out;
}

double dominantFrequency(std::span<const float> samples, double sampleRate, double silenceRms) {
    if (samples.empty()) return 0;
    double energy = 0;
    for (float s : samples) energy += double(s) * s;
    if (std::sqrt(energy / double(samples.size())) < silenceRms) return 0;
    // Zero padding to at least 8192 points keeps the bins narrow for short windows.
    std::size_t n = 8192;
    while (n < samples.size() * 4) n *= 2;
    // For example, 3000 samples need at least 12000 points, so n has doubled to 16384.
    std::vector<float> in(n, 0.0f);
    const double last = samples.size() > 1 ? double(samples.size() - 1) : 1.0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        in[i] = samples[i] * float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / last));
    orvanta::platform::signal::RealDFT dft(n);
    std::vector<float> re(dft.binCount()), im(dft.binCount());
    dft.forward(in, re, im);
    std::vector<double> mag(re.size());
    for (std::size_t k = 0; k < re.size(); ++k) mag[k] = std::hypot(double(re[k]), double(im[k]));
    // Starting at bin 1 keeps a constant offset from winning and guarantees that the peak has a
    // left neighbour.
    const auto peak = std::size_t(std::max_element(mag.begin() + 1, mag.end()) - mag.begin());
    double offset = 0;
    if (peak + 1 < mag.size()) {
        // The parabola's top leans towards the larger neighbour: magnitudes 2, 4, 3 give 0.5 *
        // (-1) / (-3), about 0.17 bins up.
        const double a = mag[peak - 1], b = mag[peak], c = mag[peak + 1];
        const double denom = a - 2 * b + c;
        if (denom != 0) offset = 0.5 * (a - c) / denom;
    }
    return (double(peak) + offset) * sampleRate / double(n);
}

std::vector<ToneRun> toneRuns(std::span<const float> samples, double sampleRate, std::size_t window,
                              double tolerance, double silenceRms) {
    std::vector<ToneRun> runs;
    std::vector<double> sums;  // frequency sum over a run's windows, for the mean
    std::vector<std::size_t> counts;
    for (std::size_t start = 0; start < samples.size(); start += window) {
        const std::size_t length = std::min(window, samples.size() - start);
        const double f = dominantFrequency(samples.subspan(start, length), sampleRate, silenceRms);
        if (!runs.empty()) {
            ToneRun& last = runs.back();
            const bool bothSilent = last.frequency == 0 && f == 0;
            // The comparison is with the run's mean, not the previous window: with tolerance 5,
            // windows of 440, 444 and 448 Hz split before 448, because the mean is 442.
            const bool sameTone = last.frequency != 0 && f != 0 && std::abs(last.frequency - f) < tolerance;
            if (bothSilent || sameTone) {
                last.length += length;
                sums.back() += f;
                ++counts.back();
                last.frequency = sums.back() / double(counts.back());
                continue;
            }
        }
        // The three vectors grow together, so their last entries describe the same run.
        runs.push_back({f, start, length});
        sums.push_back(f);
        counts.push_back(1);
    }
    return runs;
}

float largestStep(std::span<const float> samples) {
    // Fewer than two samples give 0.
    float step = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) step = std::max(step, std::abs(samples[i] - samples[i - 1]));
    return step;
}

}  // namespace nimbrel::testing
