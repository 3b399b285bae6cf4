/*
 * Turns an F0 curve into a harmonic excitation signal, and such a signal into magnitude and phase
 * rows, from small weight and basis tables kept in JSON. Both constructors end in the same
 * validation, so the two const methods index the tables without checking their sizes again. One
 * method sums phase-accumulated sines and squashes the result; the other cuts a signal into
 * overlapping frames, multiplies them by the basis tables and converts to polar form. Neither
 * changes the object.
 */
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "platform/Signal/Matrix.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

namespace nimbrel {

namespace {

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

KokoroAneV3NativeSource::Parameters readParameters(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A failed open need not set errno, and a zero code would read as success, so ENOENT stands in
    // for it.
    if (!in) throw std::filesystem::filesystem_error("cannot read native source parameters", path,
                                                     std::error_code(errno ? errno : ENOENT, std::generic_category()));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::filesystem::filesystem_error("cannot read native source parameters", path,
                                                          std::make_error_code(std::errc::io_error));
    const auto json = nlohmann::json::parse(text);
    KokoroAneV3NativeSource::Parameters parameters;
    parameters.linearWeights = json.at("linear_weights").get<std::vector<float>>();
    parameters.linearBias = json.at("linear_bias").get<float>();
    parameters.realBasis = json.at("real_basis").get<std::vector<float>>();
    parameters.imagBasis = json.at("imag_basis").get<std::vector<float>>();
    return parameters;
}

}  // namespace

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path& parametersURL)
    : KokoroAneV3NativeSource(readParameters(parametersURL)) {}

void KokoroAneV3NativeSource::Parameters::validate() const {
    // Each basis must hold 11 x 20 = 220 values, because spectrum() copies both into one matrix
    // whose dimensions are fixed by the constants.
    if (linearWeights.size() != harmonics || realBasis.size() != bins * window || imagBasis.size() != bins * window ||
        !allFinite(linearWeights) || !std::isfinite(linearBias) || !allFinite(realBasis) || !allFinite(imagBasis))
        throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    parameters_.validate();
}

std::vector<float> KokoroAneV3NativeSource::waveform(std::span<const float> f0) const {
    if (f0.empty() || f0.size() > maxFrames || !allFinite(f0))
        throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const std::size_t frames = f0.size();
    const std::size_t count = frames * samplesPerFrame;
    const std::size_t last = frames - 1;
    const float lastIndex = static_cast<float>(last);

    // The sample positions and the per-frame voicing do not depend on the
    // harmonic, so they are worked out once.
    std::vector<std::uint32_t> lower(count), upper(count);
    std::vector<float> fraction(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Maps the centre of sample k to frame units. Samples 0 to 149 fall below zero and are
        // clamped to frame 0; sample 300 gives 300.5 / 300 - 0.5, about 0.502, roughly halfway
        // between frames 0 and 1.
        float pos = (static_cast<float>(k) + 0.5f) * 0.0033333334f - 0.5f;
        if (pos > lastIndex) pos = lastIndex;
        if (pos < 0.0f) pos = 0.0f;
        const auto i0 = static_cast<std::size_t>(pos);
        lower[k] = static_cast<std::uint32_t>(i0);
        // At the last frame both neighbours are the same index, which keeps the read of phase in
        // range.
        upper[k] = static_cast<std::uint32_t>(std::min(i0 + 1, last));
        fraction[k] = pos - static_cast<float>(i0);
    }
    std::vector<float> voiced(frames), noise(frames);
    for (std::size_t l = 0; l < frames; ++l) {
        voiced[l] = f0[l] > 10.0f ? 1.0f : 0.0f;
        // A fixed level, not a random one, so equal input gives equal output: about 0.00003 for a
        // voiced frame and 0.00033 for an unvoiced one.
        noise[l] = (voiced[l] * 0.003f + (1.0f - voiced[l]) * 0.033333335f) * 0.01f;
    }

    std::vector<float> output(count, parameters_.linearBias);
    std::vector<float> phase(frames);
    for (std::size_t h = 1; h <= harmonics; ++h) {
        // Summed in double, since up to 4000 frames add up here and a float sum would lose phase
        // accuracy.
        double running = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            const float p = f0[j] * static_cast<float>(h) / 24000.0f;
            float total = 0;
            // Repeated float addition rounds differently from one multiplication by 300, so
            // replacing the loop can change the phase.
            for (std::size_t r = 0; r < samplesPerFrame; ++r) total += p;
            running += static_cast<double>(total / 300.0f);
            // Phase in radians, left unwrapped so that the interpolation below rises smoothly
            // between frames. At 240 Hz and h = 1, p is 0.01, which adds 3 cycles or about 18.85
            // radians per frame.
            phase[j] = static_cast<float>(running) * 6.283185f * 300.0f;
        }
        const float w = parameters_.linearWeights[h - 1];
        for (std::size_t k = 0; k < count; ++k) {
            const float value = (1.0f - fraction[k]) * phase[lower[k]] + fraction[k] * phase[upper[k]];
            const float sine = std::sin(value);
            // Voicing switches on whole frames (sample 299 uses frame 0, sample 300 frame 1),
            // unlike the phase, which is interpolated.
            const std::size_t l = k / samplesPerFrame;
            output[k] += w * (noise[l] + voiced[l] * (sine * 0.1f));
        }
    }
    for (auto& v : output) v = std::tanh(v);
    return output;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(std::span<const float> samples) const {
    if (samples.empty() || !allFinite(samples)) throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
    const std::size_t length = samples.size();
    const std::size_t pad = window / 2;
    // For 300 samples this gives 61 frames. The last one reads padded positions 300 to 319, where
    // those from 310 on repeat the final sample.
    const std::size_t frames = length / hop + 1;
    // The padded signal is read straight into the frame matrix (20 x F).
    const auto padded = [&](std::size_t i) {
        if (i < pad) return samples.front();
        if (i - pad < length) return samples[i - pad];
        return samples.back();
    };
    std::vector<float> frameMatrix(window * frames);
    for (std::size_t r = 0; r < window; ++r)
        for (std::size_t t = 0; t < frames; ++t) frameMatrix[r * frames + t] = padded(r + hop * t);

    std::vector<float> basis;
    // Stacking the real rows above the imaginary ones lets a single multiplication yield both
    // halves: rows 0 to 10 and 11 to 21.
    basis.reserve(2 * bins * window);
    basis.insert(basis.end(), parameters_.realBasis.begin(), parameters_.realBasis.end());
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    std::vector<float> product(2 * bins * frames);
    orvanta::platform::signal::matrixMultiply(basis, frameMatrix, product, 2 * bins, frames, window,
                                              orvanta::platform::signal::Summation::fast);

    std::vector<float> output(2 * bins * frames);
    constexpr float floor = 1e-14f;
    for (std::size_t b = 0; b < bins; ++b) {
        const float* re = &product[b * frames];
        const float* im = &product[(bins + b) * frames];
        // The first and last bins of a real signal's 20-point transform have no imaginary part.
        // Forcing it to zero keeps rounding residue from flipping their phase between pi and -pi.
        const bool realOnly = b == 0 || b == bins - 1;
        float* magnitude = &output[b * frames];
        float* angle = &output[(bins + b) * frames];
        for (std::size_t t = 0; t < frames; ++t) {
            const float imag = realOnly ? 0.0f : im[t];
            // The floor keeps the magnitude at about 1e-7 or more, even for silence.
            magnitude[t] = std::sqrt(re[t] * re[t] + imag * imag + floor);
            angle[t] = std::atan2(imag, re[t]);
        }
    }
    return output;
}

}  // namespace nimbrel
