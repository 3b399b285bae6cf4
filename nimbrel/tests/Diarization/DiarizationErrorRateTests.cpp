#include "nimbrel/Diarizer/DiarizationErrorRate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace DiarizationErrorRateTests {

using nimbrel::DERResult;
using nimbrel::DERSpeakerSegment;
using nimbrel::DiarizationDER;
using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Seconds compared at a fraction of a 10 ms frame.
void expectSeconds(const DERResult& result, double miss, double falseAlarm, double confusion, double total) {
    EXPECT_NEAR(result.miss, miss, 1e-9);
    EXPECT_NEAR(result.falseAlarm, falseAlarm, 1e-9);
    EXPECT_NEAR(result.confusion, confusion, 1e-9);
    EXPECT_NEAR(result.totalRefSpeech, total, 1e-9);
}

TEST(DiarizationDER, IdenticalSpeechUnderOtherLabelsScoresZero) {
    const Segments ref{{"alice", 0.0, 1.0}, {"bob", 1.0, 2.5}, {"alice", 3.0, 4.0}, {"carol", 3.5, 5.0}};
    Segments hyp;
    const std::map<std::string, std::string> rename{{"alice", "S2"}, {"bob", "S0"}, {"carol", "S1"}};
    for (const auto& segment : ref) hyp.push_back({rename.at(segment.speaker), segment.start, segment.end});
    for (double collar : {0.0, 0.25}) {
        const auto result = DiarizationDER::compute(ref, hyp, 0.01, collar);
        EXPECT_EQ(result.der, 0.0) << collar;
        EXPECT_EQ(result.miss + result.falseAlarm + result.confusion, 0.0);
        EXPECT_GT(result.totalRefSpeech, 0.0);
        EXPECT_EQ(result.mapping, (Mapping{{"S0", "bob"}, {"S1", "carol"}, {"S2", "alice"}}));
    }
}

// Random references relabelled and shuffled: whatever the overlaps and ties,
// the best mapping recovers every speaker and the error is zero.
TEST(DiarizationDER, RandomRelabelledReferencesScoreZero) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> time(0.0, 20.0);
    std::uniform_int_distribution<int> speaker(0, 4);
    for (int round = 0; round < 40; ++round) {
        Segments ref, hyp;
        for (int i = 0; i < 12; ++i) {
            const double a = time(rng), b = time(rng);
            ref.push_back({"ref" + std::to_string(speaker(rng)), std::min(a, b), std::max(a, b)});
        }
        for (const auto& segment : ref) hyp.push_back({"hyp-" + segment.speaker, segment.start, segment.end});
        std::shuffle(hyp.begin(), hyp.end(), rng);
        const auto result = DiarizationDER::compute(ref, hyp, 0.01, round % 2 == 0 ? 0.0 : 0.5);
        EXPECT_EQ(result.der, 0.0) << "round " << round;
        for (const auto& [from, to] : result.mapping) EXPECT_EQ(from, "hyp-" + to);
    }
}

TEST(DiarizationDER, MissFalseAlarmAndConfusion) {
    // Nothing hypothesised: all of the reference is missed.
    {
        const auto result = DiarizationDER::compute({{"A", 0.0, 1.0}, {"B", 2.0, 2.5}}, {}, 0.01, 0.0);
        expectSeconds(result, 1.5, 0.0, 0.0, 1.5);
        EXPECT_NEAR(result.der, 1.0, 1e-12);
        EXPECT_TRUE(result.mapping.empty());
    }
    // Two reference speakers at once, one hypothesis speaker: one missed speaker per
    // overlapped frame; the tie in overlap goes to the first reference speaker,
    // so the second one's solo stretch is confusion.
    {
        const auto result = DiarizationDER::compute({{"A", 0.0, 1.0}, {"B", 0.5, 1.5}}, {{"X", 0.0, 1.5}}, 0.01, 0.0);
        expectSeconds(result, 0.5, 0.0, 0.5, 2.0);
        EXPECT_NEAR(result.der, 0.5, 1e-12);
        EXPECT_EQ(result.mapping, (Mapping{{"X", "A"}}));
    }
    // A hypothesis speaker that never meets a reference speaker stays unmapped
    // and its speech is false alarm.
    {
        const auto result = DiarizationDER::compute({{"A", 0.0, 1.0}}, {{"Y", 0.0, 1.0}, {"Z", 2.0, 2.5}}, 0.01, 0.0);
        expectSeconds(result, 0.0, 0.5, 0.0, 1.0);
        EXPECT_NEAR(result.der, 0.5, 1e-12);
        EXPECT_EQ(result.mapping, (Mapping{{"Y", "A"}}));
    }
    // Two hypothesis speakers for one reference speaker: the one left without a
    // reference speaker is unmapped and its half is confusion.
    {
        const auto result = DiarizationDER::compute({{"A", 0.0, 2.0}}, {{"Y", 0.0, 1.0}, {"Z", 1.0, 2.0}}, 0.01, 0.0);
        expectSeconds(result, 0.0, 0.0, 1.0, 2.0);
        EXPECT_EQ(result.mapping, (Mapping{{"Y", "A"}}));
    }
    // Hypothesis speech with no reference speech: false alarm, but a rate of 0.
    {
        const auto result = DiarizationDER::compute({}, {{"X", 1.0, 2.0}}, 0.01, 0.0);
        expectSeconds(result, 0.0, 1.0, 0.0, 0.0);
        EXPECT_EQ(result.der, 0.0);
        EXPECT_TRUE(result.mapping.empty());
    }
}

