/*
 * Compares KMeansClustering with results computed by a Python reference script and with
 * hand-written answers for inputs that need no real clustering. The fixture runs the script once,
 * parses its JSON and shares it with three tests, which read seeds, inputs and expected results
 * from it by key. Generator draws, states and labels must match exactly, while centroids from the
 * reference may differ by 1e-12. The last test needs no script and uses its own table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace KMeansClusteringTests {

using nimbrel::KMeansClustering;
using Matrix = std::vector<std::vector<double>>;

// The size checks use ASSERT so that a mismatch ends the comparison before an element is indexed
// out of range. In a helper this returns to the caller, which carries on with its next case; the
// failure is still recorded.
void expectCentroidsNear(const Matrix& actual, const Matrix& expected, const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t c = 0; c < actual.size(); ++c) {
        ASSERT_EQ(actual[c].size(), expected[c].size()) << name << ", centroid " << c;
        for (std::size_t d = 0; d < actual[c].size(); ++d)
            EXPECT_NEAR(actual[c][d], expected[c][d], 1e-12) << name << ", centroid " << c << ", value " << d;
    }
}

class KMeansNumPyReference : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so the script runs one time
    // however many tests read its output. The static pointer owns the parsed object until
    // TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        reference = new nlohmann::json(nlohmann::json::parse(nimbrel::testsupport::referenceJson("kmeans_reference.py")));
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
    }
    static nlohmann::json* reference;
};

nlohmann::json* KMeansNumPyReference::reference = nullptr;

TEST_F(KMeansNumPyReference, BoundedDrawsAndGeneratorState) {
    for (const auto& d : reference->at("draws")) {
        KMeansClustering::SeededRNG rng{d.at("seed").get<std::uint64_t>()};
        const auto bound = d.at("bound").get<std::uint64_t>();
        std::vector<std::uint64_t> values;
        for (int i = 0; i < 8; ++i) values.push_back(rng.nextBelow(bound));
        EXPECT_EQ(values, d.at("values").get<std::vector<std::uint64_t>>()) << "bound " << bound;
        // The state reflects the raw steps taken, so eight equal values reached with a different
        // number of rejected draws still fail here.
        EXPECT_EQ(rng.state, d.at("state").get<std::uint64_t>()) << "bound " << bound << ": draws rejected differently";
    }
}

TEST_F(KMeansNumPyReference, SeededRunsMatchLabelForLabel) {
    bool sawReseed = false;
    std::set<std::string> names;
    for (const auto& c : reference->at("cases")) {
        const auto name = c.at("name").get<std::string>();
        const auto embeddings = c.at("embeddings").get<Matrix>();
        const int k = c.at("k").get<int>();
        const int maxIterations = c.at("maxIterations").get<int>();
        const auto seed = c.at("seed").get<std::uint64_t>();
        // A null nInit marks a case for the single-run entry point; a number goes to the one that
        // tries several initialisations.
        const auto result = c.at("nInit").is_null()
                                ? KMeansClustering::clusterWithCentroids(embeddings, k, maxIterations, seed)
                                : KMeansClustering::clusterWithCentroidsNInit(embeddings, k, maxIterations,
                                                                              c.at("nInit").get<int>(), seed);
        EXPECT_EQ(result.clusters, c.at("clusters").get<std::vector<int>>()) << name;
        expectCentroidsNear(result.centroids, c.at("centroids").get<Matrix>(), name);
        // The count comes from the reference, so it shows that the data reach the empty-cluster
        // path; the label and centroid comparisons show that the C++ code follows it.
        sawReseed = sawReseed || c.at("reseeds").get<int>() > 0;
        names.insert(name);
    }
    EXPECT_TRUE(sawReseed) << "no case reseeds an empty cluster";
    // These cases come from searches over seeds; each must have been found.
    for (const char* needed : {"empty cluster", "best run last", "tie keeps the earlier run"})
        EXPECT_TRUE(names.contains(needed)) << needed;
}

TEST_F(KMeansNumPyReference, DeterministicAndAbsentSeedIsZero) {
    // Just the embeddings and k are borrowed from this case. The iteration limit and the seeds are
    // set here, so the case's own expected labels do not apply.
    const auto& c = reference->at("cases").at(1);
    const auto embeddings = c.at("embeddings").get<Matrix>();
    const int k = c.at("k").get<int>();
    const auto first = KMeansClustering::clusterWithCentroids(embeddings, k, 100, 3);
    const auto again = KMeansClustering::clusterWithCentroids(embeddings, k, 100, 3);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);

    const auto unseeded = KMeansClustering::clusterWithCentroids(embeddings, k, 100);
    const auto zero = KMeansClustering::clusterWithCentroids(embeddings, k, 100, 0);
    EXPECT_EQ(unseeded.clusters, zero.clusters);
    EXPECT_EQ(unseeded.centroids, zero.centroids);

    // One initialisation (or none) is the single run with the base seed.
    for (const int nInit : {0, 1}) {
        const auto single = KMeansClustering::clusterWithCentroidsNInit(embeddings, k, 100, nInit, 3);
        EXPECT_EQ(single.clusters, first.clusters) << "nInit " << nInit;
        EXPECT_EQ(single.centroids, first.centroids) << "nInit " << nInit;
    }
}

TEST(KMeansShortcuts, DegenerateInputs) {
    // clusters holds one label per embedding, in input order, and stays full even when no
    // centroids are returned: with k = 0, two embeddings still get {0, 0}.
    struct Case {
        const char* name;
        Matrix embeddings;
        int k;
        std::vector<int> clusters;
        Matrix centroids;
    };
    const Case cases[] = {
        {"no embeddings", {}, 3, {}, {}},
        {"empty first embedding", {{}, {1.0, 2.0}}, 1, {0, 0}, {}},
        {"no clusters", {{1.0, 0.0}, {0.0, 1.0}}, 0, {0, 0}, {}},
        {"negative clusters", {{1.0, 0.0}, {0.0, 1.0}}, -2, {0, 0}, {}},
        // As many clusters as embeddings or more: each its own, unnormalised.
        {"more clusters than embeddings", {{3.0, 4.0}, {0.0, 2.0}, {1.0, 1.0}}, 5, {0, 1, 2},
         {{3.0, 4.0}, {0.0, 2.0}, {1.0, 1.0}}},
        {"as many clusters as embeddings", {{3.0, 4.0}, {0.0, 2.0}}, 2, {0, 1}, {{3.0, 4.0}, {0.0, 2.0}}},
        // All along one direction: normalised to one point, so the first
        // assignment (all cluster 0) ends the run with the initial centroids.
        {"one direction", {{2.0, 0.0}, {5.0, 0.0}, {0.5, 0.0}}, 2, {0, 0, 0}, {{1.0, 0.0}, {1.0, 0.0}}},
    };
    for (const auto& c : cases) {
        const auto result = KMeansClustering::clusterWithCentroids(c.embeddings, c.k, 100, 1);
        EXPECT_EQ(result.clusters, c.clusters) << c.name;
        // Exact equality works because the expected centroids are copied inputs or simple
        // quotients: (2, 0) has length 2 and becomes (1, 0) without rounding.
        EXPECT_EQ(result.centroids, c.centroids) << c.name;
        // Four initialisations must not disturb the shortcuts' labels; centroids are not compared
        // on this path.
        const auto best = KMeansClustering::clusterWithCentroidsNInit(c.embeddings, c.k, 100, 4, 1);
        EXPECT_EQ(best.clusters, c.clusters) << c.name << " (several initialisations)";
    }
}

}  // namespace KMeansClusteringTests
