/*
 * Checks how a DiarizerTimeline turns a stream of frame probabilities into segments. A value above
 * the onset starts a run and one below the offset ends it; the segment then stays pending as long
 * as a later run could still merge with it. Finalised frames advance the frame count, while
 * tentative ones are look-ahead that the next chunk replaces. The tests compare the update
 * returned by a feed with the speakers' own lists, then cover the bounded prediction store,
 * rejected input and random streams cut at random places.
 */
#include "nimbrel/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace DiarizerTimelineTests {

using nimbrel::DiarizerActivityType;
using nimbrel::DiarizerChunkResult;
using nimbrel::DiarizerSegment;
using nimbrel::DiarizerTimeline;
using nimbrel::DiarizerTimelineConfig;
using nimbrel::DiarizerTimelineError;

using Span = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // slot, start, end

// Takes the minimum lengths first and the pads last, the reverse of make's order, so that a case
// can give the minimums alone. oneSlot(3, 0, 1, 1) asks for three active frames, merges no gaps
// and pads one frame on each side.
DiarizerTimelineConfig oneSlot(std::int64_t minFramesOn = 0, std::int64_t minFramesOff = 0, std::int64_t onsetPad = 0,
                               std::int64_t offsetPad = 0) {
    return DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, onsetPad, offsetPad, minFramesOn, minFramesOff);
}

std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<Span> out;
    for (const auto& s : segments) out.emplace_back(s.speakerIndex, s.startFrame, s.endFrame);
    return out;
}

// Every segment of every speaker, finalised then tentative, with activity.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>> allSegments(const DiarizerTimeline& timeline) {
    // Activity is kept as a plain float and compared exactly, so two timelines match only when
    // they arrive at the same mean, not just a close one.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>> out;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& s : speaker->finalizedSegments()) out.emplace_back(slot, s.startFrame, s.endFrame, s.activity);
        for (const auto& s : speaker->tentativeSegments()) out.emplace_back(slot, s.startFrame, s.endFrame, s.activity);
    }
    return out;
}

TEST(DiarizerTimelinePass, PendingSegmentWaitsForTheBoundary) {
    DiarizerTimeline timeline(oneSlot(0, 2));
    auto update = timeline.addPredictions({0.2f, 0.8f, 0.9f, 0.3f}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());  // ends at 3, boundary 4 - 2 = 2
    ASSERT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 1, 3}}));
    // The mean of 0.8 and 0.9; the quiet frames 0 and 3 don't count.
    EXPECT_NEAR(update.tentativeSegments[0].activity, 0.85f, 1e-6f);
    EXPECT_FALSE(update.tentativeSegments[0].isFinalized);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 4);

    // Frames 3 and 4 are now a gap of two, and a run starting at frame 5 would still merge. That
    // is why a segment must end below the boundary, not on it, before it is emitted.
    update = timeline.addPredictions({0.1f}, {});  // boundary 3: still pending
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 1, 3}}));
    EXPECT_EQ(update.chunkResult.startFrame, 4);

    update = timeline.addPredictions({0.1f}, {});  // boundary 4: emitted
    ASSERT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1, 3}}));
    EXPECT_TRUE(update.finalizedSegments[0].isFinalized);
    EXPECT_NEAR(update.finalizedSegments[0].activity, 0.85f, 1e-6f);
    EXPECT_TRUE(update.tentativeSegments.empty());
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->finalizedSegmentCount(), 1);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);

    // With no gap to wait for, the boundary is 4 itself, and the end at 3 already lies below it.
    DiarizerTimeline immediate(oneSlot(0, 0));
    update = immediate.addPredictions({0.2f, 0.8f, 0.9f, 0.3f}, {});
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1, 3}}));
    EXPECT_TRUE(update.tentativeSegments.empty());
}

