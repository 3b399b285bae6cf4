#include "nimbrel/TTS/Orbenne/OrbenneContinuation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace OrbenneContinuationTests {

using namespace nimbrel;
namespace OC = nimbrel::OrbenneContinuation;
using Ids = std::vector<std::int64_t>;

// Token ids of a small alphabet: letters are 10 and up.
constexpr std::int64_t kSpace = 1, kComma = 2, kStop = 3;
const OC::TokenIdSet kPause{kComma, kStop};
const OC::TokenIdSet kBoundary{kComma, kStop, kSpace};

std::vector<std::size_t> lengths(const std::vector<Ids>& spans) {
    std::vector<std::size_t> out;
    for (const auto& s : spans) out.push_back(s.size());
    return out;
}

TEST(OrbenneContinuation, SpanLimitKeepsThePadSlotAndTheFrameBudget) {
    struct Row {
        int frames, tokens;
        double speed;
        int expected;
    };
    const Row rows[] = {
        {0, 0, 1.0, 102},         // no reference: the span cap
        {0, 200, 1.0, 55},        // 255 − 200
        {2400, 200, 1.0, 39},     // 12 frames per token: floor(468 / 12)
        {1200, 100, 2.0, 78},     // faster speech fits more tokens per span
        {1200, 100, 0.0, 102},    // no usable speed: token limits only
        {0, 300, 1.0, 1},         // never below 1
        {100000, 1, 1.0, 1},
        {100, 100, 1.0, 102},     // one frame per token: the cap wins
    };
    for (const auto& r : rows)
        EXPECT_EQ(OC::maxSpanTokens(r.frames, r.tokens, r.speed), r.expected)
            << r.frames << " frames, " << r.tokens << " tokens, speed " << r.speed;
}

TEST(OrbenneContinuation, ChunksSplitEvenlyWithoutBoundaries) {
    Ids ids(10);
    std::iota(ids.begin(), ids.end(), 10);
    const auto spans = OC::chunks(ids, 4, {});
    // Cuts at 3 and 7: the second ideal cut is 3 + round(3.5).
    EXPECT_EQ(spans, (std::vector<Ids>{{10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19}}));
    EXPECT_EQ(OC::chunks(Ids{}, 4, {}), std::vector<Ids>{});
    EXPECT_EQ(OC::chunks(Ids{10, 11}, 4, {}), (std::vector<Ids>{{10, 11}}));
    EXPECT_THROW(OC::chunks(ids, 0, {}), std::invalid_argument);
}

TEST(OrbenneContinuation, ChunksEndAfterTheBoundaryNearestTheEvenSplit) {
    // 21 ids, at most 10: three spans, ideal first cut 7 with a window of ±2.
    Ids ids(21, 20);
    ids[4] = kSpace;   // cut 5, distance 2
    ids[8] = kComma;   // cut 9, distance 2: the tie goes to the smaller cut
    ids[13] = kSpace;  // second ideal cut 5 + 8 = 13; cut 14 is nearest
    ids[2] = kStop;    // cut 3 lies outside the window
    EXPECT_EQ(lengths(OC::chunks(ids, 10, kBoundary)), (std::vector<std::size_t>{5, 9, 7}));
}

TEST(OrbenneContinuation, ChunksNeverExceedTheMaximumNorLeaveEmptySpans) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = static_cast<int>(rng() % 300);
        const int a = 1 + static_cast<int>(rng() % 40);
        Ids ids(static_cast<std::size_t>(n));
        for (auto& id : ids) id = rng() % 5 == 0 ? kSpace : 10 + static_cast<std::int64_t>(rng() % 40);
        const auto spans = OC::chunks(ids, a, kBoundary);
        Ids joined;
        for (const auto& s : spans) {
            ASSERT_FALSE(s.empty()) << n << " ids, max " << a;
            ASSERT_LE(s.size(), static_cast<std::size_t>(a)) << n << " ids, max " << a;
            joined.insert(joined.end(), s.begin(), s.end());
        }
        ASSERT_EQ(joined, ids);
        ASSERT_EQ(spans.size(), static_cast<std::size_t>((n + a - 1) / a));
    }
}

