#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "nimbrel/tests/support/CtcAlignmentBruteForce.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace CtcDPAlgorithmTests {

using nimbrel::CtcDPAlgorithm;
using nimbrel::CtcLogProbs;
using Hit = CtcDPAlgorithm::Hit;
using Tokens = std::vector<std::int64_t>;

constexpr float floorScore = std::numeric_limits<float>::lowest();

struct ReferenceStats {
    int fallbacks = 0;          // no local maximum passed, the best row did
    int merges = 0;             // hits folded into an earlier one
    int laterStartsTaken = 0;   // a merge that took the later hit's score and start
};

// The multiple-occurrence rules over a reference column of scores: local
// maxima (last of a flat run), else the earliest best, then merging.
std::vector<Hit> referenceHits(const std::vector<nimbrel::testing::BruteForcePlacement>& column, std::size_t k,
                               float divisor, float minScore, bool merge, ReferenceStats& stats) {
    const std::size_t t = column.size() - 1;
    if (t < k) return {};
    const auto score = [&](std::size_t r) { return column[r].score / divisor; };
    std::vector<Hit> hits;
    for (std::size_t r = k; r <= t; ++r) {
        const float prev = r > k ? score(r - 1) : floorScore;
        const float next = r < t ? score(r + 1) : floorScore;
        if (prev <= score(r) && next < score(r) && score(r) >= minScore)
            hits.push_back({score(r), column[r].start, column[r].end});
    }
    if (hits.empty()) {
        std::size_t best = 0;
        float bestScore = floorScore;
        for (std::size_t r = k; r <= t; ++r)
            if (score(r) > bestScore) {
                bestScore = score(r);
                best = r;
            }
        if (minScore <= bestScore) {
            hits.push_back({bestScore, column[best].start, column[best].end});
            ++stats.fallbacks;
        }
    }
    if (!merge) return hits;
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.startFrame < b.startFrame; });
    std::vector<Hit> merged;
    for (const Hit& hit : hits) {
        if (merged.empty() || merged.back().endFrame < hit.startFrame) {
            merged.push_back(hit);
            continue;
        }
        ++stats.merges;
        Hit& kept = merged.back();
        if (hit.score > kept.score) {
            stats.laterStartsTaken += hit.startFrame != kept.startFrame;
            kept.score = hit.score;
            kept.startFrame = hit.startFrame;
        }
        kept.endFrame = std::max(kept.endFrame, hit.endFrame);
    }
    return merged;
}

TEST(CtcDPAlgorithm, WorkedExample) {
    const CtcLogProbs logProbs = {{-0.1f, -5.0f, -3.0f}, {-5.0f, -5.0f, -0.05f}, {-4.0f, -6.0f, -0.2f}};
    const Tokens keyword = {0};
    const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, keyword, 2);
    ASSERT_EQ(tables.dp.size(), 4u);
    for (std::size_t r = 0; r < 4; ++r) {
        ASSERT_EQ(tables.dp[r].size(), 2u);
        EXPECT_EQ(tables.dp[r][0], 0.0f);
        EXPECT_EQ(tables.backtrack[r][0], 0);
        EXPECT_EQ(tables.lastMatch[r][0], 0);
    }
    EXPECT_EQ(tables.dp[0][1], floorScore);
    EXPECT_FLOAT_EQ(tables.dp[1][1], -0.1f);
    EXPECT_FLOAT_EQ(tables.dp[2][1], -0.15f);  // the trailing blank after the first match
    EXPECT_FLOAT_EQ(tables.dp[3][1], -0.35f);
    for (std::size_t r = 1; r < 4; ++r) {
        EXPECT_EQ(tables.backtrack[r][1], 0) << r;
        EXPECT_EQ(tables.lastMatch[r][1], 1) << r;
    }

    const auto column = CtcDPAlgorithm::fillFinalColumn(logProbs, keyword, 2);
    for (std::size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(column.dp[r], tables.dp[r][1]);
        EXPECT_EQ(column.backtrack[r], tables.backtrack[r][1]);
        EXPECT_EQ(column.lastMatch[r], tables.lastMatch[r][1]);
    }

    for (bool merge : {false, true})
        EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, keyword, -15.0f, merge, 2),
                  (std::vector<Hit>{{-0.1f, 0, 1}}));
    // Nothing reaches the minimum: no hit, not even the fallback.
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, keyword, -0.05f, true, 2).empty());
}

