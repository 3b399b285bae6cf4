/*
 * Checks assign, which gives each row of scores a cluster so that rows of the same window never
 * share one, and marks rows left without a cluster as -2. Small hand-worked tables cover the
 * window rule, non-finite scores and inconsistent input. A last test compares each window's count
 * and total score with a reference that a Python tool writes to a temporary folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace ConstrainedClusterAssignmentTests {

using nimbrel::ConstrainedClusterAssignment::assign;

// JSON has no NaN, so the reference test also turns its nulls into this value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(ConstrainedAssignment, DistinctClustersWithinAWindowOnly) {
    // Window 0 has three speakers for two clusters: dropping row 2 keeps the
    // best total (0.9 + 0.7). Window 1 reuses cluster 0.
    const std::vector<std::vector<double>> scores = {
        {0.9, 0.1}, {0.8, 0.7}, {0.2, 0.3}, {0.95, 0.2}, {0.6, 0.1},
    };
    // The result keeps the order of the rows. In the second call window 5 holds rows 0, 2 and 3,
    // where 0.3 + 0.95 = 1.25 is best and row 0 drops out. Window 1 holds rows 1 and 4, and row 1
    // gives up its favourite 0.8, because 0.7 + 0.6 beats 0.8 + 0.1.
    EXPECT_EQ(assign(scores, {0, 0, 0, 1, 2}), (std::vector<int>{0, 1, -2, 0, 0}));
    // Window indices need not be sorted or contiguous.
    EXPECT_EQ(assign(scores, {5, 1, 5, 5, 1}), (std::vector<int>{-2, 1, 1, 0, 0}));
    EXPECT_TRUE(assign({}, {}).empty());
}

TEST(ConstrainedAssignment, RowsWithoutEvidenceStayUnassigned) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scores;
        std::vector<int> expected;
    };
    // Each table is a single window. In "on its finite cluster" both rows are placed for 0.4 +
    // 0.1, although row 1 alone would score 0.9. In "left over" placing both would give 0.1 - 0.5,
    // so row 1 keeps its 5.0 and row 0 goes without.
    const Case cases[] = {
        // A spare cluster is there, but a NaN embedding must not take it.
        {"NaN row with a spare cluster", {{nan, nan, nan}, {0.5, 0.1, 0.2}}, {-2, 0}},
        {"only NaN rows", {{nan, nan}, {nan, nan}}, {-2, -2}},
        {"infinite row", {{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}, {0.1, 0.2}},
         {-2, 1}},
        // A partly finite row still competes on its finite scores.
        {"partly NaN row", {{nan, 0.2}, {0.9, 0.8}}, {1, 0}},
        {"partly NaN row on its finite cluster", {{0.4, nan}, {0.9, 0.1}}, {0, 1}},
        // ...but is not handed a cluster it has no score for.
        {"partly NaN row left over", {{nan, 0.1}, {-0.5, 5.0}}, {-2, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assign(c.scores, std::vector<int>(c.scores.size(), 3)), c.expected) << c.name;
    }
}

TEST(ConstrainedAssignment, RefusesInconsistentInput) {
    // One row with two window indices, then rows of unequal length.
    EXPECT_THROW(assign({{0.1, 0.2}}, {0, 1}), std::invalid_argument);
    EXPECT_THROW(assign({{0.1, 0.2}, {0.3}}, {0, 1}), std::invalid_argument);
}

TEST(ConstrainedAssignment, MatchesSciPyPerWindow) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/assignment_reference.py").string(),
                               (dir / "out.json").string()});
    std::ifstream in(dir / "out.json");
    const auto reference = nlohmann::json::parse(in);

    for (const auto& c : reference.at("constrained")) {
        std::vector<std::vector<double>> scores;
        for (const auto& row : c.at("scores")) {
            std::vector<double> values;
            for (const auto& x : row) values.push_back(x.is_null() ? nan : x.get<double>());
            scores.push_back(values);
        }
        const auto chunks = c.at("chunkIndices").get<std::vector<int>>();
        const auto labels = assign(scores, chunks);
        ASSERT_EQ(labels.size(), scores.size());

        std::map<int, std::set<int>> used;
        std::map<int, double> totals;
        std::map<int, int> assigned;
        for (std::size_t r = 0; r < labels.size(); ++r) {
            // The first score stands for the whole row here, so the reference's NaN rows are
            // expected to be NaN throughout.
            if (std::isnan(scores[r][0])) {
                EXPECT_EQ(labels[r], -2) << "NaN row " << r;
                continue;
            }
            if (labels[r] == -2) continue;
            ASSERT_GE(labels[r], 0);
            ASSERT_LT(static_cast<std::size_t>(labels[r]), scores[r].size());
            EXPECT_TRUE(used[chunks[r]].insert(labels[r]).second) << "cluster reused in window " << chunks[r];
            totals[chunks[r]] += scores[r][static_cast<std::size_t>(labels[r])];
            ++assigned[chunks[r]];
        }
        // Totals are compared instead of labels, because different assignments can reach the same
        // best total. A window where nothing was assigned reads as 0 from both maps.
        for (const auto& [window, expected] : c.at("windows").items()) {
            const int w = std::stoi(window);
            EXPECT_EQ(assigned[w], expected.at("assigned").get<int>()) << "window " << w;
            EXPECT_NEAR(totals[w], expected.at("total").get<double>(), 1e-5) << "window " << w;
        }
    }
}

}  // namespace ConstrainedClusterAssignmentTests
