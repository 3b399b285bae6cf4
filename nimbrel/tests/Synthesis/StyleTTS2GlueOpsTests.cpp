/*
 * Checks the arithmetic that joins the speech model's stages on arrays small enough to work out by
 * hand. Duration logits become frame counts per token, the counts become an alignment matrix, and
 * the matrix spreads token features over frames that are then shifted by one. The separate steps
 * also serve as the reference for the combined expansion, which must match them bit for bit. Style
 * blending and the multi-array helpers that build inputs and read outputs are covered too,
 * including padded strides and the errors for sizes that do not fit.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace styleTTS2GlueOpsTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Glue = StyleTTS2GlueOps;
using Arrays = StyleTTS2MultiArray;

// The tests take the text "nothing thrown" to mean that the call returned normally. Comparing
// against it with EXPECT_NE demands an error without fixing its wording.
std::string errorText(const std::function<void()>& f) { return testsupport::errorText<StyleTTS2Error>(f); }

// Logits for one token whose sigmoids sum to `whole` ones plus one bin of
// sigmoid `part` (0 for none); the other bins are far below zero.
std::vector<float> tokenLogits(int bins, int whole, double part) {
    // A logit of 100 has a sigmoid of 1 in float and -100 one of about 4e-44, so the sum is
    // `whole` plus `part`. The part is inverted with log(p / (1 - p)): 0.5 gives 0 and 0.2 gives
    // about -1.39. It must stay below 1, and `whole` below `bins` when there is a part.
    std::vector<float> row(static_cast<std::size_t>(bins), -100.0f);
    for (int k = 0; k < whole; ++k) row[static_cast<std::size_t>(k)] = 100.0f;
    if (part > 0) row[static_cast<std::size_t>(whole)] = static_cast<float>(std::log(part / (1 - part)));
    return row;
}

TEST(StyleTTS2GlueOps, DurationsRoundHalfAwayFromZeroAndLastAtLeastOneFrame) {
    // The sum 2.5 is the telling one: half away from zero gives 3, half to even would give 2. The
    // sums 1.5 and 3.5 come out the same under both rules. 0 and 0.2 round to 0 and are raised to
    // one frame.
    struct Case {
        int whole;
        double part;
        int frames;
    };
    // Sums 0.2, 2.5, 7.49 (the documented example), then 0, 1.4, 1.5, 2.49, 3.5.
    const std::vector<Case> cases{{0, 0.2, 1}, {2, 0.5, 3}, {7, 0.49, 7}, {0, 0, 1},
                                  {1, 0.4, 1}, {1, 0.5, 2}, {2, 0.49, 2}, {3, 0.5, 4}};
    constexpr int bins = 50;
    std::vector<float> logits;
    for (const auto& c : cases) {
        const auto row = tokenLogits(bins, c.whole, c.part);
        logits.insert(logits.end(), row.begin(), row.end());
    }
    const auto n = static_cast<std::int64_t>(cases.size());
    const auto durations = Glue::roundDurations(Arrays::makeFloat32(logits, {1, n, bins}));
    ASSERT_EQ(durations.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(durations[i], cases[i].frames) << "token " << i;

    EXPECT_TRUE(Glue::roundDurations(Arrays::makeFloat32({}, {1, 0, bins})).empty());
    // No bins: a sum of 0 still lasts one frame.
    EXPECT_EQ(Glue::roundDurations(Arrays::makeFloat32({}, {1, 2, 0})), (std::vector<int>{1, 1}));
}

TEST(StyleTTS2GlueOps, DurationsFollowTheStridesOfPaddedLogits) {
    // [1, 2, 3] stored with rows of 5 (two padding values that would add 2 frames each).
    std::vector<float> storage{100, 100, 100, 100, 100, 100, -100, -100, 100, 100};
    // The stride of 5 puts token 1 at storage index 5, where one bin of three is high, hence 1
    // frame. Reading the storage as dense would take indices 3 to 5 instead and give 3.
    ml::MLMultiArray padded(storage.data(), {1, 2, 3}, ml::MLMultiArrayDataType::float32, {10, 5, 1}, nullptr);
    EXPECT_EQ(Glue::roundDurations(padded), (std::vector<int>{3, 1}));
}

TEST(StyleTTS2GlueOps, DurationErrorsNameTheStage) {
    // Twelve values do fit [1, 12], so building the array succeeds and the error comes from the
    // rank check in roundDurations.
    EXPECT_EQ(errorText([] { Glue::roundDurations(Arrays::makeFloat32(std::vector<float>(12, 0), {1, 12})); }),
              "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]");
    // With one bin per token, the NaN belongs to token 1 alone, which is the index the message
    // must give. A NaN has no integer value, so it has to be caught before the rounding result is
    // converted.
    std::vector<float> logits{0, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(errorText([&] { Glue::roundDurations(Arrays::makeFloat32(logits, {1, 2, 1})); }),
              "StyleTTS2 duration_logits inference failed: non-finite duration for token 1");
}

TEST(StyleTTS2GlueOps, AlignmentMarksEachTokensFrames) {
    const std::vector<int> durations{2, 1, 3};
    // One row per token and one column per frame, each token starting where the one before it
    // ended: frames 0-1, then 2, then 3-5.
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    EXPECT_EQ(alignment.totalFrames, 6);
    EXPECT_EQ(alignment.matrix, (std::vector<float>{1, 1, 0, 0, 0, 0,  //
                                                    0, 0, 1, 0, 0, 0,  //
                                                    0, 0, 0, 1, 1, 1}));
    // A token of zero frames keeps its row, filled with zeros, so row numbers still agree with
    // token numbers: three rows of two frames.
    const std::vector<int> withEmpty{1, 0, 1};
    EXPECT_EQ(Glue::buildAlignmentMatrix(withEmpty).matrix, (std::vector<float>{1, 0, 0, 0, 0, 1}));
    const std::vector<int> negative{2, -1};
    EXPECT_NE(errorText([&] { Glue::buildAlignmentMatrix(negative); }).find("-1 at token 1"), std::string::npos);
}

TEST(StyleTTS2GlueOps, AlignedProductRepeatsEachTokensColumn) {
    const std::vector<int> durations{2, 1};
    const auto alignment = Glue::buildAlignmentMatrix(durations);
    const std::vector<float> features{1, 2, 3, 4};
    // Features are stored channel by channel: {1, 2} and {3, 4}. Durations of 2 and 1 repeat the
    // first column twice and the second once, giving 1 1 2 and 3 3 4.
    EXPECT_EQ(Glue::matmulAligned(features, 2, 2, alignment.matrix, alignment.totalFrames),
              (std::vector<float>{1, 1, 2, 3, 3, 4}));
    // Sizes that do not match the dimensions are refused, not read past.
    EXPECT_NE(errorText([&] { Glue::matmulAligned(features, 3, 2, alignment.matrix, 3); }), "nothing thrown");
    // Two tokens over four frames would need a matrix of 8 values, and this one has 6.
    EXPECT_NE(errorText([&] { Glue::matmulAligned(features, 2, 2, alignment.matrix, 4); }), "nothing thrown");
}

// Bit patterns, so that -0 against +0 and NaN against NaN compare exactly.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

TEST(StyleTTS2GlueOps, ExpandedShiftIsTheProductThenTheShiftBitForBit) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<int> durations;
        std::int64_t channels;
        std::vector<float> special;  // written over the first features
    };
    // The special values show where a plain copy differs from a real product. Infinity times the
    // zeros of the matrix is NaN, so one infinite feature leaves NaN in its channel's frames of
    // other tokens. Likewise -0 plus 1.5 times 0 is +0, so the sign of the zero is lost.
    const std::vector<Case> cases{
        {"plain", {2, 1, 3, 4}, 5, {}},
        {"one token", {3}, 2, {}},
        {"one frame", {1}, 3, {}},
        {"silent tokens at both ends and inside", {0, 2, 0, 1, 3, 0}, 4, {}},
        {"negative zero", {2, 2}, 2, {-0.0f, 1.5f, -0.0f}},
        {"infinity spreads over its channel", {1, 2, 2}, 2, {inf}},
        {"NaN spreads over its channel", {2, 1, 1}, 3, {0, nan}},
    };
    for (const Case& c : cases) {
        for (const bool tokenMajor : {false, true}) {
            SCOPED_TRACE(c.name + (tokenMajor ? ", token-major" : ", channel-major"));
            const auto realN = static_cast<std::int64_t>(c.durations.size());
            std::vector<float> features(static_cast<std::size_t>(c.channels * realN));
            // Steps of a quarter starting at -1 are exact in float, so the ordinary cases carry no
            // rounding that could hide or cause a difference in bits.
            for (std::size_t i = 0; i < features.size(); ++i) features[i] = 0.25f * static_cast<float>(i) - 1.0f;
            std::copy(c.special.begin(), c.special.end(), features.begin());
            const auto alignment = Glue::buildAlignmentMatrix(c.durations);
            // The matrix product wants channels as rows, so token-major features are transposed
            // for the reference path, while expandShifted gets them as they are.
            const auto channelMajor = tokenMajor ? Glue::transposeLast2D(features, realN, c.channels) : features;
            const auto expected = Glue::hifiganShift(
                Glue::matmulAligned(channelMajor, c.channels, realN, alignment.matrix, alignment.totalFrames), c.channels,
                alignment.totalFrames);
            // None of the ordinary features comes near 99, so an element that expandShifted fails
            // to write shows up in the comparison.
            std::vector<float> out(expected.size(), 99.0f);
            Glue::expandShifted(features, c.channels, tokenMajor, c.durations, out);
            EXPECT_EQ(bitsOf(out), bitsOf(expected));
        }
    }
}

TEST(StyleTTS2GlueOps, ExpandedShiftRefusesWrongSizes) {
    const std::vector<float> features{1, 2, 3, 4};
    const std::vector<int> durations{2, 1};
    // Two channels over 2 + 1 frames need exactly 6 values. The calls below each break one
    // condition: three channels would need 6 features, `short_` is one value short, a duration is
    // negative, and the silent tokens add up to no frames.
    std::vector<float> out(6);
    std::vector<float> short_(5);
    const std::vector<int> negative{2, -1};
    const std::vector<int> silent{0, 0};
    EXPECT_NE(errorText([&] { Glue::expandShifted(features, 3, false, durations, out); }), "nothing thrown");
    EXPECT_NE(errorText([&] { Glue::expandShifted(features, 2, false, durations, short_); }), "nothing thrown");
    EXPECT_NE(errorText([&] { Glue::expandShifted(features, 2, true, negative, out); }).find("-1 at token 1"),
              std::string::npos);
    EXPECT_NE(errorText([&] { Glue::expandShifted(features, 2, false, silent, out); }), "nothing thrown");
}

TEST(StyleTTS2GlueOps, TransposeAndShift) {
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Glue::transposeLast2D(values, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_NE(errorText([&] { Glue::transposeLast2D(values, 4, 2); }), "nothing thrown");

    const std::vector<float> oneChannel{10, 20, 30, 40};
    // Each frame takes the value of the one before it and the first is repeated, so the length
    // stays the same and the last value, 40, drops out.
    EXPECT_EQ(Glue::hifiganShift(oneChannel, 1, 4), (std::vector<float>{10, 10, 20, 30}));
    // Rows shift on their own: the second row never sees the first's last frame.
    EXPECT_EQ(Glue::hifiganShift(values, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    const std::vector<float> oneFrame{7, 8};
    EXPECT_EQ(Glue::hifiganShift(oneFrame, 2, 1), oneFrame);
    // With zero frames there is no first frame to repeat, so this is an error and not an empty
    // result.
    EXPECT_NE(errorText([] { Glue::hifiganShift({}, 2, 0); }), "nothing thrown");
    EXPECT_NE(errorText([&] { Glue::hifiganShift(values, 2, 4); }), "nothing thrown");
}

TEST(StyleTTS2GlueOps, BlendTakesAlphaOfTheFirstHalfAndBetaOfTheSecond) {
    std::vector<float> sampled(256);
    std::vector<float> reference(256);
    // The two ramps run in opposite directions, so a swapped weight or a wrong half changes the
    // result. The first value of s128 is 0.7 * 138 - 0.3 * 128 = 58.2; with the weights exchanged
    // it would be -48.2.
    for (int i = 0; i < 256; ++i) {
        sampled[static_cast<std::size_t>(i)] = 10.0f + static_cast<float>(i);
        reference[static_cast<std::size_t>(i)] = -static_cast<float>(i);
    }
    const auto blended = Glue::blendStyle(sampled, reference, 0.3f, 0.7f);
    ASSERT_EQ(blended.ref128.size(), 128u);
    ASSERT_EQ(blended.s128.size(), 128u);
    for (std::size_t i = 0; i < 128; ++i) {
        // Compared with a tolerance of a few float steps, because one minus 0.3f need not equal
        // 0.7f exactly. The weights 0 and 1 further down are exact and are checked for equality.
        EXPECT_FLOAT_EQ(blended.ref128[i], 0.3f * sampled[i] + 0.7f * reference[i]);
        EXPECT_FLOAT_EQ(blended.s128[i], 0.7f * sampled[128 + i] + 0.3f * reference[128 + i]);
    }
    const auto sampledOnly = Glue::blendStyle(sampled, reference, 1, 1);
    const auto referenceOnly = Glue::blendStyle(sampled, reference, 0, 0);
    EXPECT_EQ(sampledOnly.ref128, std::vector<float>(sampled.begin(), sampled.begin() + 128));
    EXPECT_EQ(sampledOnly.s128, std::vector<float>(sampled.begin() + 128, sampled.end()));
    EXPECT_EQ(referenceOnly.ref128, std::vector<float>(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(referenceOnly.s128, std::vector<float>(reference.begin() + 128, reference.end()));

    const std::vector<float> short255(255);
    EXPECT_EQ(errorText([&] { Glue::blendStyle(short255, reference, 0.3f, 0.7f); }),
              "StyleTTS2 style tensor shape mismatch: expected 256 values, got 255 values");
}

TEST(StyleTTS2MultiArray, MakesDenseArraysOfTheShape) {
    const std::vector<float> values{1.5f, -2, 3, 4, 5, 6};
    const auto array = Arrays::makeFloat32(values, {1, 2, 3});
    EXPECT_EQ(array.dataType(), ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(Arrays::shape(array), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(Arrays::extractFloats(array), values);
    // Index [0, 1, 0] in shape [1, 2, 3] is element 1 * 3 + 0 = 3, which holds 4.
    const std::int64_t at[3] = {0, 1, 0};
    EXPECT_EQ(array.value(at), 4);

    const std::vector<std::int32_t> ids{0, 43, -16};
    const auto integers = Arrays::makeInt32(ids, {1, 3});
    EXPECT_EQ(integers.dataType(), ml::MLMultiArrayDataType::int32);
    EXPECT_EQ(Arrays::extractFloats(integers), (std::vector<float>{0, 43, -16}));

    const std::vector<float> one{9};
    // An empty shape has an element count of 1, the empty product, so it takes exactly one value.
    EXPECT_EQ(Arrays::extractFloats(Arrays::makeFloat32(one, {})), one);
    EXPECT_EQ(errorText([&] { Arrays::makeFloat32(values, {1, 4}); }),
              "StyleTTS2 multi-array tensor shape mismatch: expected [1, 4] (4 values), got 6 values");
    // The product of -1 and -3 is 3, the number of ids given, so comparing counts would not catch
    // this. The sign of each dimension has to be checked.
    EXPECT_NE(errorText([&] { Arrays::makeInt32(ids, {-1, -3}); }), "nothing thrown");
}

TEST(StyleTTS2MultiArray, ExtractsEveryElementTypeInRowMajorOrder) {
    // 17 half-precision values: a run of 16 and a tail.
    std::vector<float> expected;
    ml::MLMultiArray half({1, 17}, ml::MLMultiArrayDataType::float16);
    // The values run from -1.5 to 2.5 in quarters, which half precision holds exactly, so the
    // comparison can be exact.
    for (int i = 0; i < 17; ++i) {
        const float v = 0.25f * static_cast<float>(i) - 1.5f;
        half.setValue(i, v);
        expected.push_back(v);
    }
    EXPECT_EQ(Arrays::extractFloats(half), expected);

    ml::MLMultiArray wide({3}, ml::MLMultiArrayDataType::float64);
    wide.setValue(0, 0.1);
    // Beyond the range of float, so narrowing gives infinity and not an error; 0.1 is rounded to
    // the nearest float.
    wide.setValue(1, 1e300);
    wide.setValue(2, -2.5);
    EXPECT_EQ(Arrays::extractFloats(wide), (std::vector<float>{0.1f, std::numeric_limits<float>::infinity(), -2.5f}));

    ml::MLMultiArray bytes({2}, ml::MLMultiArrayDataType::int8);
    // A negative value shows that the byte is read as signed; read as unsigned it would be 249.
    bytes.setValue(0, -7);
    bytes.setValue(1, 100);
    EXPECT_EQ(Arrays::extractFloats(bytes), (std::vector<float>{-7, 100}));

    // A padded output reads its logical elements, not the padding.
    std::vector<float> storage{1, 2, 99, 3, 4, 99};
    // With a row stride of 3 the rows start at storage indices 0 and 3, so both 99s are skipped.
    // The half-precision array below does the same with one-element rows at indices 0 and 2.
    ml::MLMultiArray padded(storage.data(), {2, 2}, ml::MLMultiArrayDataType::float32, {3, 1}, nullptr);
    EXPECT_EQ(Arrays::extractFloats(padded), (std::vector<float>{1, 2, 3, 4}));
    std::vector<ml::Float16> halfStorage{ml::Float16(1.0f), ml::Float16(9.0f), ml::Float16(2.0f), ml::Float16(9.0f)};
    ml::MLMultiArray paddedHalf(halfStorage.data(), {2, 1}, ml::MLMultiArrayDataType::float16, {2, 1}, nullptr);
    EXPECT_EQ(Arrays::extractFloats(paddedHalf), (std::vector<float>{1, 2}));
}

}  // namespace styleTTS2GlueOpsTests