TEST(CtcDPAlgorithm, AgreesWithExhaustiveSearchOnSmallMatrices) {
    // Few distinct values, all exact in binary, so that equal sums are common
    // and a wrong tie rule, start or end frame shows.
    const float values[] = {0.0f, -0.25f, -0.5f, -1.0f, -1.0f, -2.0f, -3.0f};
    std::mt19937 random(20240611);
    ReferenceStats stats;

    for (int round = 0; round < 1500; ++round) {
        const auto frames = std::uniform_int_distribution<std::size_t>(1, 7)(random);
        const auto width = std::uniform_int_distribution<std::int64_t>(2, 4)(random);
        const auto symbols = std::uniform_int_distribution<int>(1, 3)(random);
        const auto blankId = std::uniform_int_distribution<std::int64_t>(0, width)(random);  // width: beyond the row
        Tokens keyword;
        for (int i = 0; i < symbols; ++i) {
            const auto pick = std::uniform_int_distribution<std::int64_t>(-1, width - 1)(random);
            // Repeats are made often, so the blank a repeat needs is exercised.
            keyword.push_back(i > 0 && random() % 3 == 0 ? keyword.back() : pick);
        }
        CtcLogProbs logProbs(frames, std::vector<float>(static_cast<std::size_t>(width)));
        for (auto& row : logProbs)
            for (float& value : row) value = values[random() % std::size(values)];
        SCOPED_TRACE(nimbrel::testing::describeCase(logProbs, keyword, blankId));

        const nimbrel::testing::CtcAlignmentBruteForce reference(logProbs, keyword, blankId);
        const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, keyword, blankId);
        const auto column = CtcDPAlgorithm::fillFinalColumn(logProbs, keyword, blankId);
        const std::size_t k = keyword.size();
        ASSERT_EQ(tables.dp.size(), frames + 1);
        std::vector<nimbrel::testing::BruteForcePlacement> lastColumn;
        for (std::size_t r = 0; r <= frames; ++r) {
            for (std::size_t i = 1; i <= k; ++i) {
                auto expected = reference.at(r, i);
                if (!expected.found) expected = {floorScore, 0, 0, false};  // no path: impossible, frames 0
                ASSERT_EQ(tables.dp[r][i], expected.score) << "row " << r << " column " << i;
                ASSERT_EQ(tables.backtrack[r][i], expected.start) << "row " << r << " column " << i;
                ASSERT_EQ(tables.lastMatch[r][i], expected.end) << "row " << r << " column " << i;
                if (i == k) lastColumn.push_back(expected);
            }
            ASSERT_EQ(column.dp[r], tables.dp[r][k]);
            ASSERT_EQ(column.backtrack[r], tables.backtrack[r][k]);
            ASSERT_EQ(column.lastMatch[r], tables.lastMatch[r][k]);
        }

        const auto counted = std::count_if(keyword.begin(), keyword.end(), [](std::int64_t id) { return id != -1; });
        ASSERT_EQ(CtcDPAlgorithm::nonWildcardCount(keyword), counted);
        const float divisor = counted == 0 ? 1.0f : static_cast<float>(counted);
        std::set<float> minScores = {floorScore, -1.0e30f};
        for (std::size_t r = k; r <= frames; ++r) {
            minScores.insert(lastColumn[r].score / divisor);  // a hit exactly at the minimum counts
            minScores.insert(lastColumn[r].score / divisor + 0.25f);
        }
        for (float minScore : minScores)
            for (bool merge : {false, true})
                ASSERT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, keyword, minScore, merge, blankId),
                          referenceHits(lastColumn, k, divisor, minScore, merge, stats))
                    << "min score " << minScore << (merge ? ", merging" : "");
    }
    // The random cases reach the fallback and every merging rule, not only the alignment.
    EXPECT_GT(stats.fallbacks, 0);
    EXPECT_GT(stats.merges, 0);
    EXPECT_GT(stats.laterStartsTaken, 0);
}

