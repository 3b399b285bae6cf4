/*
 * Drives an analyzer that follows, step by step, which text column the speech model attends to,
 * and that edits the logits to hold back or force the stop token. The cases build attention rows
 * with row(), pass them to step() together with logits and an optional last token, then read the
 * analyzer's public state. Some set currFramePos or textPosition beforehand to reach a later stage
 * without walking there. The tail cases share completed(), which returns an analyzer that has just
 * reached the end of its text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

namespace ChatterboxAlignmentAnalyzerTests {

using nimbrel::ChatterboxAlignmentAnalyzer;
using nimbrel::ChatterboxError;

constexpr int eos = 6562;
constexpr int vocab = 8194;
constexpr int condRows = 3;

// A context row (conditioning columns first) with the given text columns set.
std::vector<float> row(int textWidth, std::vector<std::pair<int, float>> textValues, int extraColumns = 0) {
    // Text column c sits at index condRows + c: with condRows 3, column 4 is values[7].
    std::vector<float> values(static_cast<std::size_t>(condRows + textWidth + extraColumns), 0.0F);
    values[0] = 9.0F;  // conditioning columns are never read
    for (const auto& [column, value] : textValues) values[static_cast<std::size_t>(condRows + column)] = value;
    return values;
}

std::vector<float> logits() { return std::vector<float>(vocab, 1.0F); }

// Both halves matter: forcing raises the stop entry and blocks competing tokens, sampled here at
// index 0, while holding back lowers the stop entry.
bool stopForced(const std::vector<float>& l) {
    return l[eos] == ChatterboxAlignmentAnalyzer::forcedLogit && l[0] == ChatterboxAlignmentAnalyzer::blockedLogit;
}

// The rows peak at columns 4 and 9, yet at frame 0 the mask zeroes everything past column 0, so
// only 0.2 and 0.1 survive and the position stays 0.
TEST(ChatterboxAlignmentAnalyzer, FirstStepKeepsOnlyColumnZeroAndHoldsBackTheStop) {
    // The bounds are the first text column and one past the last, which makes the alignment rows
    // 10 wide.
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 10, eos);
    auto l = logits();
    std::vector<std::vector<float>> rows{row(10, {{0, 0.2F}, {4, 0.9F}}), row(10, {{0, 0.1F}, {9, 0.8F}})};
    analyzer.step(l, rows, 6561);
    ASSERT_EQ(analyzer.alignment.size(), 2U);
    EXPECT_EQ(analyzer.alignment[0], (std::vector<float>{0.2F, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(analyzer.alignment[1], (std::vector<float>{0.1F, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(analyzer.textPosition, 0);
    // The frame position counts calls, not rows: two rows in the first call still advance it by
    // one.
    EXPECT_EQ(analyzer.currFramePos, 1);
    EXPECT_EQ(l[eos], ChatterboxAlignmentAnalyzer::blockedLogit);
    EXPECT_EQ(l[eos - 1], 1.0F);
    EXPECT_EQ(analyzer.generatedTokens, (std::vector<std::int32_t>{6561}));
}

// The accepted window runs from three columns back to six ahead. From 2, column 8 (+6) is taken
// and 9 (+7) is not; from 8, column 5 (-3) is taken and 4 (-4) is not. A refused jump leaves the
// position where it was.
TEST(ChatterboxAlignmentAnalyzer, TrackingIgnoresJumpsOutsideTheWindow) {
    struct Case {
        int from;
        int to;
        int expected;
    };
    for (const auto& c : {Case{2, 8, 8}, Case{2, 9, 2}, Case{8, 5, 5}, Case{8, 4, 8}, Case{3, 3, 3}}) {
        ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 20, eos);
        analyzer.currFramePos = 19;  // the mask hides nothing
        analyzer.textPosition = c.from;
        auto l = logits();
        std::vector<std::vector<float>> rows{row(20, {{c.to, 1.0F}})};
        analyzer.step(l, rows, std::nullopt);
        EXPECT_EQ(analyzer.textPosition, c.expected) << c.from << " -> " << c.to;
    }
}

// Column 5 would be within reach of position 0, so the mask alone keeps it from winning: it is
// zeroed before the peak is sought, and column 2 wins with 0.3.
TEST(ChatterboxAlignmentAnalyzer, MaskHidesColumnsAheadOfTheFramesSpoken) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 12, eos);
    analyzer.currFramePos = 3;
    auto l = logits();
    std::vector<std::vector<float>> rows{row(12, {{2, 0.3F}, {5, 0.9F}})};
    analyzer.step(l, rows, std::nullopt);
    EXPECT_EQ(analyzer.textPosition, 2);
    EXPECT_EQ(analyzer.alignment.back()[5], 0.0F);
}

// Completion comes three columns before the end, 5 - 3 = 2 here, just as column 7 completes a text
// of width 10.
TEST(ChatterboxAlignmentAnalyzer, NarrowTextNeverHoldsBackTheStopAndCompletesAtTwo) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 5, eos);
    auto l = logits();
    std::vector<std::vector<float>> first{row(5, {{0, 1.0F}}), row(5, {{0, 1.0F}})};
    analyzer.step(l, first, 6561);
    // At width 10 the same position 0 blocks the stop; at width 5 its logit keeps the initial 1.0.
    EXPECT_EQ(l[eos], 1.0F);
    EXPECT_FALSE(analyzer.complete);
    analyzer.step(l, std::vector<std::vector<float>>{row(5, {{1, 1.0F}})}, 10);
    EXPECT_FALSE(analyzer.complete);
    analyzer.step(l, std::vector<std::vector<float>>{row(5, {{2, 1.0F}})}, 11);
    EXPECT_TRUE(analyzer.complete);
    // Heavy attention on early columns never counts as repetition at this width.
    for (int i = 0; i < 8; ++i) {
        l = logits();
        // Tokens 20 to 27 all differ, so the equal-token rule cannot interfere with what is
        // checked here.
        analyzer.step(l, std::vector<std::vector<float>>{row(5, {{0, 0.9F}, {1, 1.0F}})}, 20 + i);
        EXPECT_FALSE(stopForced(l)) << i;
    }
}

TEST(ChatterboxAlignmentAnalyzer, TwoEqualTokensForceTheStopOnTheNextStep) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 10, eos);
    auto l = logits();
    analyzer.step(l, std::vector<std::vector<float>>{row(10, {{0, 1.0F}}), row(10, {{0, 1.0F}})}, 6561);
    // The assignment refills l and hands that same vector to step(), so the check below sees only
    // the edits of this step.
    analyzer.step(l = logits(), std::vector<std::vector<float>>{row(10, {{1, 1.0F}})}, 42);
    EXPECT_FALSE(stopForced(l));
    analyzer.step(l = logits(), std::vector<std::vector<float>>{row(10, {{2, 1.0F}})}, 42);
    EXPECT_EQ(analyzer.generatedTokens, (std::vector<std::int32_t>{6561, 42, 42}));
    EXPECT_TRUE(stopForced(l));
}

// Eleven tokens, 0 to 10, go in one per step; 0, 1 and 2 drop off the front.
TEST(ChatterboxAlignmentAnalyzer, TokenMemoryKeepsTheLastEight) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 10, eos);
    auto l = logits();
    for (int i = 0; i < 11; ++i) analyzer.step(l, std::vector<std::vector<float>>{row(10, {{0, 1.0F}})}, i);
    EXPECT_EQ(analyzer.generatedTokens, (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 9, 10}));
}

// Walks a width-10 text to completion with the mask out of the way.
ChatterboxAlignmentAnalyzer completed(int width) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + width, eos);
    analyzer.currFramePos = width;
    // One column short of completion: at width 10 the position starts at 6, and the peak at column
    // 7 completes the text.
    analyzer.textPosition = width - 4;
    auto l = logits();
    analyzer.step(l, std::vector<std::vector<float>>{row(width, {{width - 3, 1.0F}})}, 1);
    EXPECT_TRUE(analyzer.complete);
    // The stored value is the number of alignment rows at completion, so the tail begins at row
    // index 1.
    EXPECT_EQ(analyzer.completedAt, std::optional<std::size_t>(1));
    EXPECT_FALSE(stopForced(l));
    return analyzer;
}

// Column 9 gathers 2.0, 4.0 and then 6.0 over the three tail rows, and only the last total forces
// the stop. The tokens differ, which keeps the equal-token rule out of it.
TEST(ChatterboxAlignmentAnalyzer, LongTailOnTheLastColumnsForcesTheStop) {
    auto analyzer = completed(10);
    std::vector<float> l;
    for (int i = 0; i < 3; ++i) {
        analyzer.step(l = logits(), std::vector<std::vector<float>>{row(10, {{9, 2.0F}})}, 100 + i);
        EXPECT_EQ(stopForced(l), i == 2) << i;
    }
    // A sum just short of the threshold stays quiet.
    auto quiet = completed(10);
    // Four rows of 1.2 add up to 4.8.
    for (int i = 0; i < 4; ++i) quiet.step(l = logits(), std::vector<std::vector<float>>{row(10, {{8, 1.2F}})}, 100 + i);
    EXPECT_FALSE(stopForced(l));
}

// The peak at column 6 stays within the tracking window of position 7, while the weight on column
// 4 builds up: 4.5 after five rows, 5.4 after six.
TEST(ChatterboxAlignmentAnalyzer, AttentionBackInTheTextForcesTheStopOnTheSixthRow) {
    auto analyzer = completed(10);
    std::vector<float> l;
    for (int i = 0; i < 6; ++i) {
        analyzer.step(l = logits(), std::vector<std::vector<float>>{row(10, {{4, 0.9F}, {6, 1.0F}})}, 100 + i);
        EXPECT_EQ(stopForced(l), i == 5) << i;
    }
}

TEST(ChatterboxAlignmentAnalyzer, ShortRowsArePaddedAndUnreadableCallsRefused) {
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + 10, eos);
    analyzer.currFramePos = 10;
    auto l = logits();
    // Three conditioning values, then text columns 0 and 1; the other eight columns are filled
    // with zeros.
    std::vector<float> shortRow{0, 0, 0, 0.1F, 0.7F};
    analyzer.step(l, std::vector<std::vector<float>>{shortRow}, std::nullopt);
    EXPECT_EQ(analyzer.alignment.back(), (std::vector<float>{0.1F, 0.7F, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(analyzer.textPosition, 1);

    ChatterboxAlignmentAnalyzer fresh(condRows, condRows + 10, eos);
    const auto untouched = logits();
    // One call has no rows; the other has a readable row followed by one of two values, shorter
    // than the three conditioning columns. The second case requires checking every row before the
    // good one is stored. Both run on the same analyzer, which works because a refused call
    // changes nothing.
    std::vector<std::vector<std::vector<float>>> bad{{}, {row(10, {}), std::vector<float>{0, 0}}};
    for (const auto& rows : bad) {
        l = untouched;
        EXPECT_THROW(fresh.step(l, rows, 5), ChatterboxError);
        EXPECT_EQ(l, untouched);
        EXPECT_TRUE(fresh.alignment.empty());
        EXPECT_TRUE(fresh.generatedTokens.empty());
        EXPECT_EQ(fresh.currFramePos, 0);
    }
    // With 100 entries, index 6562 for the stop token does not exist.
    std::vector<float> tooFew(100, 0.0F);
    try {
        fresh.step(tooFew, std::vector<std::vector<float>>{row(10, {})}, 5);
        FAIL() << "accepted logits without the stop token";
    } catch (const ChatterboxError& e) {
        EXPECT_TRUE(std::holds_alternative<ChatterboxError::ProcessingFailed>(e.kind()));
    }
    // A text range that ends before it starts is refused at construction.
    EXPECT_THROW(ChatterboxAlignmentAnalyzer(10, 5, eos), ChatterboxError);
}

}  // namespace ChatterboxAlignmentAnalyzerTests
