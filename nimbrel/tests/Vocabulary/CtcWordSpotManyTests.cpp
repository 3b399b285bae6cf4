/*
 * Checks that one batched keyword search over CTC log-probabilities returns, for each keyword,
 * exactly the hits that a search for that keyword alone gives. Seeded generators build random
 * matrices and keywords, and one helper runs each case through both searches, with and without
 * merging, for a given block size. Hand-made matrices then cover hits out of start order, a path
 * at the unreachable mark, and empty input. The single search is the reference in most tests, so a
 * change made to both alike shows only where the expected hits are written out.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace CtcWordSpotManyTests {

using nimbrel::CtcDPAlgorithm;
using nimbrel::CtcLogProbs;
using Hit = CtcDPAlgorithm::Hit;
using Tokens = std::vector<std::int64_t>;

// The lowest finite float, not minus infinity: as a minimum score it turns away no finite score.
constexpr float floorScore = std::numeric_limits<float>::lowest();

// Scores compared by their bits: the batch must give the very same floats, NaN included.
std::string describe(const std::vector<Hit>& hits) {
    std::ostringstream out;
    // The bits are printed beside the decimal text because two different floats can print alike.
    // The switch back to std::dec keeps the frame numbers decimal.
    for (const Hit& hit : hits)
        out << "(" << hit.score << " 0x" << std::hex << std::bit_cast<std::uint32_t>(hit.score) << std::dec << ", "
            << hit.startFrame << ", " << hit.endFrame << ") ";
    return out.str();
}

::testing::AssertionResult sameHits(const std::vector<Hit>& expected, const std::vector<Hit>& actual) {
    // Sizes come first: if they differ, the loop below never runs, so no index passes the end of
    // the shorter list.
    bool same = expected.size() == actual.size();
    // Comparing bits makes 0.0 and -0.0 differ and lets a NaN match a NaN of the same bits; a
    // plain == would do the opposite in both cases.
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = std::bit_cast<std::uint32_t>(expected[i].score) == std::bit_cast<std::uint32_t>(actual[i].score) &&
               expected[i].startFrame == actual[i].startFrame && expected[i].endFrame == actual[i].endFrame;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << describe(expected) << "\n  actual " << describe(actual);
}

// One input for both searches. Entry i of minScores belongs to entry i of keywords, so the two
// lists must grow together.
struct RandomCase {
    CtcLogProbs logProbs;
    std::int64_t blankId = 0;
    std::vector<Tokens> keywords;
    std::vector<float> minScores;
};

// Matrices of a few classes, sometimes ragged, with values that tie often or
// that are impossible; keywords with wildcards, repeats, ids no row has, and
// more tokens than frames.
RandomCase randomCase(std::mt19937& random, std::size_t maxFrames) {
    // Both ends are included, and the result has the type of hi. Every pick draws from the one
    // shared generator, so adding, removing or moving a draw changes all that follows for the same
    // seed.
    const auto pick = [&](auto lo, auto hi) { return std::uniform_int_distribution<decltype(hi)>(lo, hi)(random); };
    RandomCase c;
    const auto frames = pick(std::size_t{0}, maxFrames);
    const auto width = pick(std::int64_t{2}, std::int64_t{9});
    const bool ragged = pick(0, 2) == 0;
    const bool ties = pick(0, 1) == 0;
    const float special[] = {-std::numeric_limits<float>::infinity(), floorScore, CtcDPAlgorithm::unreachableScore,
                             std::nanf("")};
    const float exact[] = {0.0f, -0.25f, -0.5f, -1.0f, -2.0f, -3.0f};
    std::uniform_real_distribution<float> noise(-20.0f, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) {
        // A ragged row may have any length from 0 to width, so some rows have no column at all and
        // others lack the later ids.
        std::vector<float> row(static_cast<std::size_t>(ragged ? pick(std::int64_t{0}, width) : width));
        for (float& value : row) {
            const int kind = pick(0, 199);
            // About one value in a hundred (kinds 0 and 1 of 200) is special. The rest come either
            // from six fixed values, which makes equal path scores frequent, or from continuous
            // noise.
            value = kind < 2 ? special[pick(0, 3)] : ties ? exact[pick(0, 5)] : noise(random);
        }
        c.logProbs.push_back(std::move(row));
    }
    // Real classes are 0 to width - 1, so -1 also names no column.
    c.blankId = pick(std::int64_t{-1}, width);  // width: beyond every row
    const auto keywords = pick(1, 12);
    for (int n = 0; n < keywords; ++n) {
        Tokens keyword;
        const auto length = pick(0, 9);
        for (int i = 0; i < length; ++i) {
            const int kind = pick(0, 9);
            // Of ten kinds, 0 and 1 repeat the token before, 2 and 3 give -1, 4 gives an id
            // outside the matrix, and 5 to 9 give a real class. A first token has nothing to
            // repeat, so its kinds 0 and 1 fall through to -1.
            if (i > 0 && kind < 2)
                keyword.push_back(keyword.back());
            else if (kind < 4)
                keyword.push_back(-1);
            else if (kind == 4)
                keyword.push_back(pick(0, 1) ? -3 : width + 2);
            else
                keyword.push_back(pick(std::int64_t{0}, width - 1));
        }
        c.keywords.push_back(std::move(keyword));
        // The range runs from a floor that holds back no finite score to 0.5, which is above the
        // ties and the noise, since neither goes over 0.
        const float minScores[] = {floorScore, -1.0e30f, -15.0f, -4.0f, -1.0f, 0.5f};
        c.minScores.push_back(minScores[pick(0, 5)]);
    }
    return c;
}

// The function returns void because the ASSERT macros leave it with a plain return. They end only
// this helper: the calling test goes on with its next block size or round.
void expectSameAsOneByOne(const RandomCase& c, std::size_t framesPerBlock) {
    std::vector<CtcDPAlgorithm::Search> searches;
    for (std::size_t i = 0; i < c.keywords.size(); ++i) searches.push_back({c.keywords[i], c.minScores[i]});
    for (bool merge : {false, true}) {
        const auto all = CtcDPAlgorithm::ctcWordSpotMany(c.logProbs, searches, merge, c.blankId, framesPerBlock);
        // Checked before indexing: the batch owes one result list per search, in the order of the
        // searches.
        ASSERT_EQ(all.size(), searches.size());
        for (std::size_t i = 0; i < searches.size(); ++i) {
            const auto alone =
                CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keywords[i], c.minScores[i], merge, c.blankId);
            ASSERT_TRUE(sameHits(alone, all[i])) << "keyword " << i << ", min score " << c.minScores[i]
                                                 << (merge ? ", merging" : "") << ", " << framesPerBlock
                                                 << " frames per block";
        }
    }
}

TEST(CtcWordSpotMany, EqualsOneSearchPerKeyword) {
    // The fixed seed repeats the same cases on each run with the same standard library; the
    // distributions, unlike the engine, may differ between libraries.
    std::mt19937 random(36036);
    std::size_t hits = 0;
    for (int round = 0; round < 400; ++round) {
        const RandomCase c = randomCase(random, 40);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << c.logProbs.size() << " frames, blank "
                                          << c.blankId);
        // Blocks of one frame, of a few, and the size chosen for the cache.
        for (std::size_t framesPerBlock : {1, 3, 7, 0}) expectSameAsOneByOne(c, framesPerBlock);
        // Counted without merging, so that each hit adds to the total by itself.
        for (std::size_t i = 0; i < c.keywords.size(); ++i)
            hits += CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keywords[i], c.minScores[i], false, c.blankId).size();
    }
    EXPECT_GT(hits, 1000u);  // the cases find things, not only nothing
}

TEST(CtcWordSpotMany, LongMatricesCrossManyBlocks) {
    std::mt19937 random(1025);
    for (int round = 0; round < 6; ++round) {
        const RandomCase c = randomCase(random, 1500);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << c.logProbs.size() << " frames");
        // The frame count is drawn from 0 to 1500, and block size 0 leaves the size to the search
        // itself.
        expectSameAsOneByOne(c, 0);
    }
}

TEST(CtcWordSpotMany, HitsOutOfStartOrderMergeAsIfSorted) {
    // Rare in practice: a later row's best path starts before an earlier
    // hit's, so the hit lands before a span already kept, or joins two.
    const struct {
        const char* name;
        Tokens keyword;
        std::int64_t blankId;
        CtcLogProbs logProbs;
    } cases[] = {
        {"before the last span", {0}, 1,
         {{-1, -0.75f}, {-0.25f, -1}, {-3, 0}, {0, -1}, {-1, 0}, {-0.75f, 0}, {0, 0}, {-0.5f, -0.5f}, {-1, 0}, {-1, -0.5f}, {0, -1}}},
        {"between two spans", {1}, 0,
         {{-2, -1, 0}, {-1, -0.5f, -0.25f}, {-2, -1, 0}, {0, -0.25f, -0.75f}, {0, -1, -0.75f}, {0, -0.25f, 0},
          {-0.5f, -3, -0.5f}, {0, -2, -0.25f}, {-0.75f, -1, 0}}},
        {"joining two spans", {0, 1}, 3,
         {{0, -0.25f, 0, -0.75f}, {-1, 0, -0.75f, -1}, {0, -0.5f, -2, -0.25f}, {-1, -0.25f, -3, -0.5f}, {0, -0.5f, -0.75f, 0},
          {0, -1, 0, 0}, {-1, -1, -2, 0}, {-3, -0.25f, -0.75f, 0}, {-0.5f, -0.75f, -0.5f, -0.25f}, {-3, -1, 0, 0},
          {-1, -3, -0.5f, -0.5f}}},
        {"joining two spans, later best", {1, 0}, 1, {{0, -0.75f}, {0, -3}, {-1, -1}, {0, 0}, {-1, 0}, {-2, -0.5f}, {-2, 0}}},
        {"joining two spans, the second the best", {3, 2}, 3,
         {{-3, -3, -0.5f, -1}, {-2, -3, -2, -0.75f}, {-0.25f, -0.5f, -0.75f, -0.75f}, {-2, 0, -2, -0.25f}, {-1, -2, -0.75f, -0.25f},
          {-3, 0, -0.75f, 0}, {0, -3, -3, -0.25f}, {-3, -0.25f, -2, -0.5f}, {-0.5f, 0, -2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cells go no lower than -3 and no case has more than eleven frames, so even a sum
        // over all of them, -33, stays above the minimum of -100 and nothing is filtered out.
        const auto rowOrder = CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keyword, -100.0f, false, c.blankId);
        // Guards the table itself: if a case gave its hits in start order, the comparisons below
        // would pass without testing what the case is for.
        ASSERT_FALSE(std::is_sorted(rowOrder.begin(), rowOrder.end(),
                                    [](const Hit& a, const Hit& b) { return a.startFrame < b.startFrame; }));
        const std::vector<CtcDPAlgorithm::Search> searches = {{c.keyword, -100.0f}};
        // Blocks of one frame put a boundary between every two frames, so merging has to carry its
        // spans across blocks.
        for (std::size_t framesPerBlock : {1, 0}) {
            EXPECT_TRUE(sameHits(CtcDPAlgorithm::ctcWordSpotMultiple(c.logProbs, c.keyword, -100.0f, true, c.blankId),
                                 CtcDPAlgorithm::ctcWordSpotMany(c.logProbs, searches, true, c.blankId, framesPerBlock)[0]));
            // Without merging, the batch must keep the same unsorted order as the single search.
            EXPECT_TRUE(sameHits(rowOrder, CtcDPAlgorithm::ctcWordSpotMany(c.logProbs, searches, false, c.blankId, framesPerBlock)[0]));
        }
    }
}

TEST(CtcWordSpotMany, APathAtTheUnreachableMarkGoesNoFurther) {
    // Token 0 scores exactly the mark on frame 0, so the path through it
    // stops there: token 1 on frame 1 is not reached, and only the floor's
    // fallback remains.
    constexpr float mark = CtcDPAlgorithm::unreachableScore;
    const CtcLogProbs logProbs = {{mark, -1, -1}, {-1, -0.5f, -1}};
    const Tokens keyword = {0, 1};
    const std::vector<CtcDPAlgorithm::Search> searches = {{keyword, floorScore}};
    // Halving a float of this size changes only its exponent, so the expected score is exact and
    // can be compared by bits.
    const std::vector<Hit> expected = {{floorScore / 2, 0, 0}};
    EXPECT_TRUE(sameHits(expected, CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, keyword, floorScore, true, 2)));
    EXPECT_TRUE(sameHits(expected, CtcDPAlgorithm::ctcWordSpotMany(logProbs, searches, true, 2)[0]));
}

TEST(CtcWordSpotMany, NothingToSearch) {
    const CtcLogProbs twoFrames = {{-0.1f, -1.0f}, {-0.1f, -1.0f}};
    const std::vector<CtcDPAlgorithm::Search> none;
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMany(twoFrames, none, true, 1).empty());

    // Each search keeps its place, with nothing where nothing can be found.
    const Tokens empty, tooLong = {0, 0, 0}, fits = {0};
    // The second keyword has three tokens for two frames, so only the third search can find
    // anything.
    const std::vector<CtcDPAlgorithm::Search> searches = {{empty, -15.0f}, {tooLong, -15.0f}, {fits, -15.0f}};
    const auto results = CtcDPAlgorithm::ctcWordSpotMany(twoFrames, searches, true, 1);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].empty());
    EXPECT_TRUE(results[1].empty());
    // Token 0 scores -0.1 on both frames, yet a single hit is expected, with start 1 and end 2.
    EXPECT_EQ(results[2], (std::vector<Hit>{{-0.1f, 1, 2}}));
    const auto noFrames = CtcDPAlgorithm::ctcWordSpotMany(CtcLogProbs{}, searches, true, 1);
    // Even with no frames there is one empty list per search, so a caller can still index the
    // results by search.
    ASSERT_EQ(noFrames.size(), 3u);
    for (const auto& hits : noFrames) EXPECT_TRUE(hits.empty());
}

}  // namespace CtcWordSpotManyTests