TEST(CtcDPAlgorithm, DegenerateInputsGiveNoHits) {
    const CtcLogProbs twoFrames = {{-0.1f, -1.0f}, {-0.1f, -1.0f}};
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(twoFrames, Tokens{}, floorScore, true, 1).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{}, Tokens{0}, floorScore, true, 1).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(twoFrames, Tokens{0, -1, 0}, floorScore, true, 1).empty());

    const auto empty = CtcDPAlgorithm::fillDPTable(twoFrames, Tokens{}, 1);
    ASSERT_EQ(empty.dp.size(), 3u);
    for (const auto& row : empty.dp) EXPECT_EQ(row, std::vector<float>{0.0f});
    for (const auto& row : empty.lastMatch) EXPECT_EQ(row, std::vector<std::int64_t>{0});
}

TEST(CtcDPAlgorithm, RepeatedTokenNeedsABlankBetween) {
    // Classes 0..5, blank 6. Frames say "5 5" without a blank.
    const std::vector<float> five = {-9, -9, -9, -9, -9, -0.5f, -4};
    const std::vector<float> blank = {-9, -9, -9, -9, -9, -6, -0.5f};
    const std::vector<float> seven = {-9, -9, -9, -9, -9, -9, -9, -0.5f};
    const Tokens repeated = {5, 5};

    const auto noBlank = CtcDPAlgorithm::fillDPTable(CtcLogProbs{five, five}, repeated, 6);
    EXPECT_EQ(noBlank.dp[2][2], floorScore);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{five, five}, repeated, -1.0e30f, true, 6).empty());

    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{five, blank, five}, repeated, -15.0f, true, 6),
              (std::vector<Hit>{{-0.75f, 0, 3}}));
    // Two different tokens follow each other directly.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{five, seven}, Tokens{5, 7}, -15.0f, true, 6),
              (std::vector<Hit>{{-0.5f, 0, 2}}));
}

TEST(CtcDPAlgorithm, WildcardMatchesAnyFramesAtNoCost) {
    // Classes 0..7, blank 8: 5, then two frames of other speech, then 7.
    const std::vector<float> five = {-9, -9, -9, -9, -9, -0.5f, -9, -9, -6};
    const std::vector<float> other = {-0.25f, -9, -9, -9, -9, -9, -9, -9, -6};
    const std::vector<float> seven = {-9, -9, -9, -9, -9, -9, -9, -1.5f, -6};
    const Tokens keyword = {5, -1, 7};
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(keyword), 2);

    // (-0.5 + -1.5) / 2: the wildcard's frames cost nothing and do not count.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{five, other, other, seven}, keyword, -15.0f, true, 8),
              (std::vector<Hit>{{-1.0f, 0, 4}}));
    // The wildcard takes at least one frame.
    const auto direct = CtcDPAlgorithm::fillDPTable(CtcLogProbs{five, seven, other}, keyword, 8);
    EXPECT_EQ(direct.dp[2][3], floorScore);
    // A keyword of wildcards alone is divided by one.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(CtcLogProbs{five, five}, Tokens{-1}, -15.0f, true, 8),
              (std::vector<Hit>{{0.0f, 0, 2}}));
}

