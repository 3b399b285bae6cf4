/*
 * Computes the numbers a synthesis pass needs around its model calls, holding no state. The frame
 * total comes first, since the frame-to-token map is built from it; the time schedule then
 * supplies the pairs of times that each solver step moves between.
 */
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"

namespace nimbrel {

std::int64_t OrbenneSolver::featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                           std::int64_t textTokenCount, double speed) {
    // With 100 prompt frames, 20 prompt tokens, 30 text tokens and speed 2, this is 5 x 30 / 2 =
    // 75, for a total of 175.
    const double generated = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                       static_cast<double>(textTokenCount) / speed);
    // A tiny speed or an empty prompt gives no representable count: saturate,
    // so the callers' frame limits reject it instead of an undefined conversion.
    constexpr double limit = 4.0e18;
    // Written as a negation so that NaN, from 0 frames over 0 tokens, also saturates.
    if (!(generated < limit)) return std::numeric_limits<std::int64_t>::max();
    return promptFrames + static_cast<std::int64_t>(generated);
}

std::vector<double> OrbenneSolver::timeSteps(int num, double tShift) {
    std::vector<double> out;
    if (num < 1) return {0.0};
    out.reserve(static_cast<std::size_t>(num) + 1);
    for (int i = 0; i <= num; ++i) {
        const double t = static_cast<double>(i) / num;
        // With num 4 and tShift 0.5 the times are 0, 0.143, 0.333, 0.6 and 1, so the early steps
        // are the shorter ones.
        out.push_back(tShift * t / (1.0 + (tShift - 1.0) * t));
    }
    return out;
}

std::vector<std::int32_t> OrbenneSolver::tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    if (tokensCount < 1 || featuresLength / tokensCount < 1)
        throw OrbenneError::degenerateDuration(featuresLength, tokensCount);
    const std::int64_t per = featuresLength / tokensCount;
    // For 3 tokens and 10 frames, per is 3 and covered is 9: frames 0 to 8 read tokens 0, 1 and 2
    // three times each, and frame 9 reads slot 3.
    const std::int64_t covered = tokensCount * per;
    std::vector<std::int32_t> index(static_cast<std::size_t>(featuresLength));
    for (std::int64_t i = 0; i < featuresLength; ++i)
        index[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i < covered ? i / per : tokensCount);
    return index;
}

std::vector<double> OrbenneSolver::anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                                     double tNext, bool isLast) {
    if (x.size() != v.size()) throw std::invalid_argument("anchorEulerUpdate: x and v differ in length");
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // x is taken as the blend (1 - t) x0 + t x1, with v = x1 - x0. For x = 1, v = 2, tCur =
        // 0.25 and tNext = 0.5, x1 is 2.5, x0 is 0.5 and the result is 1.5.
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        if (isLast) {
            out[i] = x1;
        } else {
            const double x0 = x[i] - tCur * v[i];
            out[i] = (1.0 - tNext) * x0 + tNext * x1;
        }
    }
    return out;
}

void OrbenneSolver::anchorEulerUpdate(std::span<float> x, std::span<const float> v, float tCur, float tNext,
                                      bool isLast) {
    if (x.size() != v.size()) throw std::invalid_argument("anchorEulerUpdate: x and v differ in length");
    const float toOne = 1.0f - tCur;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Both anchors must be computed from the old x[i] before it is overwritten.
        const float x1 = x[i] + toOne * v[i];
        if (isLast) {
            x[i] = x1;
        } else {
            const float x0 = x[i] - tCur * v[i];
            x[i] = (1.0f - tNext) * x0 + tNext * x1;
        }
    }
}

}  // namespace nimbrel
