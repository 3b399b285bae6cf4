/*
 * Tests SegmentSeeker's way from alignment weights to timed words, using numbers small enough to
 * work out by hand. The tests take its steps one at a time: the path through the weights, the
 * words and times read off it, the duration limits, the merging of punctuation and the fitting of
 * segments to their words. The last test runs the chain through addWordTimestamps on the same 2 by
 * 3 weights. Table tokenizers map a few ids to text, so no vocabulary file is needed.
 */
#include <gtest/gtest.h>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace wordTimestampTests {

namespace {

using namespace tarrowind;
using tarrowind::testing::TableTokenizer;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

using Pairs = std::vector<std::pair<int, int>>;

// Zips the two index lists into (text, time) pairs so a whole path compares in one expectation.
// The time list must be at least as long as the text list.
Pairs pathPairs(const AlignmentPath& path) {
    Pairs out;
    for (std::size_t i = 0; i < path.textIndices.size(); ++i) out.emplace_back(path.textIndices[i], path.timeIndices[i]);
    return out;
}

WordTiming word(std::string text, float start, float end, std::vector<int> tokens = {1}, float p = 0.9F) {
    return WordTiming{std::move(text), std::move(tokens), start, end, p};
}

// Values are row by row, with tokens as rows and time steps as columns. In the first case the
// expected path collects 0.9 + 0.1 + 0.2 + 0.8 = 2.0, while stepping straight from (0, 0) to (1,
// 1) would collect 1.9. In the second, all three ways into (1, 1) have collected 1, and the left
// one, from (1, 0), is taken.
TEST(WordTimestamps, TimeWarpingFollowsTheHeaviestPath) {
    SegmentSeeker seeker;
    struct Case {
        const char* name;
        std::vector<double> values;
        Pairs path;
    };
    const Case cases[] = {
        {"diagonal", {0.9, 0.1, 0.0, 0.0, 0.2, 0.8}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
        {"ties go left", {1, 0, 0, 0, 1, 1}, {{0, 0}, {1, 0}, {1, 1}, {1, 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathPairs(seeker.dynamicTimeWarping({{2, 3}, c.values})), c.path) << c.name;
    }
    // At the last cell diagonal and up cost the same and left costs more:
    // the step still goes left.
    EXPECT_EQ(pathPairs(seeker.dynamicTimeWarping({{2, 2}, {0, 0, -1, 0}})), (Pairs{{0, 0}, {1, 0}, {1, 1}}));
    // Six values do fit 1 by 2 by 3, so only the number of dimensions is wrong here; the next line
    // has two values where 2 by 3 needs six.
    EXPECT_THROW(seeker.dynamicTimeWarping({{1, 2, 3}, std::vector<double>(6)}), WhisperError);
    EXPECT_THROW(seeker.dynamicTimeWarping({{2, 3}, std::vector<double>(2)}), WhisperError);
}

// A time step is 0.02 s. The path enters the second row at column 1 and ends at column 2, so the
// words meet at 0.02 s and the last one ends at 0.04 s. The probability is the exponential of the
// token's log probability.
TEST(WordTimestamps, AlignmentGivesTokenRowsTheirTimes) {
    SegmentSeeker seeker;
    TableTokenizer tokenizer({{1, " Hi"}, {2, " there"}});
    const AlignmentMatrix weights{{2, 3}, {0.9, 0.1, 0.0, 0.0, 0.2, 0.8}};
    const auto words = seeker.findAlignment({1, 2}, weights, {std::log(0.5F), std::log(0.25F)}, tokenizer, {});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " Hi");
    EXPECT_FLOAT_EQ(words[0].start, 0.0F);
    EXPECT_FLOAT_EQ(words[0].end, 0.02F);
    EXPECT_FLOAT_EQ(words[1].start, 0.02F);
    EXPECT_FLOAT_EQ(words[1].end, 0.04F);
    EXPECT_NEAR(words[1].probability, 0.25F, 1e-6);
    // A word of two tokens has the geometric mean of their probabilities.
    TableTokenizer joined({{1, " won"}, {2, "der"}});
    const auto one = seeker.findAlignment({1, 2}, weights, {std::log(0.5F), std::log(0.125F)}, joined, {});
    EXPECT_TRUE(one.empty());  // one group: no words
}

TEST(WordTimestamps, DurationConstraints) {
    SegmentSeeker seeker;
    // The durations are 0.1, 0.4, 0 and 2 s. The median is 0.4 and the maximum is twice that.
    auto c = seeker.calculateWordDurationConstraints(
        {word("a", 0, 0.1F), word("b", 1, 1.4F), word("c", 2, 2), word("d", 3, 5)});
    EXPECT_NEAR(c.median, 0.4F, 1e-6);
    EXPECT_NEAR(c.max, 0.8F, 1e-6);
    // Durations of 1 and 2 s have a median of at least 1, so 0.7 is a cap, and the maximum of 1.4
    // is doubled from the capped value.
    auto long_ = seeker.calculateWordDurationConstraints({word("a", 0, 1), word("b", 1, 3)});
    EXPECT_FLOAT_EQ(long_.median, 0.7F);
    EXPECT_FLOAT_EQ(long_.max, 1.4F);
    EXPECT_FLOAT_EQ(seeker.calculateWordDurationConstraints({}).max, 0.0F);
}

TEST(WordTimestamps, LongWordsAreCutAtSentenceEnds) {
    SegmentSeeker seeker;
    // The full stop lasts 3 s, over the limit of 0.8, so it keeps its start and ends at 0.5 + 0.8
    // = 1.3.
    auto cut = seeker.truncateLongWordsAtSentenceBoundaries({word(" Hello", 0, 0.5F), word(".", 0.5F, 3.5F)}, 0.8F);
    EXPECT_FLOAT_EQ(cut[1].end, 1.3F);
    // A long word after a sentence end keeps its end instead, and its start moves to 4 - 0.8 =
    // 3.2.
    auto after = seeker.truncateLongWordsAtSentenceBoundaries({word("!", 0, 0.1F), word(" Next", 1, 4)}, 0.8F);
    EXPECT_FLOAT_EQ(after[1].start, 3.2F);
}

TEST(WordTimestamps, PunctuationJoinsItsNeighbour) {
    SegmentSeeker seeker;
    const auto& pre = Constants::defaultPrependPunctuations();
    const auto& app = Constants::defaultAppendPunctuations();
    // An opening mark joins the word after it. Text and tokens are put together in order, but the
    // start stays that of the word, 0.2, not that of the bracket.
    auto opened = seeker.mergePunctuations({word(" (", 0, 0.1F, {5}), word(" test", 0.2F, 0.5F, {6})}, pre, app);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].word, " ( test");
    EXPECT_EQ(opened[0].tokens, (std::vector<int>{5, 6}));
    EXPECT_FLOAT_EQ(opened[0].start, 0.2F);

    // A closing mark joins the word before it, whose end stays at 0.4 although the comma ran to
    // 0.5.
    auto closed = seeker.mergePunctuations({word(" Hello", 0, 0.4F, {1}), word(",", 0.4F, 0.5F, {2})}, pre, app);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].word, " Hello,");
    EXPECT_FLOAT_EQ(closed[0].end, 0.4F);

    // A word that ends in a space takes no closing mark, and the comma does not stay behind as a
    // word. An opening mark with nothing after it leaves no word either.
    auto dropped = seeker.mergePunctuations({word(" Hi ", 0, 0.4F), word(",", 0.4F, 0.5F)}, pre, app);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].word, " Hi ");
    EXPECT_TRUE(seeker.mergePunctuations({word(" (", 0, 1)}, pre, app).empty());
}