TEST(DiarizerTimelinePass, PadsMinimumRunsGapsAndThresholds) {
    struct Case {
        const char* name;
        DiarizerTimelineConfig config;
        std::vector<float> finalized;
        std::vector<Span> expected;  // after finalize, in time order
    };
    // Both thresholds are 0.5 and compared strictly. A value of exactly 0.5 is not above the
    // onset, so it starts nothing, and not below the offset, so after hi it carries the run on
    // until 0.49 ends it at frame 3.
    const float hi = 0.9f;
    const float lo = 0.1f;
    // The minimum run counts active frames without pads: two active frames padded to four still
    // miss a minimum of three. A gap equal to minFramesOff merges and one frame more splits. In
    // the last case the run at frame 4 reopens the pending {0, 3}, proves too short, and must
    // leave that segment with its old end.
    const std::vector<Case> cases{
        {"onset pad reaches before frame 0", oneSlot(0, 0, 2, 1), {hi, hi, lo, lo, lo, lo, lo}, {{0, -2, 3}}},
        {"two active frames are too short", oneSlot(3), {lo, hi, hi, lo, lo, lo}, {}},
        {"three active frames are enough", oneSlot(3), {lo, hi, hi, hi, lo, lo}, {{0, 1, 4}}},
        {"short run with pads is still short", oneSlot(3, 0, 1, 1), {lo, hi, hi, lo, lo, lo, lo, lo}, {}},
        {"gap of two frames merges", oneSlot(0, 2), {hi, hi, hi, hi, lo, lo, hi, hi, hi, lo, lo, lo, lo, lo}, {{0, 0, 9}}},
        {"gap of three frames splits", oneSlot(0, 2), {hi, hi, hi, hi, lo, lo, lo, hi, hi, lo, lo, lo, lo, lo},
         {{0, 0, 4}, {0, 7, 9}}},
        {"probability equal to the onset does not start", oneSlot(), {0.5f, 0.5f, lo}, {}},
        {"probability equal to the offset keeps going", oneSlot(), {hi, 0.5f, 0.5f, 0.49f, lo}, {{0, 0, 3}}},
        {"NaN ends a run and starts none", oneSlot(), {hi, std::nanf(""), std::nanf(""), hi, lo}, {{0, 0, 1}, {0, 3, 4}}},
        {"a short run does not drop the pending segment it reopened", oneSlot(3, 3),
         {hi, hi, hi, lo, hi, lo, lo, lo, lo, lo, lo, lo}, {{0, 0, 3}}},
    };
    for (const auto& c : cases) {
        DiarizerTimeline timeline(c.config);
        timeline.addPredictions(c.finalized, {});
        // Segments still waiting for the boundary are tentative after the feed. finalize moves
        // them over, so the loop below finds them all in one list.
        timeline.finalize();
        std::vector<Span> got;
        for (const auto& [slot, speaker] : timeline.speakers()) {
            for (const auto& s : speaker->finalizedSegments()) got.emplace_back(slot, s.startFrame, s.endFrame);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(DiarizerTimelinePass, MergedSegmentAveragesEveryActiveFrame) {
    DiarizerTimeline timeline(oneSlot(0, 2));
    const auto update = timeline.addPredictions({0.6f, 0.8f, 0.1f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    // The gap at frame 2 is bridged by the merge, but its 0.1 stays out of the mean: 2.1 / 3 =
    // 0.7. Counting it would give 0.55.
    ASSERT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 0, 4}}));
    EXPECT_NEAR(update.finalizedSegments[0].activity, (0.6f + 0.8f + 0.7f) / 3, 1e-6f);

    auto logits = oneSlot();
    logits.activityType = DiarizerActivityType::logits;
    DiarizerTimeline logitTimeline(logits);
    const auto logitUpdate = logitTimeline.addPredictions({0.8f, 0.9f, 0.1f}, {});
    ASSERT_EQ(logitUpdate.finalizedSegments.size(), 1u);
    // Each frame becomes log(p / (1 - p)) before averaging: 0.8 gives log 4 and 0.9 gives log 9,
    // about 1.79 together. Converting the mean 0.85 afterwards would give about 1.73, which the
    // tolerance tells apart.
    EXPECT_NEAR(logitUpdate.finalizedSegments[0].activity, (std::log(4.0f) + std::log(9.0f)) / 2, 1e-5f);
}

TEST(DiarizerTimelinePass, TentativeTailsAreRebuiltEachChunk) {
    // Two slots, minFramesOn 2: slot 0 is speaking at the edge, slot 1 starts in the tentative block.
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 1, 2, 0));
    auto update = timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {0.9f, 0.9f, 0.9f, 0.9f});
    EXPECT_TRUE(update.finalizedSegments.empty());
    // Both tails reach the end of the tentative block (frame 4) plus the offset pad.
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 5}, {1, 2, 5}}));
    EXPECT_EQ(timeline.numTentativeFrames(), 2);

    // The next chunk replaces the tentative view; an empty chunk still shows it.
    update = timeline.addPredictions({}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    // Without look-ahead the run reaches only to the frame count, 2, plus the pad of one. Slot 1
    // keeps its speaker object even though its only segment is gone.
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 3}}));
    EXPECT_EQ(timeline.speakers().at(1)->segmentCount(), 0);  // slot 1's tail went with its predictions
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);

    // A one-frame run in the tentative block is too short to show.
    update = timeline.addPredictions({0.9f, 0.1f}, {0.1f, 0.9f});
    // Slot 0 is active in frame 2 and quiet in the tentative frame 3, so the run ends at 3 and the
    // pad makes it 4.
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 4}}));
}