TEST(CtcDPAlgorithm, IdsBeyondTheRow) {
    const CtcLogProbs logProbs = {{-1.0f, -3.0f}, {-2.0f, -2.0f}, {-0.5f, -0.5f}};
    // A token no row has can never be emitted.
    for (float minScore : {-1.0e30f, -1.6e38f})
        EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, Tokens{0, 7}, minScore, true, 1).empty()) << minScore;
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, Tokens{-3}, -1.0e30f, true, 1).empty());
    // Only a minimum at the floor itself lets the fallback through, and then
    // with the row it started from, as no row beats the floor.
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, Tokens{7}, floorScore, true, 1),
              (std::vector<Hit>{{floorScore, 0, 0}}));

    // A blank beyond the row costs nothing: the trailing blank keeps -1 after frame 0.
    const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, Tokens{0}, 10);
    EXPECT_EQ(tables.dp[2][1], -1.0f);
    EXPECT_EQ(tables.backtrack[2][1], 0);
    EXPECT_EQ(tables.lastMatch[2][1], 1);
    EXPECT_EQ(tables.dp[3][1], -0.5f);  // a fresh start on frame 2
    EXPECT_EQ(tables.backtrack[3][1], 2);
    // A negative blank id is outside the row too.
    EXPECT_EQ(CtcDPAlgorithm::fillDPTable(logProbs, Tokens{0}, -1).dp[2][1], -1.0f);
}

TEST(CtcDPAlgorithm, LastRowOfAFlatMaximumIsTheHit) {
    // Token 0 with blank 1 gives the scores 1, 3, 3, 2 over rows 1 to 4.
    const CtcLogProbs logProbs = {{1, -1}, {2, -1}, {0, -1}, {-1, -1}};
    const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, Tokens{0}, 1);
    std::vector<float> scores;
    for (std::size_t r = 1; r <= 4; ++r) scores.push_back(tables.dp[r][1]);
    ASSERT_EQ(scores, (std::vector<float>{1, 3, 3, 2}));
    EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, Tokens{0}, -15.0f, false, 1), (std::vector<Hit>{{3.0f, 0, 3}}));
}

TEST(CtcDPAlgorithm, MergingOverlappingHits) {
    const struct {
        const char* name;
        Tokens keyword;
        std::int64_t blankId;
        CtcLogProbs logProbs;
        std::vector<Hit> unmerged;  // in row order
        std::vector<Hit> merged;    // in start order
    } cases[] = {
        {"apart", {0}, 1, {{-0.5f, -2}, {-1, -4}, {-1, -1}, {-2, -4}},
         {{-0.5f, 0, 1}, {-1, 2, 3}}, {{-0.5f, 0, 1}, {-1, 2, 3}}},
        {"touching", {0, 1}, 2, {{-0.5f, 0, 0}, {-3, 0, -0.5f}, {-0.5f, -2, -1}, {-3, -1, -1}, {0, -1, -4}},
         {{-0.25f, 0, 2}, {-0.75f, 2, 4}}, {{-0.25f, 0, 4}}},
        {"the earlier is better: its start, the later end", {0}, 1, {{-3, -1}, {0, -0.5f}, {-0.5f, -2}, {-3, 0}, {-4, -1}},
         {{0, 1, 2}, {-0.5f, 1, 3}}, {{0, 1, 3}}},
        {"the later is better: its score and start", {0, 0}, 1, {{-0.5f, -4}, {-4, -2}, {-1, -2}, {-3, -1}, {-0.5f, -4}},
         {{-1.75f, 0, 3}, {-1.25f, 2, 5}}, {{-1.25f, 2, 5}}},
        {"the later ends sooner: the end stays", {0}, 1, {{-4, -0.5f}, {0, -3}, {0, 0}, {-4, -1}, {-4, 0}},
         {{0, 1, 3}, {-1, 1, 2}}, {{0, 1, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keyword, -1.0e30f, false, c.blankId), c.unmerged);
        EXPECT_EQ(CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keyword, -1.0e30f, true, c.blankId), c.merged);
    }
}

}  // namespace CtcDPAlgorithmTests
