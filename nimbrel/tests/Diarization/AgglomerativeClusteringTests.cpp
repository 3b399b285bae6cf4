/*
 * Tests centroid linkage at two levels: the C function that writes the merge rows, and
 * AHCClustering, which normalises embeddings, links them and cuts the result at a threshold into
 * labels. Small cases worked out by hand fix the order of merges, ties, status codes and cuts. A
 * larger set of random points is written to files, handed to a Python reference script, and
 * compared row by row and label by label. The tests of warnings and failures use a Recorder that
 * takes over the global log and signpost hooks for as long as it lives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "nimbrel/FastClusterWrapper/FastClusterWrapper.h"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace AgglomerativeClusteringTests {

using nimbrel::AHCClustering;
using nimbrel::AppLogger;
using nimbrel::SignpostEvent;
using nimbrel::Signposter;
using Rows = std::vector<std::vector<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The linkage of row-major points, as rows of 4, or the failing status.
struct Linkage {
    // The cases below pin the codes: 0 for success, 1 for a null pointer or no dimension, 2 for a
    // count or width of 2^31, 3 for too little capacity, 4 for working memory that cannot be had,
    // 5 for NaN.
    std::uint32_t status = 0;
    // Each row holds the two merged ids, lower one first, then their distance and the number of
    // points in the new cluster. Ids below n are points; the cluster made by row k gets id n + k.
    std::vector<double> rows;
};

// Needs dim above 0 and at least one point: with n = 0, the unsigned n - 1 would wrap round. The
// -7 filling cannot be mistaken for a result, as ids, distances and sizes are not negative.
Linkage link(const std::vector<double>& points, std::size_t dim) {
    const std::size_t n = points.size() / dim;
    Linkage result;
    result.rows.assign(4 * (n - 1), -7.0);
    result.status = fastcluster_compute_centroid_linkage(points.data(), n, dim, result.rows.data(), result.rows.size());
    return result;
}

std::vector<double> flatten(const Rows& rows) {
    std::vector<double> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    return flat;
}

// In the first case n is 3, so the pair {0, 1} becomes id 3. Its centroid 0.5 lies 2.5 from the
// point at 3, which gives the second row 2, 3, 2.5, 3.
TEST(CentroidLinkage, WritesMergesInTheOrderMadeWithCentroidDistances) {
    // Points 0, 1, 3: {0, 1} first, then their centroid 0.5 with 3.
    EXPECT_EQ(link({0, 1, 3}, 1).rows, (std::vector<double>{0, 1, 1, 2, 2, 3, 2.5, 3}));
    // Two points: one row with their distance.
    EXPECT_EQ(link({0, 0, 3, 4}, 2).rows, (std::vector<double>{0, 1, 5, 2}));
    // The centroid of the first pair lies closer to the third point than the
    // pair's own distance: the second row has the smaller height and stays second.
    const auto inversion = link({0, 0, 1, 0, 0.5, 0.9}, 2);
    // The third point is sqrt(0.25 + 0.81), about 1.03, from each of the others, so the pair at
    // distance 1 merges first. Its centroid (0.5, 0) is then only 0.9 away from the third point.
    ASSERT_EQ(inversion.status, 0u);
    EXPECT_EQ((std::vector<double>(inversion.rows.begin(), inversion.rows.begin() + 4)), (std::vector<double>{0, 1, 1, 2}));
    EXPECT_EQ(inversion.rows[4], 2);
    EXPECT_EQ(inversion.rows[5], 3);
    EXPECT_NEAR(inversion.rows[6], 0.9, 1e-12);
    EXPECT_EQ(inversion.rows[7], 3);
}

// In the first case both pairs are 2 apart and {0, 2} wins over {1, 2}. The new centroid is 1,
// which lies 3 from the point at 4.
TEST(CentroidLinkage, EqualDistancesGoToTheLowestId) {
    // Point 2 lies midway between points 0 and 1.
    EXPECT_EQ(link({0, 4, 2}, 1).rows, (std::vector<double>{0, 2, 2, 2, 1, 3, 3, 3}));
    // The centroid of points 2 and 3 lies midway between points 0 and 1.
    const auto rows = link({0, 10, 4.5, 5.5}, 1).rows;
    // Points 2 and 3 merge into id 4 with centroid 5, which is 5 away from both 0 and 10. Point 0
    // wins the tie; the centroid of the three is 10 / 3, so the last distance is 10 - 10 / 3 = 20
    // / 3.
    const std::vector<double> expected{2, 3, 1, 2, 0, 4, 5, 3, 1, 5, 20.0 / 3, 4};
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_NEAR(rows[k], expected[k], 1e-12) << k;
}

// Also fixes which check comes first when several would apply. With too many points the capacity
// of 8 is far too small as well, yet the status must be 2 and not 3.
TEST(CentroidLinkage, StatusesLeaveTheOutputUntouched) {
    const std::vector<double> points{0, 1, 2, 3, 4, 5};
    const std::vector<double> withNaN{0, 1, 2, kNaN, 4, 5};
    // The smallest count or width refused with status 2. One less passes that check and, in the
    // last case, goes on to the memory check.
    constexpr std::uint64_t big = std::uint64_t{1} << 31;
    struct Case {
        const char* what;
        const double* points;
        std::uint64_t n;
        std::uint64_t dim;
        bool nullOut;
        std::uint64_t capacity;
        std::uint32_t status;
    };
    // Several cases claim far more points or capacity than the buffers hold, so the function must
    // return before it touches either. Three points need 4 * 2 = 8 values, which makes 7 one
    // short. The NaN has to be found before the first row is written, or the output would change.
    const Case cases[] = {
        {"null points", nullptr, 3, 2, false, 8, 1},
        {"null output, even with no points", points.data(), 0, 2, true, 8, 1},
        {"no points", points.data(), 0, 2, false, 8, 0},
        {"no dimension", points.data(), 3, 0, false, 8, 1},
        {"too many points", points.data(), big, 1, false, 8, 2},
        {"too wide", points.data(), 1, big, false, 8, 2},
        {"capacity one short", points.data(), 3, 2, false, 7, 3},
        {"one point", points.data(), 1, 6, false, 8, 0},
        {"NaN coordinate", withNaN.data(), 3, 2, false, 8, 5},
        // The working memory cannot even be counted in bytes: refused before
        // any allocation or any read of the points.
        {"unaddressable working memory", points.data(), big - 1, big - 1, false, 4 * (big - 2), 4},
    };
    for (const auto& c : cases) {
        std::vector<double> out(8, -7.0);
        const auto status = fastcluster_compute_centroid_linkage(c.points, c.n, c.dim, c.nullOut ? nullptr : out.data(), c.capacity);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(out, std::vector<double>(8, -7.0)) << c.what;
    }
    // A capacity of exactly 4 (n - 1) is enough.
    std::vector<double> out(8, -7.0);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(points.data(), 3, 2, out.data(), 8), 0u);
}

// Random cases, both spread and grouped, against SciPy: the linkage of the raw
// points row by row, and the clusters of AHCClustering under several thresholds.
TEST(CentroidLinkage, MatchesTheReferenceOnRandomPoints) {
    struct Shape {
        std::size_t n;
        std::size_t dim;
        std::size_t groups;  // 0: independent normal points
    };
    const Shape shapes[] = {{2, 3, 0},   {3, 1, 0},   {9, 2, 0},   {40, 1, 0},   {64, 2, 0},  {120, 16, 0},
                            {150, 3, 4}, {300, 8, 6}, {500, 2, 0}, {400, 64, 5}, {200, 256, 3}};
    // Many small low-dimensional cases, where repairs of stale candidates follow one another.
    std::vector<Shape> all(std::begin(shapes), std::end(shapes));
    // Gives 5 to 24 points in 1 to 3 dimensions, with every fourth case split into two groups and
    // the rest spread freely.
    for (std::size_t k = 0; k < 200; ++k) all.push_back({5 + k % 20, 1 + k % 3, k % 4 == 0 ? 2u : 0u});
    const std::vector<double> thresholds{0.05, 0.3, 0.6, 0.9, 1.2, 1.6};
    // The fixed seed repeats the same cases on each run. Another standard library may draw other
    // normal values, which does no harm: the reference is computed afresh from the points written
    // below.
    std::mt19937_64 rng(20261215);
    std::normal_distribution<double> normal(0.0, 1.0);

    const orvanta::testing::TempDir dir;
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<double>> inputs;
    for (std::size_t s = 0; s < all.size(); ++s) {
        const auto& shape = all[s];
        std::vector<double> centres(std::max<std::size_t>(shape.groups, 1) * shape.dim);
        for (auto& v : centres) v = normal(rng);
        std::vector<double> points(shape.n * shape.dim);
        for (std::size_t i = 0; i < shape.n; ++i) {
            // The test for 0 also guards the remainder, since rng() % 0 is undefined.
            const std::size_t g = shape.groups == 0 ? 0 : rng() % shape.groups;
            for (std::size_t k = 0; k < shape.dim; ++k) {
                // Grouped points scatter by 0.25 round centres drawn with a spread of 1, so close
                // merges come before distant ones.
                points[i * shape.dim + k] = shape.groups == 0 ? normal(rng) : centres[g * shape.dim + k] + 0.25 * normal(rng);
            }
        }
        const std::string name = "case" + std::to_string(s);
        // Raw doubles, not text, so that the reference works on exactly the same values.
        std::ofstream(dir / (name + ".f64"), std::ios::binary)
            .write(reinterpret_cast<const char*>(points.data()), static_cast<std::streamsize>(points.size() * sizeof(double)));
        cases.push_back({{"name", name}, {"n", shape.n}, {"dim", shape.dim}, {"thresholds", thresholds}});
        inputs.push_back(std::move(points));
    }
    orvanta::testing::writeFile(dir / "cases.json", cases.dump());
    // The script runs once for all cases, so every input file and cases.json must be written
    // before this call. The loop below finds its results by the same case names.
    orvanta::testing::runTool({"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/linkage_reference.py").string(),
                               dir.path().string()});

    std::size_t inversions = 0;
    std::size_t multiClusterCuts = 0;
    for (std::size_t s = 0; s < all.size(); ++s) {
        const auto& shape = all[s];
        const std::string name = "case" + std::to_string(s);
        SCOPED_TRACE(name + ": n " + std::to_string(shape.n) + ", dim " + std::to_string(shape.dim));

        std::vector<double> expected(4 * (shape.n - 1));
        std::ifstream(dir / (name + "_linkage.f64"), std::ios::binary)
            .read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * sizeof(double)));
        const auto actual = link(inputs[s], shape.dim);
        ASSERT_EQ(actual.status, 0u);
        for (std::size_t r = 0; r + 1 < shape.n; ++r) {
            const double* got = actual.rows.data() + 4 * r;
            const double* want = expected.data() + 4 * r;
            ASSERT_EQ(got[0], want[0]) << "row " << r;
            ASSERT_EQ(got[1], want[1]) << "row " << r;
            // Ids and sizes have to match exactly; the distance may differ by rounding, with a
            // margin that grows with its size.
            ASSERT_NEAR(got[2], want[2], 1e-9 * (1 + want[2])) << "row " << r;
            ASSERT_EQ(got[3], want[3]) << "row " << r;
            // got points to the start of row r, so got[-2] is the distance in the row before: for
            // r = 1 that is element 2 of the whole array.
            if (r > 0 && got[2] < got[-2]) ++inversions;
        }

        // The clusterer gets the same points as above but normalises them itself, so its labels do
        // not follow from the rows just compared.
        Rows embeddings(shape.n);
        for (std::size_t i = 0; i < shape.n; ++i) {
            embeddings[i].assign(inputs[s].begin() + static_cast<std::ptrdiff_t>(i * shape.dim),
                                 inputs[s].begin() + static_cast<std::ptrdiff_t>((i + 1) * shape.dim));
        }
        std::ifstream labelsFile(dir / (name + "_labels.json"));
        const auto expectedLabels = nlohmann::json::parse(labelsFile);
        for (std::size_t t = 0; t < thresholds.size(); ++t) {
            const auto labels = AHCClustering{}.cluster(embeddings, thresholds[t]);
            EXPECT_EQ(labels, expectedLabels.at(t).get<std::vector<int>>()) << "threshold " << thresholds[t];
            // Labels count up from 0 without gaps, so the highest one plus 1 is the number of
            // clusters.
            const int clusters = labels.empty() ? 0 : *std::max_element(labels.begin(), labels.end()) + 1;
            if (clusters > 1 && clusters < static_cast<int>(shape.n)) ++multiClusterCuts;
        }
    }
    // The fixture must exercise what sets centroid linkage apart.
    EXPECT_GT(inversions, 0u);
    // A cut into one cluster, or into as many clusters as points, says little about the threshold,
    // so enough cuts must fall in between.
    EXPECT_GT(multiClusterCuts, 10u);
}

// Captures the package log and the signposted intervals for one test.
struct Recorder {
    std::shared_ptr<nimbrel::testsupport::CapturedLog> log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    std::vector<SignpostEvent> events;
    // Both hooks are global and the signpost one holds this pointer, so only one Recorder should
    // be alive at a time and it must not be moved or copied.
    Recorder() {
        AppLogger::setSystemLog(log);
        Signposter::setBackend([this](const SignpostEvent& e) { events.push_back(e); });
    }
    // The body runs before the members are destroyed, so the backend is detached while events
    // still exists.
    ~Recorder() {
        Signposter::setBackend(nullptr);
        AppLogger::setSystemLog(nullptr);
    }
};

// Embeddings are scaled to length 1 first, so only direction counts: {1, 0, 0} and {2, 0, 0} are
// at distance 0, and orthogonal ones are sqrt(2) apart.
TEST(AHCClustering, CutsAtTheThresholdAndNumbersByFirstAppearance) {
    const double s = std::sqrt(0.5);
    struct Case {
        const char* what;
        Rows embeddings;
        double threshold;
        std::vector<int> labels;
    };
    // In the zero vector case at 1.05, both unit vectors are 1 away from it and the lower ids win.
    // The centroid (0.5, 0) is then sqrt(1.25), about 1.118, from (0, 1), which stays apart. In
    // the case with s, the last vector is about 0.77 from its neighbours, above 0.5.
    const Case cases[] = {
        {"two equal directions, one orthogonal", {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}}, 0.6, {0, 0, 1}},
        {"threshold 0 joins only equal directions", {{1, 0, 0}, {0, 1, 0}, {3, 0, 0}}, 0.0, {0, 1, 0}},
        {"at the threshold joins", {{1, 0}, {0, 1}}, std::sqrt(2.0), {0, 0}},
        {"just below it does not", {{1, 0}, {0, 1}}, std::sqrt(2.0) - 1e-6, {0, 1}},
        {"the first embedding is always 0", {{0, 1}, {1, 0}, {1, 0.01}, {s, s}}, 0.5, {0, 1, 1, 2}},
        // The zero vector stays zero: distance 1 to every unit vector.
        {"zero vector joins at distance 1", {{1, 0}, {0, 0}, {0, 1}}, 1.05, {0, 0, 1}},
        {"zero vector apart below 1", {{1, 0}, {0, 0}, {0, 1}}, 0.99, {0, 1, 2}},
        {"no embeddings", {}, 0.5, {}},
        {"empty embeddings", {{}, {}, {}}, 0.5, {0, 0, 0}},
        {"one embedding", {{0.3, 0.4}}, 0.5, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(AHCClustering{}.cluster(c.embeddings, c.threshold), c.labels) << c.what;
}

// Merged centroids of equal points sit a rounding error away from the next
// copy; threshold 0 must still keep identical embeddings together.
TEST(AHCClustering, IdenticalEmbeddingsStayTogetherAtThresholdZero) {
    const std::vector<double> a{0.1, 0.7, 0.3, 0.2, 0.9, 0.05, 0.33};
    const std::vector<double> b{0.8, 0.1, 0.6, 0.4, 0.2, 0.7, 0.11};
    // The number of copies changes how the merges nest and so how the rounding adds up, hence
    // several counts.
    for (const std::size_t copies : {3u, 5u, 7u, 12u}) {
        Rows same(copies, a);
        EXPECT_EQ(AHCClustering{}.cluster(same, 0.0), std::vector<int>(copies, 0)) << copies << " copies";

        Rows mixed;
        std::vector<int> labels;
        for (std::size_t i = 0; i < copies; ++i) {
            // The two directions alternate, so equal embeddings are not neighbours in the input
            // and the labels must come out as 0, 1, 0, 1.
            mixed.push_back(a);
            mixed.push_back(b);
            labels.push_back(0);
            labels.push_back(1);
        }
        EXPECT_EQ(AHCClustering{}.cluster(mixed, 0.0), labels) << copies << " copies of two directions";
    }
}

TEST(AHCClustering, ANodesOwnHeightDecidesTheCut) {
    // Three unit vectors round a small circle, the first two a little closer:
    // their centroid is nearer the third than they are to each other, so the
    // root lies below its child.
    const double polar = 0.4;
    // These vectors already have length 1, so linking them directly below gives the same heights,
    // up to rounding, as the clusterer sees.
    auto around = [&](double azimuth) {
        return std::vector<double>{std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)};
    };
    const Rows embeddings{around(0.0), around(2.0), around(4.2)};
    const auto rows = link(flatten(embeddings), 3).rows;
    const double child = rows[2];
    const double root = rows[6];
    ASSERT_GT(child, root);
    ASSERT_EQ(rows[5], 3);  // the root holds the first merge

    // The child is at about 0.655 and the root at about 0.600, so this threshold lies between
    // them. The root passes, and its whole subtree becomes one cluster although the child alone
    // would not pass.
    EXPECT_EQ(AHCClustering{}.cluster(embeddings, (child + root) / 2), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(AHCClustering{}.cluster(embeddings, root * 0.99), (std::vector<int>{0, 1, 2}));
}

// Two unit vectors are at most 2 apart, so 2 already joins everything. NaN and values below 0 act
// like threshold 0: the equal directions {1, 0} and {2, 0} still share a label. Exactly 2 is
// within the range and gives no warning.
TEST(AHCClustering, ClampsTheThresholdWithAWarning) {
    const Rows embeddings{{1, 0}, {0, 1}, {2, 0}, {-1, 0}};
    struct Case {
        double threshold;
        std::vector<int> labels;
        std::string warning;
    };
    const Case cases[] = {
        {kNaN, {0, 1, 0, 2}, "Clustering threshold is NaN; disabling AHC merging"},
        {5, {0, 0, 0, 0}, "Clustering threshold 5.0 outside [0, 2]; clamping"},
        {-0.25, {0, 1, 0, 2}, "Clustering threshold -0.25 outside [0, 2]; clamping"},
        {-std::numeric_limits<double>::infinity(), {0, 1, 0, 2}, "Clustering threshold -inf outside [0, 2]; clamping"},
        {2, {0, 0, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        // A new Recorder for each case, so the lines compared below come from that call alone.
        const Recorder recorder;
        EXPECT_EQ(AHCClustering{}.cluster(embeddings, c.threshold), c.labels) << c.warning;
        EXPECT_EQ(recorder.log->lines(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    }
}

// The failure does not reach the caller as an exception: each embedding gets its own label and the
// status goes to the log. Status 5 is the one the linkage gives for a NaN coordinate.
TEST(AHCClustering, ALinkageFailureLeavesEveryEmbeddingAlone) {
    const Recorder recorder;
    EXPECT_EQ(AHCClustering{}.cluster({{1, 0}, {1, kNaN}, {1, 0.1}}, 0.5), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(recorder.log->lines(), std::vector<std::string>{"fastcluster failed with status 5"});
    // An infinite value turns into NaN on normalising and is refused the same way.
    EXPECT_EQ(AHCClustering{}.cluster({{1, 0}, {std::numeric_limits<double>::infinity(), 0}, {1, 0.1}}, 0.5),
              (std::vector<int>{0, 1, 2}));
    // The interval is closed on both paths.
    ASSERT_EQ(recorder.events.size(), 4u);
    // Two calls with a begin and an end each make four events, so even positions hold the begins.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recorder.events[i].phase, i % 2 == 0 ? SignpostEvent::Phase::begin : SignpostEvent::Phase::end);
        EXPECT_EQ(recorder.events[i].name, "Agglomerative Hierarchical Clustering");
        EXPECT_EQ(recorder.events[i].subsystem, "com.nimbrel.diarization");
    }
    EXPECT_EQ(recorder.events[0].id, recorder.events[1].id);
}

TEST(AHCClustering, RefusesRowsOfUnequalLength) {
    EXPECT_THROW(AHCClustering{}.cluster({{1, 0}, {1, 0, 0}}, 0.5), std::invalid_argument);
    // Rows that are all empty are accepted and share one label, so the lengths have to be compared
    // before that shortcut is taken on the strength of an empty first row.
    EXPECT_THROW(AHCClustering{}.cluster({{}, {1}}, 0.5), std::invalid_argument);
}

}  // namespace AgglomerativeClusteringTests