TEST(DiarizerTimelinePass, TrailingTailOfAReopenedSegmentWaitsForItsRun) {
    // minFramesOn 2, minFramesOff 2: frames 0..1 make a pending segment, a new run at 3 reopens it.
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, 0, 0, 2, 2));
    auto update = timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.9f}, {});
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 2}}));  // run of one: old segment alone
    update = timeline.addPredictions({}, {0.9f});
    // Frames 3 and 4 make a run of two, so the segment now spans the quiet frame 2 as well. The
    // tentative 0.9 alone was enough to show the extension.
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 5}}));  // now long enough: extended
}

TEST(DiarizerTimelinePass, SlotsAreListedInOrderAndOptionallyNotStored) {
    auto config = DiarizerTimelineConfig::make(3, 0.08f);
    // Slot 2 speaks first, then slot 0.
    const std::vector<float> frames{0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    DiarizerTimeline stored(config);
    const auto update = stored.addPredictions(frames, {});
    // The update goes slot by slot, not by time: slot 0's later segment comes before slot 2's
    // earlier one.
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 2, 3}, {2, 0, 1}}));
    EXPECT_EQ(stored.speakers().size(), 2u);
    EXPECT_TRUE(stored.hasSegments());

    config.storeSegments = false;
    DiarizerTimeline unstored(config);
    // Turning storage off doesn't change what the update reports, so a caller can keep the
    // segments itself; the timeline just creates no speakers.
    EXPECT_EQ(spans(unstored.addPredictions(frames, {}).finalizedSegments), spans(update.finalizedSegments));
    EXPECT_TRUE(unstored.speakers().empty());
    EXPECT_FALSE(unstored.hasSegments());
}

