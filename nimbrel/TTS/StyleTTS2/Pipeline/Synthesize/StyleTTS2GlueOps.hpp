#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvanta::platform::ml {
class MLMultiArray;
}

namespace nimbrel {

// The arithmetic between the StyleTTS2 models. Matrices are flat row-major
// 32-bit float arrays: [C x T] holds (c, t) at c x T + t. Sizes that do not
// fit the stated dimensions throw StyleTTS2Error::invalidTensorShape rather
// than reading or writing out of bounds.
struct StyleTTS2GlueOps {
    // Frames per token from duration logits [1, T, K]: the sum of the K
    // sigmoids, rounded half away from zero, at least 1. Another rank throws
    // invalidTensorShape (stage "duration_logits", expected "[1, T, C]"); a
    // non-finite sum throws inferenceFailed (stage "duration_logits").
    static std::vector<int> roundDurations(const orvanta::platform::ml::MLMultiArray& logits);

    struct Alignment {
        std::vector<float> matrix;  // [N x totalFrames], one 1.0 per column
        std::int64_t totalFrames = 0;
    };
    // Row i holds 1.0 over token i's frames. A negative duration throws.
    static Alignment buildAlignmentMatrix(std::span<const int> durations);

    // [channels x realN] times [realN x totalFrames].
    static std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                            std::span<const float> alignment, std::int64_t totalFrames);

    // What matmulAligned with the alignment of `durations` followed by
    // hifiganShift gives, written into `out` [channels x totalFrames] without
    // the alignment matrix: each frame takes its token's column (the frame
    // before it, the first frame its own). `features` is [channels x realN],
    // or [realN x channels] when `tokenMajor` (the transposed layout, read in
    // place). Features that are not all finite go through the product, so
    // the result is the same bit for bit. Wrong sizes throw as the two do.
    static void expandShifted(std::span<const float> features, std::int64_t channels, bool tokenMajor,
                              std::span<const int> durations, std::span<float> out);

    // [rows x cols] to [cols x rows].
    static std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols);

    // Every channel row delayed by one frame, its first frame repeated.
    static std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames);

    struct BlendedStyle {
        std::vector<float> ref128;  // decoder half
        std::vector<float> s128;    // duration and F0/N half
    };
    // ref = alpha x sampled + (1 - alpha) x reference over the first 128
    // values, s = beta x sampled + (1 - beta) x reference over the last 128.
    // Both inputs must hold 256 values.
    static BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha,
                                   float beta);

    // "[1, 12]".
    static std::string shapeText(std::span<const std::int64_t> shape);
};

}  // namespace nimbrel
