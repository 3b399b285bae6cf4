/*
 * Turns durations in seconds into the masked Gaussian noise that the denoising starts from.
 * waveformLength gives samples, framing rounds them up to latent frames and fixes the batch
 * dimensions, and sampleNoisyLatent fills an array of that size and adds the mask. Framing runs
 * before any random draw, so a bad duration fails without using up random values. The only lasting
 * state is the per-thread generator behind systemUniform, used when the caller passes no
 * generator.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace nimbrel {

float Supertonic3LatentSampler::systemUniform() {
    // Seeded once per thread from the operating system's entropy source.
    thread_local std::mt19937_64 engine{[] {
        // Two draws fill the high and the low half of the 64-bit seed.
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    // Keeps the top 24 bits, which a float holds exactly, so the largest result is 1 - 2^-24 and
    // rounding can never give 1.
    return static_cast<float>(engine() >> 40) * 0x1.0p-24f;
}

Supertonic3LatentSampler::DurationOutOfRange::DurationOutOfRange(float duration, int sampleRate)
    : std::invalid_argument("duration " + std::to_string(duration) + " s at " + std::to_string(sampleRate) +
                            " Hz has no waveform length"),
      duration_(duration) {}

std::int64_t Supertonic3LatentSampler::waveformLength(float duration, int sampleRate) {
    const float samples = duration * static_cast<float>(sampleRate);
    // Must come before the cast below, since converting NaN or a value too large for the integer
    // type is undefined behaviour.
    if (!std::isfinite(samples) || samples >= 2147483648.0f) throw DurationOutOfRange(duration, sampleRate);
    return samples <= 0 ? 0 : static_cast<std::int64_t>(samples);
}

std::vector<float> Supertonic3LatentSampler::mask(std::span<const std::int64_t> lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> out(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[b], 0, width);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(b * static_cast<std::size_t>(width)), ones, 1.0f);
    }
    return out;
}

Supertonic3LatentSampler::Framing Supertonic3LatentSampler::framing(std::span<const float> durations, int sampleRate,
                                                                    int baseChunkSize, int chunkCompress,
                                                                    int latentDim) {
    if (sampleRate <= 0 || baseChunkSize <= 0 || chunkCompress <= 0 || latentDim <= 0)
        throw std::invalid_argument("latent framing values must be positive");
    // Widened before the multiplication, so the product of two ints cannot overflow.
    const std::int64_t chunk = static_cast<std::int64_t>(baseChunkSize) * chunkCompress;
    // Rounds up: with a chunk of 100, 100 samples give 1 frame, 101 give 2 and 0 give 0.
    const auto frames = [chunk](std::int64_t w) { return (w + chunk - 1) / chunk; };

    Framing out;
    out.itemLengths.reserve(durations.size());
    // Starting at 0 gives an empty batch the length 0. Rounding up keeps the order of lengths, so
    // no item has more frames than the batch.
    std::int64_t longest = 0;
    for (const float d : durations) {
        const std::int64_t w = waveformLength(d, sampleRate);
        out.itemLengths.push_back(frames(w));
        longest = std::max(longest, w);
    }
    // The largest duration gives the length; the same rounding as the items.
    out.dims = {static_cast<std::int64_t>(durations.size()), static_cast<std::int64_t>(latentDim) * chunkCompress,
                frames(longest)};
    return out;
}

Supertonic3LatentSampler::Sample Supertonic3LatentSampler::sampleNoisyLatent(std::span<const float> durations,
                                                                             int sampleRate, int baseChunkSize,
                                                                             int chunkCompress, int latentDim,
                                                                             const Rng& rng) {
    return sampleNoisyLatent(framing(durations, sampleRate, baseChunkSize, chunkCompress, latentDim), rng);
}

Supertonic3LatentSampler::Sample Supertonic3LatentSampler::sampleNoisyLatent(const Framing& framing, const Rng& rng) {
    const auto& itemLengths = framing.itemLengths;
    const std::int64_t bsz = framing.dims.bsz, channels = framing.dims.channels, length = framing.dims.length;

    Sample sample;
    sample.dims = framing.dims;
    sample.noisyLatent.resize(static_cast<std::size_t>(bsz * channels * length));
    // The conditional yields a new Rng in both cases, and the const reference keeps it alive.
    // State that a caller's callable holds by value therefore advances only in this copy.
    const Rng& draw = rng ? rng : Rng(systemUniform);
    constexpr float floorU = 0.0001f;
    constexpr float twoPi = 6.283185f;
    std::size_t at = 0;
    for (std::int64_t b = 0; b < bsz; ++b)
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::int64_t t = 0; t < length; ++t) {
                // Separate statements fix the order of the two draws. Both are also made for
                // positions that end up zero, so the sequence depends on the batch's dims and not
                // on each item's length.
                const float u1 = draw();
                const float u2 = draw();
                // Box-Muller transform. The floor keeps the logarithm finite when u1 is 0 and
                // limits the magnitude to about 4.29.
                const float value = std::sqrt(-2.0f * std::log(std::max(u1, floorU))) * std::cos(twoPi * u2);
                sample.noisyLatent[at++] = t < itemLengths[static_cast<std::size_t>(b)] ? value : 0.0f;
            }
    sample.latentMask = mask(itemLengths, length);
    return sample;
}

}  // namespace nimbrel