TEST(DiarizerTimelineStore, TrimsToTheMostRecentFrames) {
    auto config = DiarizerTimelineConfig::make(2, 0.08f);
    config.maxStoredFrames = 10;
    DiarizerTimeline timeline(config);
    for (int chunk = 0; chunk < 5; ++chunk) {
        std::vector<float> values;
        for (int f = 0; f < 5; ++f) {
            const int frame = chunk * 5 + f;
            // Each value encodes its frame, and slot 1 adds 0.001, so a read from the wrong frame
            // or slot gives a different number: slot 1 at frame 24 is 0.241.
            values.push_back(static_cast<float>(frame) / 100);
            values.push_back(static_cast<float>(frame) / 100 + 0.001f);
        }
        timeline.addPredictions(values, {0.7f, 0.8f});
    }
    EXPECT_EQ(timeline.finalizedPredictions().size(), 20u);  // frames 15..24
    EXPECT_EQ(timeline.numFinalizedFrames(), 25);
    // Frame numbers stay absolute after trimming: 14 has been dropped and reads as NaN, while 15
    // is now the oldest one stored. Frame 25 exists only in the tentative block, so this lookup
    // gives NaN for it too.
    EXPECT_TRUE(std::isnan(timeline.probability(0, 14)));
    EXPECT_FLOAT_EQ(timeline.probability(0, 15), 0.15f);
    EXPECT_FLOAT_EQ(timeline.probability(1, 24), 0.241f);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 25)));
    EXPECT_TRUE(std::isnan(timeline.probability(2, 20)));
    EXPECT_TRUE(std::isnan(timeline.probability(-1, 20)));
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 25), 0.8f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 24)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 26)));
    EXPECT_EQ(timeline.numFrames(), 26);
    EXPECT_FLOAT_EQ(timeline.duration(), 26 * 0.08f);

    // Finalising stores the tentative frame too, still within the bound.
    timeline.finalize();
    EXPECT_EQ(timeline.finalizedPredictions().size(), 20u);
    EXPECT_FLOAT_EQ(timeline.probability(1, 25), 0.8f);
    // Frame 25 came in and pushed 15 out, so the store now covers 16 to 25.
    EXPECT_TRUE(std::isnan(timeline.probability(0, 15)));

    config.maxStoredFrames = 0;
    // With a bound of 0 nothing is stored, yet frames still count: three chunks of two make 6.
    // Frame positions must therefore come from the counter, not from the size of the stored array.
    DiarizerTimeline none(config);
    for (int chunk = 0; chunk < 3; ++chunk) none.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {0.9f, 0.1f});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.numFinalizedFrames(), 6);
    for (std::int64_t frame = -1; frame < 8; ++frame) EXPECT_TRUE(std::isnan(none.probability(0, frame)));
    none.finalize();
    EXPECT_TRUE(none.finalizedPredictions().empty());
}

TEST(DiarizerTimelineStore, StoredFramesStayBoundedOverALongStream) {
    auto config = DiarizerTimelineConfig::make(4, 0.08f);
    config.maxStoredFrames = 50;
    DiarizerTimeline timeline(config);
    const std::vector<float> chunk(4 * 7, 0.2f);
    // The count grows by 7 a chunk to 14000, while the store holds 50 frames of 4 slots, 200
    // values. The tentative copy is replaced on each call and adds nothing to the count.
    for (int i = 0; i < 2000; ++i) timeline.addPredictions(chunk, chunk);
    EXPECT_EQ(timeline.finalizedPredictions().size(), 200u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 14000);
}

TEST(DiarizerTimelineFeeding, FinalizeMovesTentativeSegmentsAsTheyAre) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 0, 5));
    const auto update = timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.9f}, {0.9f, 0.9f});
    // Slot 0's new tentative run reopens its pending segment; slot 1 runs to the edge.
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 3}, {1, 1, 3}}));
    timeline.finalize();
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_TRUE(timeline.tentativePredictions().empty());
    EXPECT_EQ(timeline.finalizedPredictions().size(), 6u);
    for (const auto& [slot, speaker] : timeline.speakers()) {
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
        ASSERT_EQ(speaker->finalizedSegmentCount(), 1);
        // The segments change lists without being recomputed, and the false flag still sets them
        // apart from those the pass emitted itself.
        EXPECT_FALSE(speaker->finalizedSegments()[0].isFinalized);
    }
}

TEST(DiarizerTimelineFeeding, MisalignedArraysChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {0.9f, 0.1f});
    const auto before = allSegments(timeline);
    try {
        // The finalised part is one whole frame and would be accepted alone. It must not go in
        // when the tentative part is rejected, or the count checked below would be 3 instead of 2.
        timeline.addPredictions({0.9f, 0.1f}, std::vector<float>(7, 0.9f));
        FAIL() << "expected a misalignment error";
    } catch (const DiarizerTimelineError& error) {
        const auto* kind = std::get_if<DiarizerTimelineError::MisalignedTentativePredictions>(&error.kind());
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->count, 7);
        EXPECT_EQ(kind->speakerCount, 2);
        EXPECT_STREQ(error.what(), "The number of tentative predictions (7) isn't a multiple of the speaker count (2).");
    }
    // The finalised array is checked first.
    try {
        timeline.addChunk(DiarizerChunkResult(0, std::vector<float>(3, 0.9f), 1, std::vector<float>(7, 0.9f), 3));
        FAIL() << "expected a misalignment error";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_TRUE(std::holds_alternative<DiarizerTimelineError::MisalignedFinalizedPredictions>(error.kind()));
    }
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.finalizedPredictions().size(), 4u);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));
    EXPECT_EQ(allSegments(timeline), before);
}

