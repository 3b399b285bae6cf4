/*
 * Turns audio samples into a matrix of normalised log mel values, one row per band and one column
 * per frame. The constructor checks the settings, then fixes the FFT size, the padded window, the
 * filterbank and the nonzero range of each band. compute() reads those tables and keeps its
 * transform and buffers local, and returns the matrix with the number of frames that hold audio.
 * padOrTruncate then takes both to give the matrix a fixed width for a model input.
 */
#include "nimbrel/ASR/Cohere/CohereMelSpectrogram.hpp"

#include "nimbrel/ASR/Cohere/CohereAsrConfig.hpp"

#include "platform/Signal/DFT.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace nimbrel {

namespace {

// The scale is linear below 1000 Hz and logarithmic above. The two parts meet at mel 15, since
// 1000 / 66.666664 is 15, which is why both conversions switch there.
constexpr float kCohereLinearScale = 66.666664f;  // 200 / 3
constexpr float kCohereLogStep = 0.068751775f;    // ln(6.4) / 27
constexpr float kCohereTiny = 1e-10f;

float cohereHzToMel(float hz) {
    if (hz < 1000.0f) return hz / kCohereLinearScale;
    return 15.0f + std::log(hz / 1000.0f) / kCohereLogStep;
}

float cohereMelToHz(float mel) {
    if (mel < 15.0f) return mel * kCohereLinearScale;
    return 1000.0f * std::exp((mel - 15.0f) * kCohereLogStep);
}

// The first setting the front end cannot run with.
std::optional<std::string> cohereMelProblem(const CohereMelSpectrogram::Config& c) {
    if (c.hopLength < 1) return "hopLength must be at least 1";
    if (c.winLength < 2) return "winLength must be at least 2";
    // Bounds the doubling of nFFT_ in the constructor, which can then reach 2^24 at most and stays
    // within int.
    if (c.winLength > (1 << 24)) return "winLength is too large";
    if (c.nMels < 0) return "nMels must not be negative";
    if (c.sampleRate < 1) return "sampleRate must be at least 1";
    // Must precede the sign tests below: a NaN compares false with 0 and would pass them.
    for (const float value : {c.fMin, c.fMax, c.preemph, c.magPower, c.logZeroGuard, c.cmvnEpsilon})
        if (!std::isfinite(value)) return "fMin, fMax, preemph, magPower, logZeroGuard and cmvnEpsilon must be finite";
    if (!(c.fMin < c.fMax)) return "fMin must be below fMax";
    if (c.logZeroGuard < 0 || c.cmvnEpsilon < 0) return "logZeroGuard and cmvnEpsilon must not be negative";
    return std::nullopt;
}

}  // namespace

