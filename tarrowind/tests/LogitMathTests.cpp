/*
 * Compares the float and half-precision helpers used on logits with plain scalar calculations.
 * Conversions and scaling must agree bit for bit, while the exponential and the sums built on it
 * only have to stay within a stated relative error. Lengths are chosen around multiples of 4 and
 * 8, so that whole blocks and leftover tails both run, and fixed seeds make the random inputs
 * repeat.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/Signal/Float16.hpp"
#include "tarrowind/Core/Text/LogitMath.hpp"

namespace logitMathTests {

namespace {

using orvanta::platform::signal::Float16;
namespace lm = tarrowind::logitMath;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares bits so that 0.0 and -0.0 count as different, which `==` would hide. NaNs are matched
// as a class, whatever their payload.
bool sameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(LogitMath, WideningMatchesTheScalarConversionForEveryHalf) {
    std::vector<Float16> halves(65536);
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 and never reach
    // 65536.
    for (std::uint32_t b = 0; b < 65536; ++b) halves[b] = Float16::fromBits(static_cast<std::uint16_t>(b));
    std::vector<float> wide(halves.size());
    lm::widen(halves, wide);
    for (std::uint32_t b = 0; b < 65536; ++b) {
        ASSERT_TRUE(sameFloat(wide[b], static_cast<float>(halves[b]))) << "bits " << b;
    }
}

TEST(LogitMath, ScalingRoundsLikeTheScalarHalfConversion) {
    // Ties, the subnormal range, the edge of the half range, signs and non-finite values.
    std::vector<float> values{0.0F, -0.0F, 1.0F, 1.0F + 0x1p-11f, 1.0F + 3 * 0x1p-11f, 0x1p-24f, 0x1p-25f, 3 * 0x1p-25f,
                              0x1p-14f, 0x1.ffcp-15f, 65504.0F, 65519.0F, 65520.0F, 1e9F, -65520.0F, kInf, -kInf,
                              std::numeric_limits<float>::quiet_NaN(), -3.14159F, 1e-30F};
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> exponent(-30.0F, 18.0F);
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes from 2^-30 to 2^18 reach below the smallest half, 2^-24, and above the
        // largest, 65504.
        values.push_back((i % 2 ? -1.0F : 1.0F) * std::exp2(exponent(generator)));
    }
    for (const float scale : {1.0F, 1.0F / 0.6F, 5.0F}) {
        // The scale itself is rounded to half first: 1 / 0.6 becomes 1.6669921875, and the
        // expected values use that number.
        const float halfScale = static_cast<float>(Float16(scale));
        auto scaled = values;
        lm::scaleToHalf(scaled, halfScale);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // At scale 1, 1 + 2^-11 lies midway between two halves and goes to the even one, 1.0,
            // while 1 + 3 * 2^-11 goes up to 1 + 2^-9. 65519 still rounds to 65504, but 65520
            // becomes infinity.
            ASSERT_TRUE(sameFloat(scaled[i], static_cast<float>(Float16(values[i] * halfScale))))
                << values[i] << " x " << halfScale;
        }
    }
}

TEST(LogitMath, ExponentialStaysWithinTwoUnitsInTheLastPlace) {
    for (float x = -87.0F; x <= 88.0F; x += 0.0137F) {
        const double exact = std::exp(static_cast<double>(x));
        // One unit in the last place at 1.0 is about 1.19e-7, so two of them are just under
        // 2.5e-7.
        ASSERT_NEAR(lm::exp(x) / exact, 1.0, 2.5e-7) << x;
    }
    EXPECT_EQ(lm::exp(0.0F), 1.0F);
    EXPECT_EQ(lm::exp(-kInf), 0.0F);
    // The true value, about 3.7e-44, would still fit a subnormal float; the helper returns plain
    // zero instead.
    EXPECT_EQ(lm::exp(-100.0F), 0.0F);
    EXPECT_TRUE(std::isnan(lm::exp(std::numeric_limits<float>::quiet_NaN())));
}

TEST(LogitMath, MaximumAndSumOfExpOverRunsOfEveryLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> values;
        float maximum;
    };
    const std::vector<Case> cases{
        {"empty", {}, -kInf},
        {"all forbidden", {-kInf, -kInf, -kInf}, -kInf},
        {"NaN skipped", {nan, 1.0F, nan, -2.0F}, 1.0F},
        {"maximum in the tail", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7.5F}, 7.5F},
        {"maximum first", {9.0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, -kInf, 0, 0}, 9.0F},
    };
    for (const auto& c : cases) EXPECT_EQ(lm::maximum(c.values), c.maximum) << c.name;
    // NaN in whole blocks, first in its lane and last overall.
    std::vector<float> long_(40, -1.0F);
    long_[0] = long_[8] = long_[17] = long_[39] = nan;
    long_[25] = 3.0F;
    EXPECT_EQ(lm::maximum(long_), 3.0F);

    std::mt19937 generator(5);
    std::normal_distribution<float> logit(0.0F, 3.0F);
    for (const std::size_t n : {1u, 3u, 4u, 7u, 8u, 9u, 17u, 51865u}) {
        std::vector<float> values(n);
        for (auto& v : values) v = logit(generator);
        // A forbidden entry has to add exactly nothing to the sum.
        if (n > 2) values[1] = -kInf;
        const float top = lm::maximum(values);
        double reference = 0;
        // Subtracting the maximum first makes the largest term 1, so the sum cannot overflow.
        for (float v : values) reference += std::exp(static_cast<double>(v) - top);
        // Single-precision accumulation, as a plain running sum would be.
        EXPECT_NEAR(lm::sumOfExp(values, top) / reference, 1.0, 3e-5) << n;
        std::vector<float> terms(n);
        EXPECT_NEAR(lm::sumOfExp(values, top, terms) / reference, 1.0, 3e-5) << n;
        // Exact equality: a term must not depend on whether it was computed in a block or in the
        // tail.
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(terms[i], lm::exp(values[i] - top)) << n << " " << i;
    }
}

TEST(LogitMath, FirstAboveFindsTheFirstStrictlyLargerValueFromAnyStart) {
    // Long enough for whole blocks and a tail; one entry above 1 at each place.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 31u, 100u}) {
        for (std::size_t at = 0; at <= n; ++at) {
            std::vector<float> values(n, 1.0F);  // equal to the threshold: never above
            // Set before the larger value, which overwrites it when both fall on the same place.
            // NaN must never count as above.
            if (n > 2) values[n / 2] = std::nanf("");
            if (at < n) values[at] = 1.5F;
            const std::size_t expected = at < n ? at : n;
            EXPECT_EQ(lm::firstAbove(values, 0, 1.0F), expected) << n << " " << at;
            if (at < n) {
                // For the last entry the start equals the length, which is allowed and finds
                // nothing.
                EXPECT_EQ(lm::firstAbove(values, at + 1, 1.0F), n) << n << " " << at;
            }
        }
    }
    const std::vector<float> rising{-kInf, 0.0F, 1.0F, 2.0F, kInf};
    // Minus infinity is not above itself, so the first hit is index 1.
    EXPECT_EQ(lm::firstAbove(rising, 0, -kInf), 1u);
    EXPECT_EQ(lm::firstAbove(rising, 0, 2.0F), 4u);
    EXPECT_EQ(lm::firstAbove(rising, 5, -kInf), 5u);
}

}  // namespace

}  // namespace logitMathTests
