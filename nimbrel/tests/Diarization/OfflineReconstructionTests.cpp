/*
 * Checks how per-window speaker weights become timed speaker segments. buildSegments lays the
 * windows on one frame grid by their offsets, averages the number of active speakers per frame,
 * adds up the votes of each cluster, names the strongest clusters and then merges, filters and
 * trims the resulting segments. Most tests start from permissive(), where those last steps have no
 * effect, and turn on the rule they need. Stretches with one speaker and no votes can be embedded
 * again and given to the nearest centroid, which ZeroVoteReembedder decides. Some tests compare
 * log text, so its wording matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineReconstruction.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"

namespace OfflineReconstructionTests {

using namespace nimbrel;
using Matrix = std::vector<std::vector<double>>;
using Window = std::vector<std::vector<float>>;  // frames × local speakers

// A window of `frames` frames where local speaker k is active (weight w) on
// frames [from, to).
struct Activity {
    std::size_t speaker;
    std::size_t from;
    std::size_t to;
    float weight = 1.0f;
};

// The ranges must lie inside the table, as they are indexed unchecked, and where two activities
// share a speaker and frame the later one overwrites the earlier.
Window window(std::size_t frames, std::size_t speakers, const std::vector<Activity>& activity) {
    Window table(frames, std::vector<float>(speakers, 0.0f));
    for (const auto& a : activity)
        for (std::size_t v = a.from; v < a.to; ++v) table[v][a.speaker] = a.weight;
    return table;
}

// Without offsets the windows all sit at time 0 and overlap completely, which is how tests stack
// votes on the same frames. numSpeakers is independent of the width of the windows, and numFrames
// is taken from the first one, so the windows should be equally long.
SegmentationOutput segmentation(std::vector<Window> windows, double frameDuration, std::vector<double> offsets = {},
                                std::int64_t numSpeakers = 3) {
    SegmentationOutput out;
    out.numChunks = static_cast<std::int64_t>(windows.size());
    out.numFrames = windows.empty() ? 0 : static_cast<std::int64_t>(windows.front().size());
    out.numSpeakers = numSpeakers;
    out.speakerWeights = std::move(windows);
    // The count comes from out.speakerWeights because windows has already been moved from.
    out.chunkOffsets = offsets.empty() ? std::vector<double>(out.speakerWeights.size(), 0.0) : std::move(offsets);
    out.frameDuration = frameDuration;
    return out;
}

// Every length floor at 0 and overlaps kept, so only the rule under test acts.
OfflineReconstruction permissive() {
    OfflineReconstruction r;
    r.config.embedding.minSegmentDurationSeconds = 0;
    r.config.segmentation.minDurationOn = 0;
    r.config.segmentation.minDurationOff = 0;
    r.config.postProcessing.minGapDurationSeconds = 0;
    r.config.postProcessing.exclusiveSegments = false;
    return r;
}

// Unit vectors along separate axes: the cosine with centroid k is simply component k of the
// normalised embedding, and cluster k is reported as S(k + 1).
const Matrix threeCentroids{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Leaves out quality and embedding so that expectations can list speaker and times alone. Equality
// is exact on the floats, so an expected time must be the very float that the computation yields.
struct Span {
    std::string speaker;
    float start;
    float end;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Span> out;
    for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return out;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print spans in failure
// messages.
void PrintTo(const Span& s, std::ostream* os) { *os << s.speaker << " [" << s.start << ", " << s.end << ")"; }

class ReconstructionLogged : public ::testing::Test {
protected:
    testsupport::LogCapture capture;
    // A reference into capture, so capture must be declared before it. GoogleTest builds a new
    // fixture for each test, which therefore starts with its own capture.
    const std::shared_ptr<testsupport::CapturedLog>& log = capture.log;
};

TEST(OfflineReconstruction, DegenerateSegmentationGivesNothing) {
    const auto r = permissive();
    auto zeroFrame = segmentation({window(10, 3, {{0, 0, 10}})}, 0.0);
    EXPECT_TRUE(r.buildSegments(zeroFrame, {{0, 0, 0}}, threeCentroids).empty());
    auto nanFrame = segmentation({window(10, 3, {{0, 0, 10}})}, std::nan(""));
    EXPECT_TRUE(r.buildSegments(nanFrame, {{0, 0, 0}}, threeCentroids).empty());
    EXPECT_TRUE(r.buildSegments(segmentation({}, 0.1), {}, threeCentroids).empty());
    // A corrupt offset would need a grid of 10^13 frames: refused, not allocated.
    auto far = segmentation({window(10, 3, {{0, 0, 10}})}, 0.1, {1e12});
    EXPECT_TRUE(r.buildSegments(far, {{0, 0, 0}}, threeCentroids).empty());
}

TEST(OfflineReconstruction, OneWindowOneSpeakerGivesOneSegmentOfItsCluster) {
    const auto r = permissive();
    const Matrix centroids{{0.5, -1}, {0.25, 2}};
    // Local speaker 0 belongs to cluster 1, labelled S2 since labels count from one, and -2 marks
    // a local speaker without a cluster. Frames 2 to 5 of 0.1 s give 0.2 to 0.6 s, and the
    // embedding is that cluster's centroid as floats.
    const auto segments =
        r.buildSegments(segmentation({window(10, 3, {{0, 2, 6}})}, 0.1), {{1, -2, -2}}, centroids);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S2");
    EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 0.2f);
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 0.6f);
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.25f, 2.0f}));

    // A window with no cluster list casts no vote.
    EXPECT_TRUE(r.buildSegments(segmentation({window(10, 3, {{0, 2, 6}})}, 0.1), {}, centroids).empty());
}

TEST(OfflineReconstruction, WindowsLandOnTheGlobalGridByTheirOffsets) {
    const auto r = permissive();
    // Second window has no offset entry: it sits at 1 × window duration.
    auto r2 = r;
    r2.config.segmentation.windowDurationSeconds = 0.5;
    // The single offset serves the first window; the second begins at 1 × 0.5 s, which is grid
    // frame 5, so its two active frames span 0.5 to 0.7 s.
    const auto seg = segmentation({window(5, 3, {{0, 0, 2}}), window(5, 3, {{0, 0, 2}})}, 0.1, {0.0});
    EXPECT_EQ(spans(r2.buildSegments(seg, {{0, -2, -2}, {1, -2, -2}}, threeCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 0.2f}, {"S2", 0.5f, 0.7f}}));
    // An offset half a frame past the grid rounds away from zero: 0.125 / 0.25 → frame 1.
    const auto shifted = segmentation({window(2, 3, {{0, 0, 1}})}, 0.25, {0.125});
    EXPECT_EQ(spans(r.buildSegments(shifted, {{2}}, threeCentroids)), (std::vector<Span>{{"S3", 0.25f, 0.5f}}));
}

TEST(OfflineReconstruction, OnlyVotedClustersAreChosenEvenWhenMoreSpeakersTalk) {
    const auto r = permissive();
    // Local speaker 1 talks throughout but was never clustered; speaker 0
    // (cluster 0) talks in the first half. The second half has a speaker
    // count of 1 and no votes: it names nobody.
    const auto seg = segmentation({window(10, 3, {{0, 0, 5}, {1, 0, 10}})}, 0.1);
    EXPECT_EQ(spans(r.buildSegments(seg, {{0, -2, -2}}, threeCentroids)), (std::vector<Span>{{"S1", 0.0f, 0.5f}}));
}

TEST(OfflineReconstruction, TwoLocalSpeakersOnOneClusterVoteOnce) {
    const auto r = permissive();
    // Window A maps both its speakers to cluster 1; windows B and C give
    // cluster 0 and cluster 2 one vote each. Two speakers per frame: counted
    // once, cluster 1 (sum 1) loses to clusters 0 and 2 (sum 2 each).
    const auto both = window(4, 3, {{0, 0, 4}, {1, 0, 4}});
    const auto seg = segmentation({both, both, both}, 0.25);
    // If cluster 1 were counted twice in window A it would also reach 2, and the lower index would
    // then put S2 ahead of S3.
    const auto segments = r.buildSegments(seg, {{1, 1, -2}, {0, 2, -2}, {0, 2, -2}}, threeCentroids);
    std::set<std::string> speakers;
    for (const auto& s : segments) speakers.insert(s.speakerId);
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S3"}));

    // Fractional weights: the larger of the two is the cluster's value.
    const auto mixed = segmentation({window(4, 3, {{0, 0, 4, 1.0f}, {1, 0, 4, 0.5f}})}, 0.25);
    // Adding the weights would give 1.5 and averaging them 0.75, so a quality of 1.0 tells the
    // maximum apart from both.
    auto rounded = r.buildSegments(mixed, {{1, 1, -2}}, threeCentroids);
    ASSERT_EQ(rounded.size(), 1u);
    EXPECT_FLOAT_EQ(rounded[0].qualityScore, 1.0f);
}

TEST(OfflineReconstruction, ClustersAreChosenByActivationSumLowerIndexOnTies) {
    const auto r = permissive();
    const auto one = window(4, 3, {{0, 0, 4}});
    // One speaker per frame; cluster 2 has two votes, cluster 0 one.
    EXPECT_EQ(spans(r.buildSegments(segmentation({one, one, one}, 0.25), {{0}, {2}, {2}}, threeCentroids)),
              (std::vector<Span>{{"S3", 0.0f, 1.0f}}));
    // Equal sums: the lower index.
    EXPECT_EQ(spans(r.buildSegments(segmentation({one, one}, 0.25), {{2}, {1}}, threeCentroids)),
              (std::vector<Span>{{"S2", 0.0f, 1.0f}}));
}

TEST_F(ReconstructionLogged, SpeakerCountRoundsHalfToEvenAndIsClampedToSpeakersAndClusters) {
    // activePerWindow holds how many local speakers are active in the one frame of each window.
    // The windows overlap, so {1, 2} averages to 1.5 and {2, 3} to 2.5; both round to the even 2,
    // while 0.5 goes to 0.
    struct Case {
        const char* name;
        std::vector<std::size_t> activePerWindow;
        std::int64_t numSpeakers;
        std::size_t centroids;
        std::string histogram;
    };
    const std::vector<Case> cases{
        {"1.5 → 2", {1, 2}, 3, 3, "Speaker-count histogram 2:1"},
        {"2.5 → 2", {2, 3}, 3, 3, "Speaker-count histogram 2:1"},
        {"0.5 → 0", {0, 1}, 3, 3, "Speaker-count histogram 0:1"},
        {"3 clamped to two clusters", {3}, 3, 2, "Speaker-count histogram 2:1"},
        {"3 clamped to two local speakers", {3}, 2, 3, "Speaker-count histogram 2:1"},
    };
    for (const auto& c : cases) {
        // Otherwise the histogram of an earlier case could satisfy this one.
        log->clear();
        std::vector<Window> windows;
        std::vector<std::vector<int>> clusters;
        for (std::size_t active : c.activePerWindow) {
            std::vector<Activity> a;
            for (std::size_t k = 0; k < active; ++k) a.push_back({k, 0, 1});
            windows.push_back(window(1, 3, a));
            clusters.push_back({0, 1, 2});
        }
        // The parentheses select the count-and-value constructor: c.centroids rows of one number.
        // The number of rows sets the cluster limit.
        const Matrix centroids(c.centroids, std::vector<double>{1.0});
        permissive().buildSegments(segmentation(windows, 0.5, {}, c.numSpeakers), clusters, centroids);
        EXPECT_EQ(log->find("Speaker-count histogram"), c.histogram) << c.name;
    }

    // Frames without coverage are not counted; counts come in ascending order.
    log->clear();
    // The offset of 0.5 s puts the window on grid frames 2 to 5, leaving frames 0 and 1 uncovered.
    // Its own frames have 2, 0, 1 and 0 active speakers, hence two zeros, one 1 and one 2.
    const auto seg = segmentation({window(4, 3, {{0, 0, 1}, {1, 0, 1}, {0, 2, 3}})}, 0.25, {0.5});
    permissive().buildSegments(seg, {{0, 1, 2}}, threeCentroids);
    EXPECT_EQ(log->find("Speaker-count histogram"), "Speaker-count histogram 0:2, 1:1, 2:1");
}

TEST(OfflineReconstruction, SegmentsOfOneSpeakerMergeAcrossGapsUpToTheThreshold) {
    // Speaker on cluster 0: frames 0-1 at weight 1 (0.5 s) and frames 4-9 at
    // weight 0.5 (1.5 s), a 0.5 s gap between. An unclustered speaker at 0.5
    // beside it keeps the speaker count of those frames at 1.
    const auto seg = segmentation({window(10, 3, {{0, 0, 2}, {0, 4, 10, 0.5f}, {1, 4, 10, 0.5f}})}, 0.25);
    // The larger of the two settings is the limit and a gap equal to it still merges: 0.5 joins
    // the segments whichever setting carries it, while 0.499 with 0.1 leaves them apart.
    struct Case {
        double minGap;
        double minDurationOff;
        std::vector<Span> expected;
    };
    const std::vector<Case> cases{
        {0.5, 0.0, {{"S1", 0.0f, 2.5f}}},
        {0.0, 0.5, {{"S1", 0.0f, 2.5f}}},
        {0.499, 0.1, {{"S1", 0.0f, 0.5f}, {"S1", 1.0f, 2.5f}}},
    };
    for (const auto& c : cases) {
        auto r = permissive();
        r.config.postProcessing.minGapDurationSeconds = c.minGap;
        r.config.segmentation.minDurationOff = c.minDurationOff;
        const auto segments = r.buildSegments(seg, {{0, -2, -2}}, threeCentroids);
        EXPECT_EQ(spans(segments), c.expected) << c.minGap << " / " << c.minDurationOff;
        if (segments.size() == 1) {
            // Duration-weighted: (0.5 × 1 + 1.5 × 0.5) / 2.
            EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.625f);
        }
    }

    // Another speaker starting between the two keeps them apart.
    auto r = permissive();
    r.config.postProcessing.minGapDurationSeconds = 0.5;
    // S2 holds frame 2, at 0.5 to 0.75 s. The gap in S1 is still exactly 0.5 s and would merge by
    // length alone.
    const auto between = segmentation({window(10, 3, {{0, 0, 2}, {0, 4, 10}, {1, 2, 3}})}, 0.25);
    EXPECT_EQ(spans(r.buildSegments(between, {{0, 1, -2}}, threeCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 0.5f}, {"S2", 0.5f, 0.75f}, {"S1", 1.0f, 2.5f}}));
}

TEST(OfflineReconstruction, ShortSegmentsAreDroppedByTheLongerMinimum) {
    // Segments of 0.5 s (S1) and 1.0 s (S2).
    const auto seg = segmentation({window(8, 3, {{0, 0, 2}, {1, 4, 8}})}, 0.25);
    // The larger minimum decides, and a segment exactly that long is kept: S1 survives at 0.5 but
    // not at 0.75, whichever field holds the value, and 1.25 removes both.
    struct Case {
        double minSegment;
        double minOn;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {0.5, 0.0, {"S1", "S2"}},
        {0.0, 0.5, {"S1", "S2"}},
        {0.5, 0.75, {"S2"}},
        {0.75, 0.0, {"S2"}},
        {1.25, 0.0, {}},
    };
    for (const auto& c : cases) {
        auto r = permissive();
        r.config.embedding.minSegmentDurationSeconds = c.minSegment;
        r.config.segmentation.minDurationOn = c.minOn;
        std::vector<std::string> kept;
        for (const auto& s : r.buildSegments(seg, {{0, 1, -2}}, threeCentroids)) kept.push_back(s.speakerId);
        EXPECT_EQ(kept, c.kept) << c.minSegment << " / " << c.minOn;
    }
}

TEST(OfflineReconstruction, ExclusiveSegmentsDropContainedAndTrimPartialOverlaps) {
    auto r = permissive();
    r.config.postProcessing.exclusiveSegments = true;
    // S2 lies inside S1: dropped.
    const auto contained = segmentation({window(10, 3, {{0, 0, 10}, {1, 2, 5}})}, 0.25);
    EXPECT_EQ(spans(r.buildSegments(contained, {{0, 1, -2}}, threeCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 2.5f}}));

    // S2 [1.0, 2.5) overlaps S1 [0, 1.5): it starts at 1.5 with 1/1.5 of its quality.
    const auto partial = segmentation({window(10, 3, {{0, 0, 6}, {1, 4, 10}})}, 0.25);
    const auto trimmed = r.buildSegments(partial, {{0, 1, -2}}, threeCentroids);
    EXPECT_EQ(spans(trimmed), (std::vector<Span>{{"S1", 0.0f, 1.5f}, {"S2", 1.5f, 2.5f}}));
    ASSERT_EQ(trimmed.size(), 2u);
    // Trimming leaves 1.0 s of the original 1.5 s, and the quality of 1.0 shrinks in the same
    // ratio.
    EXPECT_FLOAT_EQ(trimmed[1].qualityScore, 1.0f / 1.5f);

    // What is left after trimming must still be long enough.
    r.config.embedding.minSegmentDurationSeconds = 1.25;
    // S2 is 1.5 s long before trimming and would pass this minimum; its remaining 1.0 s does not,
    // while S1 keeps its full 1.5 s.
    EXPECT_EQ(spans(r.buildSegments(partial, {{0, 1, -2}}, threeCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 1.5f}}));
}

TEST(OfflineReconstruction, SegmentsAndAssignmentsMatchTheNumPyReadingOnRandomInputs) {
    // Expected results come from a separate NumPy reading of the algorithm, so a deliberate change
    // in behaviour needs the same change in reconstruction_reference.py.
    const auto reference = nlohmann::json::parse(testsupport::referenceJson("reconstruction_reference.py"));
    const auto r = permissive();
    for (std::size_t i = 0; i < reference.at("reconstruction").size(); ++i) {
        const auto& c = reference.at("reconstruction")[i];
        const auto weights = c.at("weights").get<std::vector<Window>>();
        SegmentationOutput seg;
        seg.speakerWeights = weights;
        seg.numChunks = static_cast<std::int64_t>(weights.size());
        seg.numFrames = c.at("numFrames").get<std::int64_t>();
        seg.numSpeakers = c.at("numSpeakers").get<std::int64_t>();
        seg.chunkOffsets = c.at("offsets").get<std::vector<double>>();
        seg.frameDuration = c.at("frameDuration").get<double>();
        const auto centroids = c.at("centroids").get<Matrix>();
        auto segments = r.buildSegments(seg, c.at("hardClusters").get<std::vector<std::vector<int>>>(), centroids);
        // Segments are paired with the reference by index, so both lists must be ordered by start
        // time and then speaker label. Labels compare as text, so S10 would sort before S2.
        std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
            return a.startTimeSeconds != b.startTimeSeconds ? a.startTimeSeconds < b.startTimeSeconds
                                                            : a.speakerId < b.speakerId;
        });
        const auto& expected = c.at("segments");
        // ASSERT ends the test here on a mismatch, which keeps expected[k] below within bounds.
        ASSERT_EQ(segments.size(), expected.size()) << "case " << i;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const auto& e = expected[k];
            const auto speaker = e.at("speaker").get<std::string>();
            EXPECT_EQ(segments[k].speakerId, speaker) << "case " << i << " segment " << k;
            EXPECT_FLOAT_EQ(segments[k].startTimeSeconds, e.at("start").get<float>()) << "case " << i;
            EXPECT_FLOAT_EQ(segments[k].endTimeSeconds, e.at("end").get<float>()) << "case " << i;
            EXPECT_NEAR(segments[k].qualityScore, e.at("quality").get<double>(), 1e-6) << "case " << i;
            // Turns a label back into a centroid row: "S3" gives 3, then index 2.
            const auto& centroid = centroids[std::stoul(speaker.substr(1)) - 1];
            EXPECT_EQ(segments[k].embedding, std::vector<float>(centroid.begin(), centroid.end()));
        }
    }
    for (const auto& c : reference.at("assignment")) {
        const auto chosen =
            ZeroVoteReembedder::assignment(c.at("embedding").get<std::vector<double>>(), c.at("centroids").get<Matrix>());
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->clusterIndex, c.at("clusterIndex").get<int>());
        const auto cosines = c.at("cosines").get<std::vector<double>>();
        ASSERT_EQ(chosen->cosines.size(), cosines.size());
        for (std::size_t k = 0; k < cosines.size(); ++k) EXPECT_NEAR(chosen->cosines[k], cosines[k], 1e-12);
    }
}

TEST(ZeroVoteReembedder, RunsAreStretchesOfOneSpeakerAndNoVotes) {
    // A run covers frames [first, second) in which the speaker count is exactly 1 and no cluster
    // has a vote. Its length in seconds must reach minDuration, equality included: at 0.5 s per
    // frame, frames 0 to 2 last 1.5 s and pass a minimum of 1.0, while frame 4 alone lasts 0.5 s
    // and passes just the lower minimum of 0.5.
    struct Case {
        const char* name;
        std::vector<int> counts;
        Matrix sums;
        double frameDuration;
        double minDuration;
        std::vector<ZeroVoteReembedder::Run> expected;
    };
    const Matrix zeros5(5, std::vector<double>{0.0, 0.0});
    const std::vector<Case> cases{
        {"short run dropped", {1, 1, 1, 0, 1}, zeros5, 0.5, 1.0, {{0, 3}}},
        {"run reaching the end", {1, 1, 1, 0, 1}, zeros5, 0.5, 0.5, {{0, 3}, {4, 5}}},
        {"two speakers never qualify", {2, 2, 1, 1, 1}, zeros5, 0.5, 0.0, {{2, 5}}},
        {"a vote breaks the run", {1, 1, 1, 1, 1}, {{0, 0}, {0, 0.5}, {0, 0}, {0, 0}, {0, 0}}, 0.5, 0.0, {{0, 1}, {2, 5}}},
        {"empty rows qualify", {1, 1}, {{}, {}}, 0.5, 1.0, {{0, 2}}},
        {"shorter list bounds the scan", {1, 1, 1, 1}, {{0}, {0}}, 0.5, 0.0, {{0, 2}}},
        {"no frame duration", {1, 1, 1}, {{0}, {0}, {0}}, 0.0, 0.0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZeroVoteReembedder::detectRuns(c.counts, c.sums, c.frameDuration, c.minDuration), c.expected)
            << c.name;
}

TEST(ZeroVoteReembedder, AssignmentPicksTheNearestCentroidOrNothing) {
    // Centroids 1 and 2 both have cosine √0.5 with {0, 1, 1}; the tie goes to the lower index.
    const auto equal = ZeroVoteReembedder::assignment({0, 1, 1}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    ASSERT_TRUE(equal);
    EXPECT_EQ(equal->clusterIndex, 1);
    ASSERT_EQ(equal->cosines.size(), 3u);
    EXPECT_DOUBLE_EQ(equal->cosines[0], 0.0);
    EXPECT_DOUBLE_EQ(equal->cosines[1], std::sqrt(0.5));

    // The direction counts, not the length: {-2, 0} has a cosine of about 0.98 with the embedding,
    // {0, 1} about 0.2 and {1, 0} a negative one.
    const auto nearest = ZeroVoteReembedder::assignment({-1, 0.2}, {{1, 0}, {0, 1}, {-2, 0}});
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->clusterIndex, 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> embedding;
        Matrix centroids;
    };
    // One unusable centroid rejects the whole assignment, even when another could be compared, as
    // in the length mismatch and zero centroid cases. A zero vector has no direction, so its
    // cosine is undefined.
    const std::vector<Case> none{
        {"empty embedding", {}, {{1}}},
        {"no centroids", {1, 0}, {}},
        {"NaN value", {nan, 1}, {{1, 0}}},
        {"infinite value", {inf, 1}, {{1, 0}}},
        {"length mismatch", {1, 0}, {{1, 0}, {1, 0, 0}}},
        {"zero embedding", {0, 0}, {{1, 0}}},
        {"zero centroid", {1, 0}, {{1, 0}, {0, 0}}},
    };
    for (const auto& c : none) EXPECT_FALSE(ZeroVoteReembedder::assignment(c.embedding, c.centroids)) << c.name;
}

// Local speaker 0 talks through 10 frames of 0.1 s; it is clustered (cluster
// 0) only on frames [0, 5), local speaker 1 on [5, 10) was never clustered.
SegmentationOutput halfUnvoted() { return segmentation({window(10, 3, {{0, 0, 5}, {1, 5, 10}})}, 0.1); }

OfflineReconstruction zeroVoteOn() {
    auto r = permissive();
    r.config.zeroVoteReembed.enabled = true;
    // The second half of halfUnvoted() counts one speaker and gets no votes for 0.5 s, so a
    // minimum of 0.4 lets that run qualify.
    r.config.zeroVoteReembed.minDurationSeconds = 0.4;
    return r;
}

TEST_F(ReconstructionLogged, ZeroVoteRunsGoToTheNearestCentroid) {
    std::vector<std::pair<double, double>> calls;
    // Records the span it is asked for and returns a vector along the second axis, which makes
    // cluster 1 (S2) the nearest with cosine 1. Its length of 2 must not matter.
    const auto embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        calls.emplace_back(start, end);
        return std::vector<float>{0.0f, 2.0f, 0.0f};
    };
    const auto segments = zeroVoteOn().buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids, embedder);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 0.5f}, {"S2", 0.5f, 1.0f}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].first, 0.5);
    EXPECT_DOUBLE_EQ(calls[0].second, 1.0);
    EXPECT_TRUE(log->has("Zero-vote re-embed [0.50s\u20131.00s]: assigned S2 (cosines [0.000, 1.000, 0.000])"));

    // Disabled (the default), or no embedder: the run names nobody.
    calls.clear();
    EXPECT_EQ(spans(permissive().buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids, embedder)),
              (std::vector<Span>{{"S1", 0.0f, 0.5f}}));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(spans(zeroVoteOn().buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids)),
              (std::vector<Span>{{"S1", 0.0f, 0.5f}}));

    // A run shorter than the minimum is left alone.
    auto strict = zeroVoteOn();
    // The run lasts 0.5 s, below 0.6, so the embedder must not be asked at all.
    strict.config.zeroVoteReembed.minDurationSeconds = 0.6;
    strict.buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids, embedder);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ReconstructionLogged, ZeroVoteTiesGoToTheLowerIndex) {
    const auto embedder = [](double, double) -> std::optional<std::vector<float>> {
        return std::vector<float>{0.0f, 1.0f, 1.0f};
    };
    // Normalising {0, 1, 1} gives a cosine of 0.707 with both S2 and S3, and the lower index is
    // chosen.
    const auto segments = zeroVoteOn().buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids, embedder);
    EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 0.5f}, {"S2", 0.5f, 1.0f}}));
    EXPECT_TRUE(log->has("Zero-vote re-embed [0.50s\u20131.00s]: assigned S2 (cosines [0.000, 0.707, 0.707])"));
}

TEST_F(ReconstructionLogged, FailedZeroVoteEmbeddingKeepsTheFramesAndWarns) {
    const std::string warning = "Zero-vote re-embed [0.50s\u20131.00s]: embedding failed; keeping tie-break assignment";
    // Each entry is a different way to fail: no result, no direction, a length unlike the
    // centroids', a NaN and an exception. The exception must not escape buildSegments, and all of
    // them lead to the same warning.
    const std::vector<std::pair<const char*, OfflineReconstruction::SpanEmbedder>> embedders{
        {"nothing", [](double, double) -> std::optional<std::vector<float>> { return std::nullopt; }},
        {"zero vector", [](double, double) -> std::optional<std::vector<float>> { return std::vector<float>(3, 0.0f); }},
        {"wrong length", [](double, double) -> std::optional<std::vector<float>> { return std::vector<float>{1.0f}; }},
        {"NaN", [](double, double) -> std::optional<std::vector<float>> {
             return std::vector<float>{std::nanf(""), 1.0f, 0.0f};
         }},
        {"throws", [](double, double) -> std::optional<std::vector<float>> { throw std::runtime_error("model"); }},
    };
    for (const auto& [name, embedder] : embedders) {
        // The same text is expected for each embedder, so a warning left from the previous one
        // would hide a missing one.
        log->clear();
        const auto segments = zeroVoteOn().buildSegments(halfUnvoted(), {{0, -2, -2}}, threeCentroids, embedder);
        // The unvoted half stays unnamed, the same result as with the feature off.
        EXPECT_EQ(spans(segments), (std::vector<Span>{{"S1", 0.0f, 0.5f}})) << name;
        EXPECT_TRUE(log->has(warning)) << name;
    }
}

TEST(OfflineReconstruction, SpeakerDatabaseHoldsTheMeanEmbeddingPerSpeaker) {
    const std::vector<TimedSpeakerSegment> segments{
        {"S1", {1.0f, 2.0f}, 0.0f, 1.0f, 1.0f},
        {"S2", {4.0f, 4.0f}, 0.0f, 9.0f, 1.0f},
        {"S1", {3.0f, 6.0f}, 2.0f, 2.5f, 1.0f},
        {"S1", {100.0f}, 3.0f, 4.0f, 1.0f},  // other length: left out
    };
    // The mean is unweighted: the two S1 segments last 1.0 s and 0.5 s, yet (1 + 3) / 2 = 2 and (2
    // + 6) / 2 = 4. Weighting by duration would give about 1.67 and 3.33.
    const auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
    ASSERT_EQ(database.size(), 2u);
    EXPECT_EQ(database.at("S1"), (std::vector<float>{2.0f, 4.0f}));
    EXPECT_EQ(database.at("S2"), (std::vector<float>{4.0f, 4.0f}));
    EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
}

}  // namespace OfflineReconstructionTests
