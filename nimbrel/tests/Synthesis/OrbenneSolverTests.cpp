/*
 * Checks the arithmetic around Orbenne sampling against values worked out by hand, with no model
 * loaded. The helpers cover two sides of a pass: how many frames there are and which token each
 * one reads, and at which times the state is stepped and by how much. The tests share no state.
 */
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"

#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orbenneSolverTests {

using nimbrel::OrbenneError;
using nimbrel::OrbenneSolver;

TEST(OrbenneSolver, TimeScheduleIsShiftedTowardsTheStart) {
    // Even points u = i / 4 become 0.5u / (1 - 0.5u), so u = 0.25 gives 0.125 / 0.875 = 1/7. Four
    // steps need five times, both ends included.
    const auto steps = OrbenneSolver::timeSteps(4, 0.5);
    const std::vector<double> expected{0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], expected[i], 1e-15) << i;
    // No shift: evenly spaced.
    const auto even = OrbenneSolver::timeSteps(2, 1.0);
    EXPECT_EQ(even, (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(OrbenneSolver, FeaturesLengthFollowsTheReferenceRate) {
    struct Case {
        std::int64_t frames, promptTokens, textTokens;
        double speed;
        std::int64_t expected;
    };
    // The result is the prompt frames plus frames / prompt tokens x text tokens / speed, rounded
    // up: 100 / 3 = 33.3 adds 34 and gives 134, and 94 / 10 / 0.5 = 18.8 adds 19 and gives 113.
    for (const Case& c : {Case{94, 10, 10, 1.0, 188}, Case{94, 10, 10, 2.0, 141}, Case{100, 3, 1, 1.0, 134},
                          Case{94, 1, 3, 1.0, 376}, Case{94, 10, 1, 0.5, 113}}) {
        EXPECT_EQ(OrbenneSolver::featuresLength(c.frames, c.promptTokens, c.textTokens, c.speed), c.expected)
            << c.frames << " " << c.promptTokens << " " << c.textTokens << " " << c.speed;
    }
    // No representable count: saturates, so the frame limit rejects it.
    EXPECT_EQ(OrbenneSolver::featuresLength(94, 1, 3, 1e-30), std::numeric_limits<std::int64_t>::max());
}

TEST(OrbenneSolver, TokensIndexSpreadsFramesEvenlyAndPadsTheTail) {
    // 7 / 3 leaves two whole frames per token; the seventh frame gets index 3, one past the last
    // token, which is the pad slot.
    EXPECT_EQ(OrbenneSolver::tokensIndex(3, 7), (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(OrbenneSolver::tokensIndex(2, 2), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(OrbenneSolver::tokensIndex(2, 8), (std::vector<std::int32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    // 3 / 4 rounds down to no frame per token, so this has to throw, and the error carries both
    // counts.
    try {
        (void)OrbenneSolver::tokensIndex(4, 3);
        FAIL() << "nothing thrown";
    } catch (const OrbenneError& e) {
        const auto* d = std::get_if<OrbenneError::DegenerateDuration>(&e.kind());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->featuresLength, 3);
        EXPECT_EQ(d->tokensCount, 4);
    }
}

TEST(OrbenneSolver, AnchorUpdateIsAnEulerStep) {
    const std::vector<double> x{1.0, -2.0, 0.5};
    const std::vector<double> v{0.25, 3.0, -1.0};
    const auto step = OrbenneSolver::anchorEulerUpdate(x, v, 1.0 / 7.0, 1.0 / 3.0, false);
    const auto last = OrbenneSolver::anchorEulerUpdate(x, v, 0.6, 1.0, true);
    std::vector<float> xf(x.begin(), x.end());
    const std::vector<float> vf(v.begin(), v.end());
    // The float overload writes the new state into xf, while the double one above returns it.
    OrbenneSolver::anchorEulerUpdate(xf, vf, 1.0f / 7.0f, 1.0f / 3.0f, false);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(step[i], x[i] + (1.0 / 3.0 - 1.0 / 7.0) * v[i], 1e-14) << i;
        EXPECT_NEAR(last[i], x[i] + 0.4 * v[i], 1e-14) << i;
        EXPECT_NEAR(xf[i], step[i], 1e-6) << i;
    }
    // State and velocity must have the same length; 2 against 3 is refused.
    std::vector<float> short1(2);
    const std::vector<float> long1(3);
    EXPECT_THROW(OrbenneSolver::anchorEulerUpdate(short1, long1, 0.0f, 0.5f, false), std::invalid_argument);
}

}  // namespace orbenneSolverTests
