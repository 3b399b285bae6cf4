#include "nimbrel/Diarizer/HungarianAssignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace HungarianAssignmentTests {

namespace ha = nimbrel::HungarianAssignment;
using Costs = std::vector<std::int64_t>;
using Scores = std::vector<std::vector<double>>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<int> identity(std::size_t n) {
    std::vector<int> columns(n);
    std::iota(columns.begin(), columns.end(), 0);
    return columns;
}

// Smallest total over every permutation (13 costs of at most 2^58 still fit in 64 bits).
std::int64_t bruteForceMinimum(const Costs& cost, std::size_t n) {
    std::vector<int> perm = identity(n);
    std::int64_t best = 0;
    bool first = true;
    do {
        std::int64_t total = 0;
        for (std::size_t r = 0; r < n; ++r) total += cost[r * n + static_cast<std::size_t>(perm[r])];
        if (first || total < best) best = total;
        first = false;
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

// Minimum over subsets of used columns: an independent exact reference for
// sizes where listing permutations is too slow.
std::int64_t subsetMinimum(const Costs& cost, std::size_t n) {
    const std::size_t states = std::size_t{1} << n;
    constexpr std::int64_t unset = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> best(states, unset);
    best[0] = 0;
    for (std::size_t mask = 0; mask < states; ++mask) {
        if (best[mask] == unset) continue;
        const auto row = static_cast<std::size_t>(__builtin_popcountll(mask));
        if (row == n) continue;
        for (std::size_t c = 0; c < n; ++c) {
            if (mask & (std::size_t{1} << c)) continue;
            auto& next = best[mask | (std::size_t{1} << c)];
            next = std::min(next, best[mask] + cost[row * n + c]);
        }
    }
    return best[states - 1];
}

std::int64_t totalOf(const Costs& cost, std::size_t n, const std::vector<int>& columns) {
    std::int64_t total = 0;
    for (std::size_t r = 0; r < n; ++r) total += cost[r * n + static_cast<std::size_t>(columns[r])];
    return total;
}

void expectPermutation(const std::vector<int>& columns, std::size_t n) {
    ASSERT_EQ(columns.size(), n);
    std::vector<int> sorted = columns;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, identity(n));
}

TEST(HungarianSolve, KnownMatrices) {
    EXPECT_TRUE(ha::solve({}, 0).empty());
    EXPECT_EQ(ha::solve({42}, 1), std::vector<int>{0});
    EXPECT_EQ(ha::solve({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3), (std::vector<int>{1, 0, 2}));
    // Negative costs are plain costs.
    EXPECT_EQ(ha::solve({-5, 0, 0, -5}, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(ha::solve({0, -5, -5, 0}, 2), (std::vector<int>{1, 0}));
    // Only the first n * n entries are read.
    EXPECT_EQ(ha::solve({1, 0, 0, 1, 99, 99}, 2), (std::vector<int>{1, 0}));
}

TEST(HungarianSolve, EqualCostsGiveTheIdentity) {
    for (std::size_t n : {2u, 3u, 5u, 9u}) {
        for (std::int64_t value : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-3}, ha::maxCostMagnitude}) {
            EXPECT_EQ(ha::solve(Costs(n * n, value), n), identity(n)) << n << " " << value;
        }
    }
    // Four optimal answers (total 1); rows inserted in order, each augmenting
    // path reaching the lowest column among equal slacks, gives this one.
    EXPECT_EQ(ha::solve({1, 1, 0, 1, 1, 0, 0, 0, 5}, 3), (std::vector<int>{2, 0, 1}));
}

// Random matrices, narrow ranges (many ties) and wide ones, at the extreme
// magnitudes too, against the minimum over all permutations.
TEST(HungarianSolve, MatchesBruteForceOnRandomMatrices) {
    std::mt19937_64 rng(20240617);
    const std::int64_t big = ha::maxCostMagnitude;
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges{
        {0, 1}, {0, 3}, {-4, 4}, {0, 1000}, {-1'000'000'000, 1'000'000'000}, {-big, big}, {big - 2, big}, {-big, -big + 2}};
    int checked = 0;
    for (std::size_t n = 1; n <= 7; ++n) {
        for (const auto& [lo, hi] : ranges) {
            std::uniform_int_distribution<std::int64_t> value(lo, hi);
            for (int round = 0; round < 12; ++round) {
                Costs cost(n * n);
                for (auto& c : cost) c = value(rng);
                const auto columns = ha::solve(cost, n);
                expectPermutation(columns, n);
                ASSERT_TRUE(totalOf(cost, n, columns) == bruteForceMinimum(cost, n))
                    << "n " << n << " range " << lo << ".." << hi << " round " << round;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 7 * 8 * 12);
}

TEST(HungarianSolve, MatchesSubsetSearchOnLargerMatrices) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {9u, 11u, 13u}) {
        for (std::int64_t spread : {std::int64_t{2}, std::int64_t{50}, ha::maxCostMagnitude}) {
            std::uniform_int_distribution<std::int64_t> value(-spread, spread);
            for (int round = 0; round < 4; ++round) {
                Costs cost(n * n);
                for (auto& c : cost) c = value(rng);
                const auto columns = ha::solve(cost, n);
                expectPermutation(columns, n);
                ASSERT_TRUE(totalOf(cost, n, columns) == subsetMinimum(cost, n)) << n << " " << spread;
            }
        }
    }
}

TEST(HungarianSolve, RefusesInputItCannotSolve) {
    EXPECT_THROW(ha::solve({1, 2, 3}, 2), std::invalid_argument);
    EXPECT_THROW(ha::solve({}, 1), std::invalid_argument);
    // n * n would wrap around: refused, not read out of bounds.
    EXPECT_THROW(ha::solve({1, 2, 3, 4}, std::size_t{1} << 32), std::invalid_argument);
    for (std::int64_t bad : {ha::maxCostMagnitude + 1, -ha::maxCostMagnitude - 1, std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_THROW(ha::solve({0, bad, 0, 0}, 2), std::invalid_argument) << bad;
    }
}

TEST(HungarianScores, KnownMatrices) {
    struct Case {
        Scores scores;
        std::vector<int> expected;
    };
    const std::vector<Case> cases{
        {{}, {}},
        {{{}, {}, {}}, {-1, -1, -1}},
        {{{0.2, 0.9, 0.5}}, {1}},
        {{{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.95}}, {0, -1, 1}},
        {{{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}, {0, 1}},
        {{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, {0, 1, -1, -1}},
        // Scores within half a millionth are equal; a millionth apart they are not.
        {{{0.1, 0.1000004}}, {0}},
        {{{0.1, 0.100001}}, {1}},
        // Non-finite scores lose to any finite score, however low.
        {{{nan, -1000.0}}, {1}},
        {{{inf, -1000.0}}, {1}},
        {{{-inf, -1000.0}}, {1}},
        {{{nan, 0.3}, {0.2, inf}}, {1, 0}},
        {{{nan, -inf}, {inf, nan}}, {0, 1}},
        // More rows than columns, all scores equal: the last row inserted takes the real column.
        {{{nan}, {nan}, {nan}}, {-1, -1, 0}},
        // Rows beyond the column count get -1 even when they score best.
        {{{0.1}, {0.9}}, {-1, 0}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ha::maxScoreAssignment(cases[i].scores), cases[i].expected) << "case " << i;
    }
}

// Scores spanning more than the double range once subtracted and scaled:
// the cost is clamped, not converted out of range, and the best finite
// pairs still win.
TEST(HungarianScores, ExtremeScoreRanges) {
    const double huge = std::numeric_limits<double>::max();
    EXPECT_EQ(ha::maxScoreAssignment({{huge, -huge}, {-huge, huge}}), (std::vector<int>{0, 1}));
    EXPECT_EQ(ha::maxScoreAssignment({{-huge, huge}, {huge, -huge}}), (std::vector<int>{1, 0}));
    EXPECT_EQ(ha::maxScoreAssignment({{1e300, 0.0, -1e300}, {0.0, 1e300, nan}, {-1e300, -1e300, 1e300}}),
              (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ha::maxScoreAssignment({{nan, -huge}, {-huge, huge}}), (std::vector<int>{0, 1}));
    // Ordinary scores next to a large one keep their order while the spread
    // stays within the clamp (about 2.9e11).
    EXPECT_EQ(ha::maxScoreAssignment({{1e9, 0.0}, {0.2, 0.1}, {0.1, 0.3}}), (std::vector<int>{0, -1, 1}));
}

// Best total score over all one-to-one partial maps (every row a column while
// columns last), non-finite scores ranked below the lowest finite one.
double bruteForceBestScore(const Scores& scores) {
    const std::size_t rows = scores.size(), columns = scores.front().size();
    double lo = inf;
    for (const auto& row : scores)
        for (double x : row)
            if (std::isfinite(x)) lo = std::min(lo, x);
    const double fill = std::isfinite(lo) ? lo - 1.0 : -1.0;
    const std::size_t n = std::max(rows, columns);
    std::vector<int> perm = identity(n);
    double best = -inf;
    do {
        double total = 0.0;
        for (std::size_t r = 0; r < rows; ++r) {
            const auto c = static_cast<std::size_t>(perm[r]);
            if (c < columns) total += std::isfinite(scores[r][c]) ? scores[r][c] : fill;
        }
        best = std::max(best, total);
    } while (std::next_permutation(perm.begin(), perm.end()));
    return best;
}

TEST(HungarianScores, MatchesBruteForceOnRandomRectangles) {
    std::mt19937_64 rng(99);
    // Scores on a grid of 1/8 so sums are exact and the millionth resolution plays no part.
    std::uniform_int_distribution<int> eighths(-16, 16);
    std::uniform_int_distribution<int> few(0, 2);
    std::uniform_int_distribution<int> percent(0, 99);
    for (std::size_t rows = 1; rows <= 6; ++rows) {
        for (std::size_t columns = 1; columns <= 6; ++columns) {
            for (int round = 0; round < 10; ++round) {
                const bool ties = round % 2 == 0;
                const int nonFinitePercent = round < 6 ? 0 : 20;
                Scores scores(rows, std::vector<double>(columns));
                for (auto& row : scores) {
                    for (auto& x : row) {
                        x = (ties ? few(rng) : eighths(rng)) / 8.0;
                        if (percent(rng) < nonFinitePercent) x = std::vector<double>{nan, inf, -inf}[static_cast<std::size_t>(few(rng))];
                    }
                }
                const auto result = ha::maxScoreAssignment(scores);
                ASSERT_EQ(result.size(), rows);
                std::vector<int> taken;
                double total = 0.0;
                double lo = inf;
                for (const auto& row : scores)
                    for (double x : row)
                        if (std::isfinite(x)) lo = std::min(lo, x);
                const double fill = std::isfinite(lo) ? lo - 1.0 : -1.0;
                for (std::size_t r = 0; r < rows; ++r) {
                    if (result[r] < 0) continue;
                    ASSERT_LT(static_cast<std::size_t>(result[r]), columns);
                    taken.push_back(result[r]);
                    const double x = scores[r][static_cast<std::size_t>(result[r])];
                    total += std::isfinite(x) ? x : fill;
                }
                std::sort(taken.begin(), taken.end());
                EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end()) << "a column used twice";
                EXPECT_EQ(taken.size(), std::min(rows, columns)) << rows << "x" << columns;
                EXPECT_EQ(total, bruteForceBestScore(scores)) << rows << "x" << columns << " round " << round;
            }
        }
    }
}

TEST(HungarianScores, RefusesRowsOfUnequalLength) {
    EXPECT_THROW(ha::maxScoreAssignment({{0.1, 0.2}, {0.3}}), std::invalid_argument);
    EXPECT_THROW(ha::maxScoreAssignment({{}, {0.3}}), std::invalid_argument);
}

}  // namespace HungarianAssignmentTests
