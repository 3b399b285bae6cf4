#include "nimbrel/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace VectorOperationsTests {

using nimbrel::VDSPOperations;
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(VectorOperations, L2NormalizeScalesToUnitLengthAndKeepsZeroAndEmpty) {
    const auto v = VDSPOperations::l2Normalize(std::vector<float>{3.0f, 4.0f});
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);

    EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0.0f, 0.0f, 0.0f}), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());

    // A tiny vector is scaled up to unit length (the floor only guards zero).
    const auto tiny = VDSPOperations::l2Normalize(std::vector<float>{0.0f, 1e-6f});
    EXPECT_FLOAT_EQ(tiny[1], 1.0f);
    // Direction and sign are kept.
    const auto neg = VDSPOperations::l2Normalize(std::vector<float>{-2.0f, 0.0f, 2.0f});
    EXPECT_FLOAT_EQ(neg[0], -std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(neg[2], std::sqrt(0.5f));
}

TEST(VectorOperations, LogSumExp) {
    struct Case {
        std::vector<float> values;
        float expected;
    };
    const Case cases[] = {
        {{0.0f, 0.0f}, std::log(2.0f)},
        {{5.0f}, 5.0f},
        {{-3.5f}, -3.5f},
        {{1.0f, 2.0f, 3.0f}, 3.0f + std::log(std::exp(-2.0f) + std::exp(-1.0f) + 1.0f)},
        // Large values stay finite because the maximum is taken out first.
        {{1000.0f, 1000.0f}, 1000.0f + std::log(2.0f)},
        {{-inf, 0.0f}, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(VDSPOperations::logSumExp(c.values), c.expected, 1e-4f);

    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -inf);
    // Only infinities: the limit, not inf - inf.
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{-inf, -inf}), -inf);
    EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{1.0f, inf}), inf);
}

}  // namespace VectorOperationsTests