// Overlaps X-A 10, X-B 9, Y-A 9, Y-B 0 frames: taking the largest overlap first
// (X to A) would total 10; the one-to-one optimum (X to B, Y to A) totals 18.
TEST(DiarizationDER, MappingMaximisesTotalOverlap) {
    const Segments ref{{"A", 0.0, 19.0}, {"B", 30.0, 39.0}};
    const Segments hyp{{"X", 0.0, 10.0}, {"Y", 10.0, 19.0}, {"X", 30.0, 39.0}};
    const auto result = DiarizationDER::compute(ref, hyp, 1.0, 0.0);
    EXPECT_EQ(result.mapping, (Mapping{{"X", "B"}, {"Y", "A"}}));
    expectSeconds(result, 0.0, 0.0, 10.0, 28.0);
}

TEST(DiarizationDER, CollarAroundReferenceBoundaries) {
    // Reference frames 100 to 199; collars of 0.5 s cover 75-124 and 175-224.
    const Segments ref{{"A", 1.0, 2.0}};
    const auto missed = DiarizationDER::compute(ref, {}, 0.01, 0.5);
    expectSeconds(missed, 0.5, 0.0, 0.0, 0.5);  // frames 125 to 174
    EXPECT_NEAR(missed.der, 1.0, 1e-12);

    // One hypothesis frame at a time outside the reference: false alarm only where scored.
    const std::vector<std::pair<int, bool>> probes{{0, true}, {74, true}, {75, false}, {99, false},
                                                   {224, false}, {225, true}, {300, true}};
    for (const auto& [frame, scored] : probes) {
        const Segments hyp{{"X", frame * 0.01, (frame + 1) * 0.01}};
        const auto result = DiarizationDER::compute(ref, hyp, 0.01, 0.5);
        EXPECT_NEAR(result.falseAlarm, scored ? 0.01 : 0.0, 1e-12) << "frame " << frame;
    }
    // Hypothesis boundaries make no collar; zero-length reference segments make none either.
    const auto withHyp = DiarizationDER::compute({{"A", 1.0, 2.0}, {"A", 1.5, 1.5}}, {{"X", 1.5, 1.6}}, 0.01, 0.5);
    EXPECT_NEAR(withHyp.totalRefSpeech, 0.5, 1e-12);
    EXPECT_NEAR(withHyp.miss, 0.4, 1e-12);
}