TEST(OrbenneContinuation, PausePunctuationInsideAndAtTheEndOfSpans) {
    struct Row {
        Ids span;
        int expected;
        bool endsWithPause;
    };
    const Row rows[] = {
        {{10, kComma, kSpace, 11, kStop, kSpace}, 1, true},  // the final stop is a pause between spans
        {{10, kComma, kSpace, 11, kComma, kSpace, 12}, 2, false},
        {{kComma, kSpace, kStop}, 0, true},  // only boundary ids
        {{10, kSpace, kSpace}, 0, false},
        {{kSpace}, 0, false},
        {{}, 0, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(OC::expectedPauseCount(r.span, kPause, kBoundary), r.expected) << ::testing::PrintToString(r.span);
        EXPECT_EQ(OC::endsWithPausePunctuation(r.span, kPause, kBoundary), r.endsWithPause)
            << ::testing::PrintToString(r.span);
    }
}

TEST(OrbenneContinuation, TextPausePositionsCountCharacters) {
    struct Row {
        std::string text;
        std::vector<double> expected;
    };
    const Row rows[] = {
        {"a...b", {0.2}},
        {"(a)", {0.0, 2.0 / 3.0}},
        {"a...", {0.25}},
        {"..", {}},
        {"....", {0.0}},
        // A combining accent is part of its letter's character.
        {"\u00ABe\u0301\u00BB", {0.0, 2.0 / 3.0}},
        {"say \"hi\u2026\" [x]", {4.0 / 13, 7.0 / 13, 8.0 / 13, 10.0 / 13, 12.0 / 13}},
        {"Plain, text; here.", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(OC::textPausePositions(r.text), r.expected) << r.text;
}

TEST(OrbenneContinuation, PauseAllowancesGoToTheSpanAPositionFallsIn) {
    const std::vector<int> spans{3, 4, 3};
    const std::vector<double> positions{0.0, 0.29, 0.3, 0.99, 1.5};
    EXPECT_EQ(OC::spanPauseAllowances(spans, positions), (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(OC::spanPauseAllowances(std::vector<int>{}, positions), std::vector<int>{});
    EXPECT_EQ(OC::spanPauseAllowances(std::vector<int>{0, 0}, positions), (std::vector<int>{0, 0}));
}

TEST(OrbenneContinuation, PromptLengthFitsWholeHops) {
    std::vector<float> samples(1000, 0.5f);
    OC::fitPromptLength(samples, 2);
    EXPECT_EQ(samples, std::vector<float>(512, 0.5f));
    OC::fitPromptLength(samples, 3);
    ASSERT_EQ(samples.size(), 768u);
    EXPECT_EQ(samples[511], 0.5f);
    EXPECT_EQ(samples[512], 0.0f);
    OC::fitPromptLength(samples, -1);
    EXPECT_TRUE(samples.empty());
}

// Blocks of constant level at 48 kHz: {level, milliseconds}.
std::vector<float> blocks(const std::vector<std::pair<float, int>>& parts) {
    std::vector<float> out;
    for (const auto& [level, ms] : parts) out.insert(out.end(), static_cast<std::size_t>(ms) * 48, level);
    return out;
}

TEST(OrbenneContinuation, SpeechRunsAreLongEnoughStretchesAboveTheFloor) {
    using R = OC::WindowRange;
    // 50 ms of constant signal plus a partial window: one run over the whole windows.
    auto constant = blocks({{0.3f, 50}});
    constant.insert(constant.end(), 100, 0.3f);
    EXPECT_EQ(OC::speechRuns(constant, 48000), (OC::SpeechRuns{{R{0, 5}}, 480}));

    EXPECT_EQ(OC::speechRuns(blocks({{0.0f, 200}}), 48000), (OC::SpeechRuns{{}, 480}));
    EXPECT_EQ(OC::speechRuns(std::vector<float>(100, 0.3f), 48000), (OC::SpeechRuns{{}, 480}));
    EXPECT_EQ(OC::speechRuns({}, 48000).windowSize, 1);
    EXPECT_EQ(OC::speechRuns(constant, 0).windowSize, 1);

    // −40 dB counts as speech, −48 dB does not; 40 ms bursts are too short.
    const auto mixed = blocks({{0.0f, 30}, {1.0f, 60}, {0.004f, 100}, {0.01f, 50}, {0.0f, 20}, {0.8f, 40}, {0.0f, 30}});
    EXPECT_EQ(OC::speechRuns(mixed, 48000).runs, (std::vector<R>{{3, 9}, {19, 24}}));
    // A stretch still open at the end is closed there.
    EXPECT_EQ(OC::speechRuns(blocks({{0.0f, 10}, {0.5f, 60}}), 48000).runs, (std::vector<R>{{1, 7}}));
}

TEST(OrbenneContinuation, InnerPausesNeedEightyMilliseconds) {
    const auto speech = blocks({{0.0f, 100},
                                {0.5f, 300},
                                {0.0f, 70},
                                {0.5f, 300},
                                {0.0f, 80},
                                {0.5f, 300},
                                {0.0f, 300}});
    const auto runs = OC::speechRuns(speech, 48000);
    ASSERT_EQ(runs.runs.size(), 3u);
    EXPECT_EQ(OC::innerPauseCount(runs, 48000), 1);
    EXPECT_EQ(OC::innerPauseCount(OC::speechRuns(blocks({{0.0f, 500}, {0.5f, 300}, {0.0f, 500}}), 48000), 48000), 0);
    // Hand-made runs without a window size are read in samples, not divided by zero.
    EXPECT_EQ(OC::innerPauseCount(OC::SpeechRuns{{{0, 10}, {4000, 4010}}, 0}, 48000), 1);
}

TEST(OrbenneContinuation, CrossfadeBlendsLinearlyFromOldToNew) {
    struct Row {
        std::vector<float> output, chunk;
        int crossfade;
        std::vector<float> expected;
    };
    const Row rows[] = {
        {{}, {1, 2}, 1440, {1, 2}},
        {{1, 2}, {}, 1440, {1, 2}},
        {{1}, {3, 5, 7}, 1440, {2, 5, 7}},
        {{1, 1, 1, 1}, {0, 0, 0, 9}, 3, {1, 1, 0.5f, 0, 9}},
        {{1, 1}, {0, 0, 0}, 0, {1, 1, 0, 0, 0}},
        {{4, 4}, {0, 0}, 1440, {4, 0}},
    };
    for (const auto& r : rows) {
        auto output = r.output;
        OC::appendWithCrossfade(r.chunk, output, r.crossfade);
        EXPECT_EQ(output, r.expected) << ::testing::PrintToString(r.output) << " + " << ::testing::PrintToString(r.chunk);
    }
}

}  // namespace OrbenneContinuationTests
