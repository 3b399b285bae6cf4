/*
 * Joins the model stages with plain array arithmetic: duration logits become whole frame counts,
 * the counts spread per-token features over output frames, and predicted and reference styles are
 * mixed into two halves. Spreading can go through the 0/1 alignment matrix, a product and a shift,
 * or through expandShifted, which writes the same result straight into the caller's buffer and
 * falls back to the product for non-finite input. Matrices are flat and row-major. Sizes are
 * checked before any output is written.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/Signal/Matrix.hpp"
#include "platform/Signal/Vector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace sig = orvanta::platform::signal;

namespace glueOpsDetail {

[[noreturn]] void badSize(const std::string& stage, const std::string& expected, const std::string& got) {
    throw StyleTTS2Error(StyleTTS2Error::InvalidTensorShape{stage, expected, got});
}

std::string valuesText(std::size_t count) { return std::to_string(count) + " values"; }

}  // namespace glueOpsDetail

std::string StyleTTS2GlueOps::shapeText(std::span<const std::int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// A token's duration is the sum of the sigmoids of its bins, so it lies between 0 and the bin
// count. Three logits of 0 give 3 x 0.5 = 1.5, which rounds to 2 frames.
std::vector<int> StyleTTS2GlueOps::roundDurations(const ml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) glueOpsDetail::badSize("duration_logits", "[1, T, C]", shapeText(shape));
    const std::int64_t tokens = shape[1];
    const std::int64_t bins = shape[2];
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    // The leading index stays 0, so only the first batch entry is read.
    std::array<std::int64_t, 3> index{0, 0, 0};
    for (std::int64_t t = 0; t < tokens; ++t) {
        index[1] = t;
        float sum = 0;
        for (std::int64_t k = 0; k < bins; ++k) {
            index[2] = k;
            const auto x = static_cast<float>(logits.value(index));
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // A NaN logit would make the frame count undefined.
        if (!std::isfinite(sum)) {
            // Infinite logits do not end up here: their sigmoid is exactly 0 or 1.
            throw StyleTTS2Error(StyleTTS2Error::InferenceFailed{
                "duration_logits", "non-finite duration for token " + std::to_string(t)});
        }
        const long rounded = std::lround(sum);
        // A sum of 0.3 rounds to 0 but still yields 1, so no token disappears from the alignment.
        durations.push_back(rounded >= 2 ? static_cast<int>(rounded) : 1);
    }
    return durations;
}

// Row i holds ones over the frames of token i. Durations {2, 1} give 3 frames and the rows 1 1 0
// and 0 0 1, so each column has exactly one 1.
StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(std::span<const int> durations) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        // A negative count would shrink the total that sizes the rows and move start backwards, so
        // it is refused before the matrix is allocated.
        if (durations[i] < 0) {
            glueOpsDetail::badSize("alignment", "frame counts of 0 or more", std::to_string(durations[i]) + " at token " + std::to_string(i));
        }
        total += durations[i];
    }
    Alignment alignment;
    alignment.totalFrames = total;
    alignment.matrix.assign(durations.size() * static_cast<std::size_t>(total), 0.0f);
    std::int64_t start = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        float* row = alignment.matrix.data() + i * static_cast<std::size_t>(total);
        for (int f = 0; f < durations[i]; ++f) row[start + f] = 1.0f;
        start += durations[i];
    }
    return alignment;
}

// Multiplies [channels x realN] by [realN x totalFrames]. With a matrix from buildAlignmentMatrix
// this repeats each token's value over its frames: a channel 5 7 with durations {2, 1} becomes 5 5
// 7.
std::vector<float> StyleTTS2GlueOps::matmulAligned(std::span<const float> features, std::int64_t channels,
                                                   std::int64_t realN, std::span<const float> alignment,
                                                   std::int64_t totalFrames) {
    // Signs are tested first because two negative sizes would multiply to a plausible positive
    // count.
    if (channels < 0 || realN < 0 || totalFrames < 0 ||
        features.size() != static_cast<std::size_t>(channels * realN)) {
        glueOpsDetail::badSize("alignment.features", "[" + std::to_string(channels) + " x " + std::to_string(realN) + "]",
                glueOpsDetail::valuesText(features.size()));
    }
    if (alignment.size() != static_cast<std::size_t>(realN * totalFrames)) {
        glueOpsDetail::badSize("alignment", "[" + std::to_string(realN) + " x " + std::to_string(totalFrames) + "]",
                glueOpsDetail::valuesText(alignment.size()));
    }
    std::vector<float> out(static_cast<std::size_t>(channels * totalFrames), 0.0f);
    // Without tokens each sum is empty, so the zeros already in place are the result.
    if (out.empty() || realN == 0) return out;
    sig::matrixMultiply(features, alignment, out, static_cast<std::size_t>(channels),
                           static_cast<std::size_t>(totalFrames), static_cast<std::size_t>(realN),
                           sig::Summation::fast);
    return out;
}

// Gives what the product followed by hifiganShift gives, without building the matrix. Values 5, 6,
// 7 with durations {2, 0, 2} expand to 5 5 7 7 and shift to 5 5 5 7, which are runs of 3, 0 and 1.
void StyleTTS2GlueOps::expandShifted(std::span<const float> features, std::int64_t channels, bool tokenMajor,
                                     std::span<const int> durations, std::span<float> out) {
    const auto realN = static_cast<std::int64_t>(durations.size());
    std::int64_t frames = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        if (durations[i] < 0) {
            glueOpsDetail::badSize("alignment", "frame counts of 0 or more", std::to_string(durations[i]) + " at token " + std::to_string(i));
        }
        frames += durations[i];
    }
    if (channels < 0 || features.size() != static_cast<std::size_t>(channels * realN)) {
        glueOpsDetail::badSize("alignment.features", "[" + std::to_string(channels) + " x " + std::to_string(realN) + "]",
                               glueOpsDetail::valuesText(features.size()));
    }
    // The shift needs a first frame to repeat, and the searches for a sounding token below need
    // one to exist.
    if (channels > 0 && frames < 1) {
        glueOpsDetail::badSize("shift", "[" + std::to_string(channels) + " x " + std::to_string(frames) + "]",
                               glueOpsDetail::valuesText(0));
    }
    if (out.size() != static_cast<std::size_t>(channels * frames)) {
        glueOpsDetail::badSize("alignment.output", "[" + std::to_string(channels) + " x " + std::to_string(frames) + "]",
                               glueOpsDetail::valuesText(out.size()));
    }
    // Past this point there is at least one channel and one frame, hence a duration above 0, so
    // both searches below stop inside the array.
    if (out.empty()) return;
    // The product spreads a NaN or an infinity over every frame of its
    // channel (0 x inf is NaN); only the product itself gives that.
    if (!std::all_of(features.begin(), features.end(), [](float v) { return std::isfinite(v); })) {
        // matmulAligned takes channels as rows, so token-major input is transposed first.
        const auto product = matmulAligned(tokenMajor ? transposeLast2D(features, realN, channels) : std::vector<float>(features.begin(), features.end()),
                                           channels, realN, buildAlignmentMatrix(durations).matrix, frames);
        const auto shifted = hifiganShift(product, channels, frames);
        std::copy(shifted.begin(), shifted.end(), out.begin());
        return;
    }
    // The shifted runs: the first sounding token gains the frame in front,
    // the last one loses its last frame.
    std::size_t first = 0;
    while (durations[first] == 0) ++first;
    std::size_t last = durations.size() - 1;
    while (durations[last] == 0) --last;
    std::vector<std::size_t> runs(durations.size());
    for (std::size_t i = 0; i < durations.size(); ++i) {
        // The subtraction cannot wrap, as the last sounding token has at least one frame. One
        // frame is added and one removed, even when both fall on the same token, so the runs still
        // sum to the row width.
        runs[i] = static_cast<std::size_t>(durations[i]) + (i == first ? 1 : 0) - (i == last ? 1 : 0);
    }
    const auto width = static_cast<std::size_t>(frames);
    const auto tokens = static_cast<std::size_t>(realN);
    const auto rows = static_cast<std::size_t>(channels);
    // Adding +0 turns -0 into +0 as the product's sum does; every other finite value is kept.
    for (std::size_t c = 0; c < rows; ++c) {
        float* target = out.data() + c * width;
        for (std::size_t i = 0; i < tokens; ++i) {
            // Token-major input holds channel c of token i at i * channels + c, the other layout
            // at c * tokens + i.
            const float value = (tokenMajor ? features[i * rows + c] : features[c * tokens + i]) + 0.0f;
            // fill_n returns the end of the run it wrote, which is where the next token starts; a
            // run of 0 writes nothing.
            target = std::fill_n(target, runs[i], value);
        }
    }
}

std::vector<float> StyleTTS2GlueOps::transposeLast2D(std::span<const float> values, std::int64_t rows,
                                                     std::int64_t cols) {
    if (rows < 0 || cols < 0 || values.size() != static_cast<std::size_t>(rows * cols)) {
        glueOpsDetail::badSize("transpose", "[" + std::to_string(rows) + " x " + std::to_string(cols) + "]", glueOpsDetail::valuesText(values.size()));
    }
    std::vector<float> out(values.size());
    if (!out.empty()) {
        // The source stride is cols and the result's is rows, so value [r, c] lands at c * rows +
        // r.
        sig::transpose(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols), values.data(), cols, out.data(),
                          rows);
    }
    return out;
}

// Delays each channel by one frame, repeating the first value and dropping the last: 1 2 3 becomes
// 1 1 2.
std::vector<float> StyleTTS2GlueOps::hifiganShift(std::span<const float> values, std::int64_t channels,
                                                  std::int64_t frames) {
    // Zero frames are refused when there are channels, because row[0] is read and written
    // unconditionally below.
    if (channels < 0 || frames < 0 || values.size() != static_cast<std::size_t>(channels * frames) ||
        (channels > 0 && frames < 1)) {
        glueOpsDetail::badSize("shift", "[" + std::to_string(channels) + " x " + std::to_string(frames) + "]", glueOpsDetail::valuesText(values.size()));
    }
    std::vector<float> out(values.size());
    const auto width = static_cast<std::size_t>(frames);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
        const float* in = values.data() + c * width;
        float* row = out.data() + c * width;
        row[0] = in[0];
        for (std::size_t t = 1; t < width; ++t) row[t] = in[t - 1];
    }
    return out;
}

// alpha weights the prediction in the first half and beta in the second, with the reference taking
// the remainder. With alpha 0.3, a prediction of 1 and a reference of 0 blend to 0.3. The weights
// are not clamped.
StyleTTS2GlueOps::BlendedStyle StyleTTS2GlueOps::blendStyle(std::span<const float> sPred256,
                                                            std::span<const float> refS256, float alpha, float beta) {
    constexpr auto full = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    if (sPred256.size() != full) glueOpsDetail::badSize("style", glueOpsDetail::valuesText(full), glueOpsDetail::valuesText(sPred256.size()));
    if (refS256.size() != full) glueOpsDetail::badSize("style", glueOpsDetail::valuesText(full), glueOpsDetail::valuesText(refS256.size()));
    BlendedStyle blended;
    blended.ref128.resize(half);
    blended.s128.resize(full - half);
    // One loop fills both halves, which relies on refSplit being exactly half of styleDim (128 of
    // 256).
    for (std::size_t i = 0; i < half; ++i) {
        blended.ref128[i] = alpha * sPred256[i] + (1 - alpha) * refS256[i];
        blended.s128[i] = beta * sPred256[half + i] + (1 - beta) * refS256[half + i];
    }
    return blended;
}

}  // namespace nimbrel
