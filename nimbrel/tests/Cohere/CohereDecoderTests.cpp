/*
 * Checks the Cohere decoder's helper functions one at a time, without loading a model. They cover
 * a decoding step from end to end: masks that hide unused positions, logits copied to plain
 * floats, penalties applied to those scores, and tokens joined across chunks and turned into text.
 * Most cases are rows of input and expected result, with numbers that floats hold exactly, so
 * plain equality works.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace CohereDecoderTests {

namespace {

using nimbrel::CoherePipeline;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArrayDataType;

std::vector<float> maskValues(const ml::MLMultiArray& mask) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < mask.count(); ++i) out.push_back(static_cast<float>(mask.value(i)));
    return out;
}

// Zero leaves a position visible and -10000 hides it. Half precision holds -10000 exactly, as its
// step there is 8, so one expected vector serves the three types.
std::vector<float> openThenMasked(std::size_t open, std::size_t total) {
    std::vector<float> out(total, -10000.0f);
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(open, total)), 0.0f);
    return out;
}

}  // namespace

TEST(CohereDecoderMasks, CrossAndSelfMasksInEveryCacheType) {
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        const auto cross = CoherePipeline::buildCrossAttentionMask(438, 376, type);
        EXPECT_EQ(cross.shape(), (std::vector<std::int64_t>{1, 1, 1, 438}));
        EXPECT_EQ(cross.dataType(), type);
        // The first 376 encoder frames are visible and the remaining 62 hidden. A negative count,
        // below, hides all 438 instead of wrapping around.
        EXPECT_EQ(maskValues(cross), openThenMasked(376, 438));
        EXPECT_EQ(maskValues(CoherePipeline::buildCrossAttentionMask(438, 438, type)), openThenMasked(438, 438));
        EXPECT_EQ(maskValues(CoherePipeline::buildCrossAttentionMask(438, -3, type)), openThenMasked(0, 438));

        // With the flag set, the mask keeps the fixed length 108 and opens step + 1 positions: 1
        // at step 0, 42 at step 41 and all 108 at step 107, the last that fits. Without it, the
        // mask itself has step + 1 entries, all open.
        const auto first = CoherePipeline::buildSelfAttentionMask(0, true, type);
        EXPECT_EQ(first.shape(), (std::vector<std::int64_t>{1, 1, 1, 108}));
        EXPECT_EQ(maskValues(first), openThenMasked(1, 108));
        EXPECT_EQ(maskValues(CoherePipeline::buildSelfAttentionMask(41, true, type)), openThenMasked(42, 108));
        EXPECT_EQ(maskValues(CoherePipeline::buildSelfAttentionMask(107, true, type)), openThenMasked(108, 108));
        const auto growing = CoherePipeline::buildSelfAttentionMask(5, false, type);
        EXPECT_EQ(growing.shape(), (std::vector<std::int64_t>{1, 1, 1, 6}));
        EXPECT_EQ(maskValues(growing), std::vector<float>(6, 0.0f));
    }
}

TEST(CohereDecoderScores, LogitsAreReadInLogicalOrderFromAnyLayout) {
    ml::MLMultiArray half({1, 1, 4}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 4; ++i) half.setValue(i, 0.5 * i - 1);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(half), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));
    // A transposed view: logical order, not storage order.
    std::vector<float> storage{1, 2, 3, 4, 5, 6};
    // With strides {1, 2}, element (r, c) lies at r + 2c, so row 0 reads offsets 0, 2 and 4,
    // giving 1, 3, 5. The array points into storage, which must stay alive while it is read.
    ml::MLMultiArray strided(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2}, nullptr);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(strided), (std::vector<float>{1, 3, 5, 2, 4, 6}));

    ml::MLMultiArray ints({3}, MLMultiArrayDataType::int32);
    // Filled with a non-zero value first, so that the zeros read back can be credited to zeroFill.
    for (int i = 0; i < 3; ++i) ints.data<std::int32_t>()[i] = 7;
    CoherePipeline::zeroFill(ints);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(ints), std::vector<float>(3, 0.0f));
}

TEST(CohereDecoderScores, RepetitionPenalty) {
    struct Row {
        std::vector<float> scores;
        std::vector<int> history;
        float penalty;
        std::vector<float> expected;
    };
    // The penalty pushes a score down whatever its sign: a positive one is divided (4 / 2 = 2) and
    // a negative one multiplied (-4 * 2 = -8). Dividing a negative score would raise it.
    const std::vector<Row> rows = {
        {{4, -4, 1}, {0, 1}, 2.0f, {2, -8, 1}},
        {{4, -4, 1}, {0, 0, 0, 1, 1}, 2.0f, {2, -8, 1}},  // once per distinct id
        {{4, -4, 1}, {0, 1}, 1.0f, {4, -4, 1}},
        {{4, -4, 1}, {}, 2.0f, {4, -4, 1}},
        {{4, -4, 1}, {-1, 3, 2}, 2.0f, {4, -4, 0.5f}},  // ids outside the scores are ignored
    };
    for (const auto& row : rows) {
        auto scores = row.scores;
        CoherePipeline::applyRepetitionPenalty(scores, row.history, row.penalty);
        EXPECT_EQ(scores, row.expected);
    }
}

TEST(CohereDecoderScores, NoRepeatNgramBansWhatFollowedTheContextBefore) {
    constexpr float B = -1e9f;
    struct Row {
        std::vector<int> history;
        int n;
        std::vector<float> expected;  // over ids 0..9, all starting at 1
    };
    // The last n - 1 tokens are the context, and whatever followed an earlier copy of it is
    // banned. In the first row the context 5 6 was followed by 7. With n = 1 the context is empty,
    // so each id seen is banned, and 42 is skipped as it lies outside the scores. With n = 0
    // nothing changes.
    const std::vector<Row> rows = {
        {{5, 6, 7, 5, 6}, 3, {1, 1, 1, 1, 1, 1, 1, B, 1, 1}},
        {{5, 6}, 3, std::vector<float>(10, 1)},
        {{5, 6, 7, 5, 6}, 2, {1, 1, 1, 1, 1, 1, 1, B, 1, 1}},  // after 6 came 7
        {{5, 6, 5, 7, 5}, 2, {1, 1, 1, 1, 1, 1, B, B, 1, 1}},  // after 5 came 6 and 7
        {{5, 6, 42}, 1, {1, 1, 1, 1, 1, B, B, 1, 1, 1}},
        {{5, 6}, 0, std::vector<float>(10, 1)},
        {{1}, 3, std::vector<float>(10, 1)},
    };
    for (const auto& row : rows) {
        std::vector<float> scores(10, 1.0f);
        CoherePipeline::applyNoRepeatNgram(scores, row.history, row.n);
        EXPECT_EQ(scores, row.expected) << row.n;
    }
}

TEST(CohereDecoderText, ByteFallbackPieces) {
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x41>"), std::uint8_t{65});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xe2>"), std::uint8_t{226});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xE2>"), std::uint8_t{226});
    // The form is strict: a lowercase x, exactly two hex digits of either case, and both angle
    // brackets. Anything else is treated as ordinary text.
    for (const char* piece : {"<0x4>", "<0x411>", "<0xZZ>", "<0X41>", "(0x41>", "<0x41)", ""})
        EXPECT_FALSE(CoherePipeline::parseByteFallback(piece).has_value()) << piece;
}

TEST(CohereDecoderText, TokensBecomeText) {
    // Id 2 has a readable piece on purpose, so its absence from the output shows that low ids are
    // dropped by number and not because the vocabulary lacks them.
    const std::unordered_map<int, std::string> vocabulary = {
        {2, "\u2581pad"},       {5, "\u2581hello"}, {6, "\u2581wor"},    {7, "ld"},     {8, "<|en|>"}, {9, "<0xE2>"},
        {10, "<0x96>"},         {11, "<0x81>"},     {12, "<0xFF>"},      {13, ""},      {14, "<0xC3>"}, {15, "<0xA9>"},
        {16, "\u2581\u2581a"},  {17, "\t"},
    };
    struct Row {
        std::vector<int> ids;
        std::string text;
    };
    // Byte pieces are collected until another piece or the end arrives, then decoded together as
    // UTF-8; one by one, C3 and A9 could not form é. Bytes that do not decode become U+FFFD,
    // written here as EF BF BD.
    const std::vector<Row> rows = {
        {{}, ""},
        {{5, 6, 7}, "hello world"},
        {{0, 1, 2, 3, 4, 5, 8, 13, 999}, "hello"},                      // ids below 5, specials, empties, unknowns dropped
        {{5, 9, 10, 11, 6, 7}, "hello  world"},                          // bytes of U+2581 become a space; inner runs kept
        {{5, 12}, "hello\xEF\xBF\xBD"},                                  // a lone 0xFF
        {{14, 15, 5}, "\xC3\xA9 hello"},                                 // é from two bytes, flushed before a piece
        {{5, 14}, "hello\xEF\xBF\xBD"},                                  // a cut sequence at the end
        {{17, 16, 17}, "a"},                                             // tabs and leading spaces trimmed
    };
    for (const auto& row : rows) EXPECT_EQ(CoherePipeline::convertTokensToText(row.ids, vocabulary), row.text);
}

TEST(CohereMerge, TokenStreamsJoinAtTheirLongestCommonRun) {
    struct Row {
        std::vector<int> prefix, suffix;
        int windowTokens, minMatch;
        std::vector<int> joined;
    };
    // When a common run reaches minMatch, the prefix is kept whole and the suffix continues after
    // its copy of the run. The third row shares 1 2 3 4, so only 5 is added, after the prefix's
    // own 8. If the run is too short, or the window of 2 cannot hold one of 4, the streams are
    // simply appended.
    const std::vector<Row> rows = {
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 32, 5, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
        {{9, 1, 2, 3, 4, 8}, {1, 2, 3, 4, 5}, 32, 4, {9, 1, 2, 3, 4, 8, 5}},
        {{}, {1, 2}, 32, 4, {1, 2}},
        {{1, 2}, {}, 32, 4, {1, 2}},
        {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, 2, 4, {1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 7, 8}},
        // Two runs of four: the one ending first in the tail (1 2 3 4) wins,
        // and the suffix resumes after its copy of that run.
        {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 1, 2, 3, 4, 10}, 32, 4, {1, 2, 3, 4, 0, 5, 6, 7, 8, 10}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(row.prefix, row.suffix, row.windowTokens, row.minMatch), row.joined);
}

TEST(CohereEncoder, ValidFramesFollowTheFeatureLength) {
    // The length is scaled and rounded up: 3000 * 438 / 3500 = 375.4 gives 376, so a partly filled
    // frame still counts. The result is at least 1, even for length 0, and does not exceed the 400
    // frames in the last case.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3000, 438, 3500, 438), 376);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
}

}  // namespace CohereDecoderTests