TEST(DiarizationDER, FrameRounding) {
    // Halves round down: 0.005 s with a 10 ms step starts at frame 0, 0.015 s ends before frame 1.
    const auto halves = DiarizationDER::compute({{"A", 0.005, 0.015}}, {{"X", 0.0, 0.01}}, 0.01, 0.0);
    expectSeconds(halves, 0.0, 0.0, 0.0, 0.01);
    // With a binary-exact step the same rule: 0.125 / 0.25 is exactly half a frame.
    const auto exact = DiarizationDER::compute({{"A", 0.125, 0.375}}, {{"X", 0.0, 0.2}}, 0.25, 0.0);
    expectSeconds(exact, 0.0, 0.0, 0.0, 0.25);
    // Zero-length and reversed segments bring their labels but no activity.
    const auto empty = DiarizationDER::compute({{"A", 0.0, 1.0}}, {{"X", 0.5, 0.5}, {"Y", 0.9, 0.2}}, 0.01, 0.0);
    expectSeconds(empty, 1.0, 0.0, 0.0, 1.0);
    EXPECT_TRUE(empty.mapping.empty());
    // Times before zero are clipped to the first frame, however far back.
    const auto early = DiarizationDER::compute({{"A", -1e300, 1.0}}, {{"X", -5.0, 0.5}}, 0.01, 0.0);
    expectSeconds(early, 0.5, 0.0, 0.0, 1.0);
    // A collar wider than the whole grid leaves nothing to score.
    const auto wide = DiarizationDER::compute({{"A", 0.0, 1.0}}, {}, 0.01, 1e300);
    expectSeconds(wide, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(wide.der, 0.0);
}

TEST(DiarizationDER, EmptyInputsScoreZero) {
    const auto none = DiarizationDER::compute({}, {}, 0.01, 0.25);
    EXPECT_EQ(none.der, 0.0);
    expectSeconds(none, 0.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(none.mapping.empty());
}

// The grid is sized by the inputs' latest end: bad numbers and grids too
// large to hold are refused before anything is allocated.
TEST(DiarizationDER, RefusesBadNumbersAndOversizedGrids) {
    struct Case {
        const char* what;
        Segments ref;
        Segments hyp;
        double step;
        double collar;
    };
    const Segments fine{{"A", 0.0, 1.0}};
    const std::vector<Case> cases{
        {"zero step", fine, {}, 0.0, 0.0},
        {"negative step", fine, {}, -0.01, 0.0},
        {"NaN step", fine, {}, nan, 0.0},
        {"infinite step", fine, {}, inf, 0.0},
        {"negative collar", fine, {}, 0.01, -0.1},
        {"NaN collar", fine, {}, 0.01, nan},
        {"infinite collar", fine, {}, 0.01, inf},
        {"NaN start", {{"A", nan, 1.0}}, {}, 0.01, 0.0},
        {"infinite end", fine, {{"X", 0.0, inf}}, 0.01, 0.0},
        {"negative infinite start", fine, {{"X", -inf, 1.0}}, 0.01, 0.0},
        {"NaN end in a zero-length list entry", {{"A", 1.0, nan}}, {}, 0.01, 0.0},
        {"end far in the future", {{"A", 0.0, 1e12}}, {}, 0.01, 0.0},
        {"one speaker, more frames than the grid allows", {{"A", 0.0, 3e6}}, {}, 0.01, 0.0},
        {"end at the largest double", fine, {{"X", 0.0, std::numeric_limits<double>::max()}}, 0.01, 0.0},
        {"tiny step", fine, {}, 1e-300, 0.0},
        {"reversed segment far out", fine, {{"X", 1e15, 1e14}}, 0.01, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(DiarizationDER::compute(c.ref, c.hyp, c.step, c.collar), std::invalid_argument) << c.what;
    }

    // The cell limit counts every distinct speaker: a grid that fits for one
    // speaker is refused for thousands.
    const double longest = (static_cast<double>(DiarizationDER::maxActivityCells) / 4096.0) * 0.01;
    EXPECT_NO_THROW(DiarizationDER::compute({{"A", 0.0, 1.0}}, {{"X", 0.0, 1.0}}, 0.01, 0.0));
    Segments many{{"A", 0.0, longest}};
    for (int i = 0; i < 4096; ++i) many.push_back({"S" + std::to_string(i), 0.0, 0.0});
    EXPECT_THROW(DiarizationDER::compute(many, {}, 0.01, 0.0), std::invalid_argument);
}

TEST(DiarizationDER, SegmentsCompareAndHashByValue) {
    const DERSpeakerSegment a{"A", 0.0, 1.0};
    EXPECT_EQ(a, (DERSpeakerSegment{"A", 0.0, 1.0}));
    EXPECT_NE(a, (DERSpeakerSegment{"A", 0.0, 1.5}));
    EXPECT_NE(a, (DERSpeakerSegment{"B", 0.0, 1.0}));
    std::unordered_set<DERSpeakerSegment> set{a, {"A", 0.0, 1.0}, {"A", 0.5, 1.0}};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace DiarizationErrorRateTests
