#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// The arithmetic of one Orbenne pass that does not touch a model: how many
// frames to generate, the decoder's time schedule, which token each frame
// reads, and one solver step.
struct OrbenneSolver {
    // promptFrames + ceil(promptFrames / promptTokenCount x textTokenCount / speed), in doubles;
    // the largest 64-bit value when that is not finite or too large to hold.
    static std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                       std::int64_t textTokenCount, double speed);

    // num + 1 times from 0 to 1, shifted towards 0 by tShift < 1.
    static std::vector<double> timeSteps(int num, double tShift);

    // Frame i reads token i / (F / T) while i < T x (F / T), the pad slot T
    // after that. Throws OrbenneError degenerateDuration when F / T < 1
    // (and for T below 1).
    static std::vector<std::int32_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

    // One Euler step from tCur to tNext through the two anchors the velocity
    // implies; the last step lands on the t = 1 anchor. Equal lengths.
    static std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur,
                                                 double tNext, bool isLast);
    // The same in 32-bit floats, in place over x (the pass's form).
    static void anchorEulerUpdate(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast);
};

}  // namespace nimbrel
