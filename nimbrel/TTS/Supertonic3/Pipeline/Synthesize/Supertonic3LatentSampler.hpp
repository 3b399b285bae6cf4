#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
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

    // Latent frames per item (items' waveform lengths rounded up to whole
    // chunks of baseChunkSize x chunkCompress) and the batch's dims: the
    // longest item gives the length, latentDim x chunkCompress the channels.
    struct Framing {
        std::vector<std::int64_t> itemLengths;
        Dims dims;
    };

    // A duration with no waveform length (see waveformLength).
    class DurationOutOfRange : public std::invalid_argument {
    public:
        DurationOutOfRange(float duration, int sampleRate);
        float duration() const noexcept { return duration_; }

    private:
        float duration_;
    };

    // Throws DurationOutOfRange for the first such duration, and
    // std::invalid_argument for framing values that are not positive.
    static Framing framing(std::span<const float> durations, int sampleRate, int baseChunkSize, int chunkCompress,
                           int latentDim);

    // Each value takes two draws, u1 then u2: sqrt(-2 ln max(u1, 1e-4)) x
    // cos(6.283185 u2), zero past its item's length. Without `rng`, the
    // process's random generator (not reproducible).
    static Sample sampleNoisyLatent(const Framing& framing, const Rng& rng = {});
    // framing() then the noise for it.
    static Sample sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize,
                                    int chunkCompress, int latentDim, const Rng& rng = {});

    // B rows of maxLen values: 1 below each length (capped at maxLen), else 0.
    static std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen);

    // Waveform samples for a duration: the integer part of duration x rate in
    // 32-bit floats. Throws DurationOutOfRange when that is not finite or not
    // below 2^31; negative values give 0.
    static std::int64_t waveformLength(float duration, int sampleRate);

    // One uniform draw of the process's random generator.
    static float systemUniform();
};

}  // namespace nimbrel