TEST(DiarizerTimelineFeeding, ChunksContinueAtTheCursorWhateverTheirStartFrame) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.1f, 0.1f}, {});
    // Two frames have been counted, so the active one lands on frame 2, not on 100.
    const auto update = timeline.addChunk(DiarizerChunkResult(100, {0.9f, 0.1f}, 2, {}, 0));
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 2, 3}}));
    EXPECT_EQ(update.chunkResult.startFrame, 100);  // handed back unchanged
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
}

TEST(DiarizerTimelineFeeding, NoSlotsAcceptsOnlyEmptyArrays) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(0, 0.08f));
    const auto update = timeline.addPredictions({}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(timeline.numFrames(), 0);
    // With no slots a frame holds no values, so even a single one has no place and is rejected. A
    // negative slot count already fails at construction.
    EXPECT_THROW(timeline.addPredictions({0.5f}, {}), DiarizerTimelineError);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 0)));
    EXPECT_THROW(DiarizerTimeline(DiarizerTimelineConfig::make(-1, 0.08f)), std::invalid_argument);
}

// However the stream is cut into chunks, the final segments are the same.
TEST(DiarizerTimelineFeeding, ChunkingDoesNotChangeTheFinalSegments) {
    // The fixed seed gives the same streams on each run of a build, so a failing round can be
    // repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> small(0, 3);
    for (int round = 0; round < 40; ++round) {
        const std::int64_t slots = 1 + round % 3;
        // With the onset at 0.6 and the offset at 0.4, a level in between keeps a run going but
        // can't start one. Pads and minimums vary from 0 to 3 for each round.
        const auto config = DiarizerTimelineConfig::make(slots, 0.08f, 0.6f, 0.4f, small(random), small(random),
                                                         small(random), small(random), DiarizerActivityType::sigmoids);
        const int frames = 120;
        std::vector<float> all;
        float level = 0;
        for (int i = 0; i < frames * slots; ++i) {
            // Runs rather than noise, so segments form and merge.
            if (unit(random) < 0.25f) level = unit(random);
            // A level is held for four values on average. As the array runs frame by frame, it
            // also spreads across the slots of a frame.
            all.push_back(level);
        }

        DiarizerTimeline whole(config);
        whole.addPredictions(all, {});
        whole.finalize();

        DiarizerTimeline streamed(config);
        std::int64_t frame = 0;
        while (frame < frames) {
            const std::int64_t take = std::min<std::int64_t>(frames - frame, 1 + small(random) * 5);
            // Look-ahead is 0, 3, 6 or 9 frames, cut where the stream ends; new frames come in
            // steps of 1, 6, 11 or 16.
            const std::int64_t look = std::min<std::int64_t>(frames - frame - take, small(random) * 3);
            const auto at = all.begin() + frame * slots;
            streamed.addPredictions(std::vector<float>(at, at + take * slots),
                                    std::vector<float>(at + take * slots, at + (take + look) * slots));
            // Look-ahead doesn't move the position, so those frames are fed again as finalised
            // ones later. The last chunk has none left, so finalize adds no predictions and the
            // stored array can equal the whole input.
            frame += take;
        }
        streamed.finalize();

        DiarizerTimeline rebuilt(all, config, true);
        // The comparison includes the activity means, so the running sums have to cover the same
        // frames wherever the cuts fall, with nothing left over from a replaced tentative view.
        EXPECT_EQ(allSegments(streamed), allSegments(whole)) << "round " << round;
        EXPECT_EQ(allSegments(rebuilt), allSegments(whole)) << "round " << round;
        EXPECT_EQ(streamed.finalizedPredictions(), all);
    }
}

}  // namespace DiarizerTimelineTests
