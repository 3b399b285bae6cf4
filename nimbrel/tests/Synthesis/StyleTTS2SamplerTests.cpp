/*
 * Checks the sampler's two sources of numbers, the falling sigma schedule and the seeded Gaussian
 * noise, against hand values and against a Python script that computes the same things separately.
 * The script is run as its own process and hands its numbers back through a text file, so the
 * comparisons share no code with the C++ side. Schedule tests call a static function and compare
 * whole lists. Noise tests also rely on the generator's state, because every draw moves it on and
 * the order of calls decides the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace StyleTTS2SamplerTests {

using nimbrel::StyleTTS2DiffusionSchedule;
using nimbrel::StyleTTS2NoiseSource;
namespace t = orvanta::testing;

// The independent NumPy/Python reading of the schedule or the noise.
std::vector<double> reference(const std::vector<std::string>& args) {
    // A fresh folder for each call keeps one result from being read as another's.
    t::TempDir dir;
    // The script takes the mode first, then the output path, then the remaining arguments, so args
    // must hold at least the mode.
    std::vector<std::string> command = {"/usr/bin/python3",
                                        t::sourcePath("nimbrel/tests/support/styletts2_sampler_reference.py").string(),
                                        args.front(), (dir / "out.txt").string()};
    command.insert(command.end(), args.begin() + 1, args.end());
    t::runTool(command);
    std::ifstream in(dir / "out.txt");
    std::vector<double> values;
    // Reads until the first token that is not a number. A missing or empty file gives an empty
    // vector, which the size checks in the callers turn into a failure.
    for (double v; in >> v;) values.push_back(v);
    return values;
}

TEST(StyleTTS2DiffusionSchedule, ModelScheduleHasTheHandValues) {
    // Five steps give six values, since a closing zero is appended. The levels are evenly spaced
    // in the 1/rho power: the middle one is ((3^(1/9) + 0.0001^(1/9)) / 2)^9, about 0.7446^9 =
    // 0.07036.
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    const std::vector<double> hand = {3.0, 0.557914878, 0.0703622388, 0.00475781505, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), hand.size());
    for (std::size_t i = 0; i < hand.size(); ++i) EXPECT_NEAR(sigmas[i], hand[i], 1e-9) << i;
    EXPECT_EQ(sigmas.back(), 0.0);

    // With the smallest permitted count there is nothing between the ends, so the result is just
    // the maximum, the minimum and the closing zero.
    const auto two = StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.0001, 3.0, 9.0);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NEAR(two[0], 3.0, 1e-12);
    EXPECT_NEAR(two[1], 0.0001, 1e-15);
    EXPECT_EQ(two[2], 0.0);
}

TEST(StyleTTS2DiffusionSchedule, MatchesNumPyForOtherStepCountsAndRanges) {
    struct Row {
        int steps;
        double sigmaMin, sigmaMax, rho;
    };
    for (const Row row : {Row{3, 0.0001, 3.0, 9.0}, Row{10, 0.002, 80.0, 7.0}, Row{32, 0.0001, 3.0, 9.0}, Row{7, 0.5, 1.5, 1.0}}) {
        const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(row.steps, row.sigmaMin, row.sigmaMax, row.rho);
        // std::to_string prints six decimals, so a row must use values that six decimals hold
        // exactly. 0.0001 arrives as 0.000100, but 0.0000001 would arrive as zero.
        const auto expected = reference({"sigmas", std::to_string(row.steps), std::to_string(row.sigmaMin),
                                         std::to_string(row.sigmaMax), std::to_string(row.rho)});
        ASSERT_EQ(sigmas.size(), static_cast<std::size_t>(row.steps) + 1);
        ASSERT_EQ(expected.size(), sigmas.size());
        for (std::size_t i = 0; i < sigmas.size(); ++i) {
            // The tolerance is relative above 1 and absolute below it: 8e-11 for a sigma of 80,
            // 1e-12 for a sigma of 0.0001.
            EXPECT_NEAR(sigmas[i], expected[i], 1e-12 * std::max(1.0, expected[i])) << row.steps << " step " << i;
            // Strict decrease also covers the last pair, where the minimum sigma drops to zero.
            if (i > 0) {
                EXPECT_LT(sigmas[i], sigmas[i - 1]) << row.steps << " step " << i;
            }
        }
    }
}

// A single step would divide the spacing by zero.
TEST(StyleTTS2DiffusionSchedule, RefusesFewerThanTwoSteps) {
    for (int steps : {1, 0, -3}) EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(steps, 0.0001, 3.0, 9.0), std::invalid_argument) << steps;
}

// Bit-exact agreement with an independent integer implementation of the
// generator and a double-precision Box-Muller, for several seeds.
TEST(StyleTTS2NoiseSource, MatchesTheReferenceSequence) {
    // The largest seed shows that all 64 bits survive the trip through decimal text, and seed 0
    // takes the substitution path.
    for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{42}, std::uint64_t{0xFFFFFFFFFFFFFFFFull},
                                     std::uint64_t{0}}) {
        StyleTTS2NoiseSource source(seed);
        const auto values = source.nextGaussianArray(300);
        const auto expected = reference({"noise", std::to_string(seed), "300"});
        ASSERT_EQ(expected.size(), values.size()) << seed;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], static_cast<float>(expected[i])) << seed << " at " << i;
    }
    // Hand values of seed 1 (the first three samples).
    StyleTTS2NoiseSource source(1);
    EXPECT_FLOAT_EQ(source.nextGaussian(), -0.028249746f);
    EXPECT_FLOAT_EQ(source.nextGaussian(), -0.22791952f);
    EXPECT_FLOAT_EQ(source.nextGaussian(), 0.10309095f);
}

TEST(StyleTTS2NoiseSource, SeedsStatesAndCopies) {
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    StyleTTS2NoiseSource zero(0), substitute(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.nextGaussianArray(64), substitute.nextGaussianArray(64));

    StyleTTS2NoiseSource a(12345), b(12345);
    // Elements of a braced list are evaluated left to right, so the three draws from b happen in
    // order. Ordinary function arguments would not promise that.
    EXPECT_EQ(a.nextGaussianArray(3), (std::vector<float>{b.nextGaussian(), b.nextGaussian(), b.nextGaussian()}));

    StyleTTS2NoiseSource counted(0);
    // Asking for no samples must leave the state where the constructor put it.
    EXPECT_TRUE(counted.nextGaussianArray(0).empty());
    EXPECT_EQ(counted.state(), 0xDEADBEEFCAFEBABEull);
    counted.nextGaussianArray(5);
    counted.nextGaussian();
    // Five samples and one more make six, and each moves the state by two increments, one per
    // uniform. No second Box-Muller value is kept back for the next call.
    EXPECT_EQ(counted.state(), 0xDEADBEEFCAFEBABEull + 2 * 6 * golden);  // wraps modulo 2^64

    StyleTTS2NoiseSource original(99);
    original.nextGaussian();
    // The copy is taken after a draw, so it must carry the advanced state and then run on
    // separately from the original.
    StyleTTS2NoiseSource copy = original;
    EXPECT_EQ(copy.nextGaussianArray(8), original.nextGaussianArray(8));

    EXPECT_THROW(original.nextGaussianArray(-1), std::invalid_argument);
}

TEST(StyleTTS2NoiseSource, FirstUniformIsTheRadiusAndZeroStaysFinite) {
    EXPECT_FLOAT_EQ(StyleTTS2NoiseSource::gaussian(std::exp(-0.5), 0.0), 1.0f);  // r = 1, theta = 0
    EXPECT_NE(StyleTTS2NoiseSource::gaussian(0.3, 0.1), StyleTTS2NoiseSource::gaussian(0.1, 0.3));
    // The radius is sqrt(-2 ln 0.25), about 1.665, and the second uniform of 0.5 is half a turn,
    // whose cosine is -1.
    EXPECT_NEAR(StyleTTS2NoiseSource::gaussian(0.25, 0.5), -std::sqrt(-2.0 * std::log(0.25)), 1e-6);
    // A zero radius uniform uses the smallest normal double: sqrt(-2 ln 2^-1022).
    const float extreme = StyleTTS2NoiseSource::gaussian(0.0, 0.0);
    EXPECT_TRUE(std::isfinite(extreme));
    // The expected value is sqrt(2044 x 0.693147), about 37.64.
    EXPECT_NEAR(extreme, std::sqrt(2.0 * 1022.0 * std::log(2.0)), 1e-4);
}

}  // namespace StyleTTS2SamplerTests
