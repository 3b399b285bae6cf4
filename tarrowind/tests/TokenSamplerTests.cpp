/*
 * Checks how the samplers turn one step's logits into the next token and its log-probability. The
 * greedy sampler takes the largest logit at temperature 0 and draws among the top candidates above
 * it, while finalize closes a finished sequence. Draws whose token is checked use a random source
 * supplied by the test, so their outcome can be worked out beforehand. For the beam search sampler
 * only construction and its candidate count are usable; its other calls must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Text/TokenSampler.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace tokenSamplerTests {

namespace {

using namespace tarrowind;
using tarrowind::testing::halfLogits;

// The last id of the ten-value logits used below. In the three-value cases it lies outside the
// vocabulary and cannot be picked.
constexpr int kEot = 9;

GreedyTokenSampler sampler(float temperature, int topK, GreedyTokenSampler::RandomSource random = {}) {
    DecodingOptions options;
    options.topK = topK;
    return GreedyTokenSampler(Float16(temperature), kEot, options, std::move(random));
}

TEST(TokenSampler, GreedyPicksTheArgMaxWithItsSoftmaxLogProbability) {
    const float minusInf = -std::numeric_limits<float>::infinity();
    const std::vector<float> values{0.0F, 2.0F, 1.0F, minusInf, 2.0F, minusInf, 0.5F, 0.0F, 0.0F, 0.0F};
    auto s = sampler(0, 5);
    const auto result = s.update({1, 2}, halfLogits(values), {-0.5F});
    ASSERT_EQ(result.tokens, (std::vector<int>{1, 2, 1}));  // the lower of two equal maxima
    double z = 0;
    // Minus infinity adds nothing to the sum. The sum is about 23.1, so the expected value is 2 -
    // 3.14, or -1.14. It covers every logit and not just the top five.
    for (float v : values) z += std::isinf(v) ? 0.0 : std::exp(static_cast<double>(v));
    EXPECT_NEAR(result.logProbs.back(), 2.0 - std::log(z), 1e-5);
    EXPECT_EQ(result.logProbs.front(), -0.5F);
    EXPECT_FALSE(result.completed);
}

TEST(TokenSampler, PickingEndOfTextCompletes) {
    std::vector<float> values(10, 0.0F);
    values[kEot] = 3.0F;
    auto s = sampler(0, 5);
    EXPECT_TRUE(s.update({}, halfLogits(values), {}).completed);
}

TEST(TokenSampler, TemperatureDrawsStayAmongTheTopK) {
    std::vector<float> values(50);
    // Ids 16 and 33 score 1.6, and ids 15, 32 and 49 score 1.5. These are exactly five, so no tie
    // falls on the cut.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) * 0.1F;
    // The five most probable: ids with i % 17 == 16, 15, … (ties to lower ids).
    std::vector<std::pair<float, int>> ranked;
    // Negated scores put the highest first in an ascending sort, and equal scores fall back to the
    // lower id.
    for (std::size_t i = 0; i < values.size(); ++i) ranked.emplace_back(-values[i], static_cast<int>(i));
    std::sort(ranked.begin(), ranked.end());
    std::set<int> top;
    for (int i = 0; i < 5; ++i) top.insert(ranked[static_cast<std::size_t>(i)].second);

    std::mt19937 engine(11);
    auto s = sampler(0.2F, 5, [&] { return std::uniform_real_distribution<double>(0, 1)(engine); });
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) {
        const int token = s.update({}, halfLogits(values), {}).tokens.back();
        EXPECT_TRUE(top.contains(token)) << token;
        seen.insert(token);
    }
    // More than one token must turn up, or the sampler would merely be taking the maximum. At
    // temperature 0.2 a gap of 0.1 makes a token only about 1.65 times as likely.
    EXPECT_GT(seen.size(), 1u);
}

TEST(TokenSampler, TheDrawWalksTheCumulativeSums) {
    // Probabilities after scaling by 1/1: id 2 most likely, then 0.
    const std::vector<float> values{1.0F, 0.0F, 2.0F};
    struct Case {
        double u;
        int token;
    };
    // Between the two candidates id 2 holds about 0.73 of the weight and id 0 the other 0.27. A
    // draw of 0.5 falls inside the first share and 0.8 past it; id 1 is never reachable.
    for (const auto& c : {Case{0.0, 2}, Case{0.5, 2}, Case{0.8, 0}, Case{0.9999, 0}}) {
        auto s = sampler(1.0F, 2, [u = c.u] { return u; });
        EXPECT_EQ(s.update({}, halfLogits(values), {}).tokens.back(), c.token) << c.u;
    }
}

TEST(TokenSampler, TopKIsHeldToTheVocabulary) {
    const std::vector<float> values{1.0F, 0.0F, 2.0F};
    for (int k : {0, -3, 1000}) {
        // A draw this close to 1 lands on the last candidate, so getting id 2 for sizes 0 and -3
        // proves that it was the only one.
        auto s = sampler(1.0F, k, [] { return 0.999; });
        const int token = s.update({}, halfLogits(values), {}).tokens.back();
        EXPECT_GE(token, 0);
        EXPECT_LT(token, 3);
        if (k <= 0) {
            EXPECT_EQ(token, 2) << k;  // one candidate: the most probable
        }
    }
}

TEST(TokenSampler, LogitsWithNothingToNormaliseAreADecodingError) {
    const float minusInf = -std::numeric_limits<float>::infinity();
    tarrowind::testing::CapturedLog log;
    // Both temperatures are tried because taking the maximum and drawing are separate ways to a
    // token, and each has to refuse such logits.
    for (float t : {0.0F, 0.7F}) {
        auto s = sampler(t, 3);
        try {
            s.update({1}, halfLogits({minusInf, minusInf, minusInf}), {0});
            FAIL() << "no error at temperature " << t;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::decodingFailed);
        }
        auto nan = sampler(t, 3);
        EXPECT_THROW(nan.update({}, halfLogits({std::nanf(""), 1.0F, 0.0F}), {}), WhisperError);
    }
    EXPECT_TRUE(log.containsPrefix("Sampling error: "));
}

TEST(TokenSampler, FinalizeClosesWithEndOfText) {
    auto s = sampler(0, 5);
    auto closed = s.finalize({4, kEot}, {-1, -2});
    EXPECT_EQ(closed.tokens, (std::vector<int>{4, kEot}));
    EXPECT_EQ(closed.logProbs, (std::vector<float>{-1, -2}));
    EXPECT_TRUE(closed.completed);
    // The added token gets log-probability 0, which leaves the sum unchanged. A sequence that
    // already ends in end of text gets no second one, and an empty one still receives it.
    auto open = s.finalize({4, 123}, {-1, -2});
    EXPECT_EQ(open.tokens, (std::vector<int>{4, 123, kEot}));
    EXPECT_EQ(open.logProbs, (std::vector<float>{-1, -2, 0}));
    auto empty = s.finalize({}, {});
    EXPECT_EQ(empty.tokens, (std::vector<int>{kEot}));
    EXPECT_EQ(empty.logProbs, (std::vector<float>{0}));
}

TEST(TokenSampler, BeamSearchRefusesBadSizesAndSampling) {
    BeamSearchTokenSampler ok(5, kEot, 1.0F);
    EXPECT_EQ(ok.maxCandidates(), 5);
    EXPECT_THROW(ok.update({}, halfLogits({0.0F}), {}), std::logic_error);
    EXPECT_THROW(ok.finalize({}, {}), std::logic_error);
    struct Case {
        int beam;
        float patience;
        const char* message;
    };
    // Size times patience is 0 in the first case and 0.9 in the second, both short of one whole
    // candidate.
    for (const auto& c : {Case{0, 1.0F, "Invalid beam size 0 or patience 1.0"},
                          Case{3, 0.3F, "Invalid beam size 3 or patience 0.3"}}) {
        try {
            BeamSearchTokenSampler refused(c.beam, kEot, c.patience);
            FAIL() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace

}  // namespace tokenSamplerTests