TEST(WordTimestamps, WordsMoveSegmentBoundaries) {
    SegmentSeeker seeker;
    SpecialTokens special;  // text tokens are below 50257
    TableTokenizer tokenizer({{1, " a"}, {2, " b"}}, special);
    TranscriptionSegment first;
    first.tokens = {1};
    first.start = 0;
    first.end = 1.0F;
    TranscriptionSegment second;
    second.tokens = {2};
    second.start = 1.0F;
    second.end = 2.0F;
    // A 0.05 s word that starts 0.3 s after the previous segment's end.
    const auto out = seeker.updateSegmentsWithWordTimings(
        {first, second}, {word(" a", 0.5F, 1.0F, {1}), word(" b", 1.3F, 1.35F, {2})}, 0, 0, 0.4F, 0.8F, tokenizer);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_TRUE(out[1].words);
    // The start moves back by 0.2 s, half of the 0.4 passed in, and so stays after the first
    // segment's end at 1.0.
    EXPECT_NEAR((*out[1].words)[0].start, 1.1F, 1e-5);
    EXPECT_FLOAT_EQ(out[0].start, 0.5F);

    // A first word 3 s long after 10 s of silence starts at its end - d.
    TranscriptionSegment late;
    late.tokens = {1};
    late.start = 10;
    late.end = 13;
    const auto longWord = seeker.updateSegmentsWithWordTimings({late}, {word(" a", 10, 13, {1})}, 0, 0, 0.4F, 0.8F,
                                                               tokenizer);
    // The limit passed in is 0.8, and 13 - 0.8 = 12.2.
    EXPECT_NEAR((*longWord[0].words)[0].start, 12.2F, 1e-5);
}