// Applies the same test as the constructor but reports it as a CohereAsrError, so settings can be
// checked before an instance is built.
void CohereMelSpectrogram::Config::validate() const {
    if (const auto problem = cohereMelProblem(*this))
        throw CohereAsrError(CohereAsrError::InvalidInput{"mel front end: " + *problem});
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    // Comes before any sizing, because winLength - 1 and hopLength both serve as divisors later.
    // The loop then finds the smallest power of two that holds the window: 400 gives 512, and 512
    // stays 512.
    if (const auto problem = cohereMelProblem(config_)) throw std::invalid_argument("CohereMelSpectrogram: " + *problem);
    while (nFFT_ < config_.winLength) nFFT_ *= 2;

    const int win = config_.winLength;
    std::vector<float> window(static_cast<std::size_t>(win), 0.0f);
    // Dividing by win - 1 makes the window symmetric, with both ends at about zero. A window of at
    // least 2 keeps that divisor above zero.
    for (int n = 0; n < win; ++n)
        window[static_cast<std::size_t>(n)] =
            0.5f * (1.0f - std::cos(6.2831855f * static_cast<float>(n) / static_cast<float>(win - 1)));
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // Equal zeros go on both sides: a 400-sample window in a 512-point frame starts at index 56
    // and leaves 56 zeros after it. With an odd difference the spare zero falls on the right.
    std::copy(window.begin(), window.end(), paddedWindow_.begin() + (nFFT_ - win) / 2);

    melFilter_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    // Pushes one range per row, so bandRanges_ and melFilter_ share an index. A row of zeros gets
    // an empty range, and compute() then sees zero energy for that band.
    for (const auto& row : melFilter_) {
        int first = 0;
        int end = static_cast<int>(row.size());
        while (first < end && row[static_cast<std::size_t>(first)] == 0.0f) ++first;
        while (end > first && row[static_cast<std::size_t>(end - 1)] == 0.0f) --end;
        bandRanges_.emplace_back(first, end);
    }
    // Each compute() makes its own transform (forward is not const); this
    // only refuses a size it cannot take, at construction.
    try {
        orvanta::platform::signal::RealDFT probe(static_cast<std::size_t>(nFFT_));
    } catch (const std::exception&) {
        throw std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// Spaces nMels + 2 edges evenly on the mel scale and converts them back to Hz. Band b is the
// triangle that rises from edge b to edge b + 1 and falls to edge b + 2, so neighbouring bands
// overlap by half.
std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> freq(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k)
        freq[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float melMin = cohereHzToMel(fMin);
    const float melMax = cohereHzToMel(fMax);
    std::vector<float> edges(static_cast<std::size_t>(std::max(nMels, 0) + 2));
    for (std::size_t j = 0; j < edges.size(); ++j)
        edges[j] = cohereMelToHz(melMin + static_cast<float>(j) * (melMax - melMin) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filter(static_cast<std::size_t>(std::max(nMels, 0)), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t b = 0; b < filter.size(); ++b) {
        const float lower = edges[b], centre = edges[b + 1], upper = edges[b + 2];
        // The floor keeps the slopes finite when two edges coincide.
        const float rise = std::max(centre - lower, kCohereTiny);
        const float fall = std::max(upper - centre, kCohereTiny);
        auto& row = filter[b];
        for (int k = 0; k < bins; ++k) {
            const float f = freq[static_cast<std::size_t>(k)];
            // Bins outside the triangle keep the weight 0 they were built with. A band narrower
            // than the bin spacing may hold no bin and stay all zero.
            if (f < lower || f > upper) continue;
            row[static_cast<std::size_t>(k)] = f <= centre ? (f - lower) / rise : (upper - f) / fall;
        }
        const float width = upper - lower;
        // Gives each triangle unit area in Hz: a band 100 Hz wide peaks at 0.02, and half of 100
        // times 0.02 is 1. For a collapsed band the constant stands in for the division.
        const float scale = width <= kCohereTiny ? 2e10f : 2.0f / width;
        for (auto& weight : row) weight *= scale;
    }
    return filter;
}

// Whole hops only, so 399 samples at a hop of 160 give 2 frames.
int CohereMelSpectrogram::validFrameCount(long long forSamples) const noexcept {
    return static_cast<int>(std::max(forSamples, 0LL) / config_.hopLength);
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const std::size_t count = audio.size();
    const std::size_t hop = static_cast<std::size_t>(config_.hopLength);
    const std::size_t fftSize = static_cast<std::size_t>(nFFT_);
    const std::size_t half = fftSize / 2;
    const std::size_t bins = half + 1;

    // Zero centre padding around the emphasised samples, each taken from the input.
    std::vector<float> padded(count + 2 * half, 0.0f);
    const bool emphasise = config_.preemph != 0.0f && count >= 2;
    // The first sample has no predecessor and passes unchanged. With preemph 0.97, the samples 1,
    // 1 become 1, 0.03.
    for (std::size_t n = 0; n < count; ++n)
        padded[half + n] = emphasise && n > 0 ? audio[n] - config_.preemph * audio[n - 1] : audio[n];

    // The FFT size is even, so 2 * half cancels it and this is count / hop + 1, one frame more
    // than validFrames. Empty audio therefore yields one zero frame and no valid ones.
    const std::size_t numFrames = (count + 2 * half - fftSize) / hop + 1;
    const int validFrames = validFrameCount(static_cast<long long>(count));

    Output out;
    out.validFrames = validFrames;
    out.mel.assign(melFilter_.size(), std::vector<float>(numFrames, 0.0f));

    // A transform of one's own: calls share nothing mutable.
    orvanta::platform::signal::RealDFT dft(fftSize);
    std::vector<float> frame(fftSize), re(bins), im(bins), spectrum(bins);
    const float power = config_.magPower;
    // Only frames that carry audio are kept: the tail is zero in the end.
    const std::size_t computed = std::min<std::size_t>(numFrames, static_cast<std::size_t>(validFrames));
    for (std::size_t t = 0; t < computed; ++t) {
        // Stays inside padded: t * hop is at most count - hop here, and padded holds count +
        // fftSize samples.
        const float* segment = padded.data() + t * hop;
        for (std::size_t n = 0; n < fftSize; ++n) frame[n] = segment[n] * paddedWindow_[n];
        dft.forward(frame, re, im);
        for (std::size_t k = 0; k < bins; ++k) {
            const float squared = re[k] * re[k] + im[k] * im[k];
            // Powers 2 and 1 take shortcuts that spare the pow call for each bin.
            if (power == 2.0f) spectrum[k] = squared;
            else if (power == 1.0f) spectrum[k] = std::sqrt(squared);
            else spectrum[k] = std::pow(std::sqrt(squared), power);
        }
        for (std::size_t b = 0; b < melFilter_.size(); ++b) {
            const auto& row = melFilter_[b];
            float energy = 0.0f;
            for (int k = bandRanges_[b].first; k < bandRanges_[b].second; ++k)
                energy += row[static_cast<std::size_t>(k)] * spectrum[static_cast<std::size_t>(k)];
            // With a guard above zero, a silent band gives the logarithm of the guard rather than
            // minus infinity.
            out.mel[b][t] = std::log(config_.logZeroGuard + energy);
        }
    }

    // Sums in double precision: a single-precision running sum of equal
    // values (digital silence) misses their mean by a few ulps, and the small
    // divisor of a steady band would blow that error up into false features.
    if (validFrames > 1) {
        // A single frame is left as plain log values, since the sample deviation below divides by
        // frames - 1.
        const double frames = static_cast<double>(validFrames);
        for (auto& row : out.mel) {
            double sum = 0.0;
            for (int t = 0; t < validFrames; ++t) sum += row[static_cast<std::size_t>(t)];
            const float mean = static_cast<float>(sum / frames);
            double squares = 0.0;
            for (int t = 0; t < validFrames; ++t) {
                const double d = static_cast<double>(row[static_cast<std::size_t>(t)]) - static_cast<double>(mean);
                squares += d * d;
            }
            float sigma = static_cast<float>(std::sqrt(squares / (frames - 1.0)));
            if (!std::isfinite(sigma)) sigma = 0.0f;
            // A positive epsilon keeps a constant band from dividing by zero. Without it, values 1
            // and 3 have mean 2 and sigma 1.414, and become about -0.707 and 0.707.
            const float divisor = config_.cmvnEpsilon + sigma;
            for (int t = 0; t < validFrames; ++t) row[static_cast<std::size_t>(t)] = (row[static_cast<std::size_t>(t)] - mean) / divisor;
        }
    }
    return out;
}

CohereMelSpectrogram::Padded CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames, int fixedFrames) {
    Padded out;
    // featureLength keeps its 0 here, whatever validFrames says.
    if (mel.empty()) {
        out.mel = std::move(mel);
        return out;
    }
    // Clamped before the cast to size_t, where a negative count would turn into a huge width.
    fixedFrames = std::max(fixedFrames, 0);
    out.featureLength = std::max(0, std::min(fixedFrames, validFrames));
    const std::size_t wanted = static_cast<std::size_t>(fixedFrames);
    // The first row stands for all: the rows are expected to have equal length, as compute() makes
    // them.
    const std::size_t current = mel.front().size();
    if (wanted < current) {
        for (auto& row : mel) row.resize(std::min(row.size(), wanted));
    } else if (wanted > current) {
        const std::size_t extra = wanted - current;
        for (auto& row : mel) row.resize(row.size() + extra, 0.0f);
    }
    out.mel = std::move(mel);
    return out;
}

}  // namespace nimbrel
