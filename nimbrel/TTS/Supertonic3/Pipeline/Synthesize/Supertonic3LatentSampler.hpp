#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace nimbrel {

// The starting latent of the Supertonic3 flow: Gaussian noise of the length
// the durations need, zero after each item's own length, and its mask.
struct Supertonic3LatentSampler {
    // A uniform value in [0, 1).
    using Rng = std::function<float()>;

    struct Dims {
        std::int64_t bsz = 0;
        std::int64_t channels = 0;
        std::int64_t length = 0;
        bool operator==(const Dims&) const = default;
    };
    struct Sample {
        std::vector<float> noisyLatent;  // bsz x channels x length, item, channel, time
        std::vector<float> latentMask;   // bsz x length
        Dims dims;
    };

    // Each value takes two draws, u1 then u2: sqrt(-2 ln max(u1, 1e-4)) x
    // cos(6.283185 u2). Without `rng`, the process's random generator (not
    // reproducible). Throws std::invalid_argument for a duration whose
    // waveform length (duration x rate) is not a finite value below 2^31, or
    // framing values that are not positive.
    static Sample sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize,
                                    int chunkCompress, int latentDim, const Rng& rng = {});

    // B rows of maxLen values: 1 below each length (capped at maxLen), else 0.
    static std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen);

    // Waveform samples for a duration: the integer part of duration x rate in
    // 32-bit floats. Throws std::invalid_argument when that is not finite or
    // not below 2^31; negative values give 0.
    static std::int64_t waveformLength(float duration, int sampleRate);

    // One uniform draw of the process's random generator.
    static float systemUniform();
};

}  // namespace nimbrel