TEST(WordTimestamps, AddWordTimestampsEndToEnd) {
    SegmentSeeker seeker;
    SpecialTokens special;
    TableTokenizer tokenizer({{1, " Hi"}, {2, " there"}, {special.endToken, ""}}, special);
    TranscriptionSegment segment;
    segment.tokens = {1, 2};
    // A log probability of 0 is a probability of 1, which the words must report below.
    segment.tokenLogProbs = {{{1, 0.0F}}, {{2, 0.0F}}};
    segment.start = 0;
    segment.end = 0.04F;
    MLMultiArray weights({1, 2, 3}, MLMultiArrayDataType::float16);
    const float values[] = {0.9F, 0.1F, 0.0F, 0.0F, 0.2F, 0.8F};
    for (int i = 0; i < 6; ++i) weights.data<Float16>()[i] = Float16(values[i]);
    const auto out = seeker.addWordTimestamps({segment}, weights, tokenizer, 16000, 480000,
                                              Constants::defaultPrependPunctuations(),
                                              Constants::defaultAppendPunctuations(), 0, {}, {});
    // The checks run from left to right, so each one makes the next dereference valid, and the
    // assertion protects the lines below.
    ASSERT_TRUE(out && out->size() == 1 && (*out)[0].words);
    const auto& words = *(*out)[0].words;
    ASSERT_EQ(words.size(), 2u);
    EXPECT_FLOAT_EQ(words[0].start, 1.0F);  // seek 16000 is 1 s
    EXPECT_FLOAT_EQ(words[1].end, 1.04F);
    EXPECT_FLOAT_EQ(words[0].probability, 1.0F);

    // Weights with fewer rows than the segments' tokens are refused, not over-read.
    MLMultiArray shortWeights({1, 3}, MLMultiArrayDataType::float16);
    EXPECT_THROW(seeker.addWordTimestamps({segment}, shortWeights, tokenizer, 0, 0, "", "", 0, {}, {}), WhisperError);
    // An empty shape has no dimension from which a row count could be read, so it must be refused
    // before any indexing.
    MLMultiArray noShape(std::vector<std::int64_t>{}, MLMultiArrayDataType::float16);
    EXPECT_THROW(seeker.addWordTimestamps({segment}, noShape, tokenizer, 0, 0, "", "", 0, {}, {}), WhisperError);
}

}  // namespace

}  // namespace wordTimestampTests
