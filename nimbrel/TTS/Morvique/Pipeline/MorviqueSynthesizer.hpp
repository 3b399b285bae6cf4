#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <vector>

namespace nimbrel {

// Turns one chunk of token ids (boundary, up to 510 phoneme ids, boundary)
// into 24 kHz samples: the text model gives per-token durations and two
// feature tracks, the tracks are repeated frame by frame, and the acoustic
// model turns them, with seeded Gaussian noise, into 600 samples a frame.
// Stateless; nothing is kept between calls.
struct MorviqueSynthesizer {
    // Throws MorviqueError: inputProcessingFailed for a token count outside
    // 3...512, a speed that is not above 0 or a duration that gives no frame
    // count; predictionFailed when a model fails or an output is missing or
    // misshapen; durationOverflow above 4000 frames.
    static std::vector<float> synthesize(const std::vector<std::int32_t>& inputIds, float speed, std::uint64_t noiseSeed,
                                         const orvanta::platform::ml::MLModel& text,
                                         const orvanta::platform::ml::MLModel& acoustic);

    // Frames per token: duration / speed rounded half to even, at least 1.
    // A duration that is not finite after the division, or too large for a
    // 64-bit count, throws MorviqueError inputProcessingFailed.
    static std::vector<std::int64_t> frameCounts(const std::vector<float>& durations, float speed);

    // Repeats token j's value of every channel counts[j] times; values and
    // result are channel-major (C x n in, C x sum(counts) out). Counts of 0
    // or less write nothing. Throws std::invalid_argument when `values` is
    // not C x counts.size().
    static std::vector<float> expand(const std::vector<float>& values, int channels, const std::vector<std::int64_t>& counts);
};

}  // namespace nimbrel
