/*
 * Compares the assignment solver with reference results, for minimum cost on square matrices and
 * for maximum score on rectangular ones. The reference JSON is loaded once for the suite and only
 * read by the tests. Each case first proves that the returned columns form a valid assignment and
 * then adds up their entries to compare the total.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/Diarizer/HungarianAssignment.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace HungarianAssignmentReferenceTests {

namespace HA = nimbrel::HungarianAssignment;

// Optimal totals from SciPy's solver on random matrices; the assignments
// themselves may differ where optima tie, so totals and validity are compared.
class HungarianSciPyReference : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the reference is produced and parsed a
    // single time.
    static void SetUpTestSuite() {
        reference = new nlohmann::json(nlohmann::json::parse(nimbrel::testsupport::referenceJson("assignment_reference.py")));
    }
    static void TearDownTestSuite() {
        delete reference;
        // Reset so that no dangling pointer remains if the suite is set up again in the same
        // process, as with repeated runs.
        reference = nullptr;
    }
    static nlohmann::json* reference;
};

nlohmann::json* HungarianSciPyReference::reference = nullptr;

TEST_F(HungarianSciPyReference, MinimumCostOnSquareIntegerMatrices) {
    for (const auto& c : reference->at("minCost")) {
        const auto n = c.at("n").get<std::size_t>();
        const auto cost = c.at("cost").get<std::vector<std::int64_t>>();
        const auto columns = HA::solve(cost, n);
        ASSERT_EQ(columns.size(), n);
        // Duplicates collapse in the set, so n distinct values, together with the range checks
        // below, mean that every column is used exactly once.
        std::set<int> seen(columns.begin(), columns.end());
        EXPECT_EQ(seen.size(), n) << "not a permutation, n = " << n;
        std::int64_t total = 0;
        for (std::size_t r = 0; r < n; ++r) {
            ASSERT_GE(columns[r], 0);
            ASSERT_LT(static_cast<std::size_t>(columns[r]), n);
            // The matrix is flat and row by row, so row r starts at r * n. The range assertions
            // above must come first, or a bad column would read outside the array.
            total += cost[r * n + static_cast<std::size_t>(columns[r])];
        }
        // Integer costs allow an exact comparison, with no tolerance.
        EXPECT_EQ(total, c.at("total").get<std::int64_t>()) << "n = " << n;
    }
}

TEST_F(HungarianSciPyReference, MaximumScoreOnTallAndWideMatrices) {
    for (const auto& c : reference->at("maxScore")) {
        const auto scores = c.at("scores").get<std::vector<std::vector<double>>>();
        const std::size_t rows = scores.size();
        // The width is taken from the first row, so each reference matrix needs at least one row.
        const std::size_t cols = scores.front().size();
        const auto columns = HA::maxScoreAssignment(scores);
        ASSERT_EQ(columns.size(), rows);
        std::set<int> seen;
        double total = 0.0;
        for (std::size_t r = 0; r < rows; ++r) {
            // With more rows than columns some rows stay without a partner and are marked -1; they
            // add nothing to the total.
            if (columns[r] == -1) continue;
            ASSERT_GE(columns[r], 0);
            ASSERT_LT(static_cast<std::size_t>(columns[r]), cols);
            EXPECT_TRUE(seen.insert(columns[r]).second) << rows << " x " << cols << ": column reused";
            total += scores[r][static_cast<std::size_t>(columns[r])];
        }
        // The shorter side must be fully used: a 5 x 3 matrix needs three distinct columns and
        // leaves two rows at -1. Without this check, an assignment that skipped rows needlessly
        // would only show up in the total.
        EXPECT_EQ(seen.size(), std::min(rows, cols)) << rows << " x " << cols;
        // Scores are compared to a millionth, so a total may be off by that much per row.
        EXPECT_NEAR(total, c.at("total").get<double>(), 1e-6 * static_cast<double>(rows) + 1e-12)
            << rows << " x " << cols;
    }
}

}  // namespace HungarianAssignmentReferenceTests
