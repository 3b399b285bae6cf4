/*
 * Checks how a speaker's segment lists and a timeline's speaker slots behave under edits,
 * snapshots, rollback, resets and concurrent use. Predictions go in as flat arrays, frame by frame
 * with one value per slot, and the tests compare the resulting segments, the per-slot scratch
 * state or the identity of the speaker objects. The first tests drive a DiarizerSpeaker alone; the
 * later ones work through a DiarizerTimeline, which hands out the same shared objects it stores,
 * so a speaker held by a test shows what later calls do to it.
 */
#include "nimbrel/Diarizer/DiarizerSpeaker.hpp"
#include "nimbrel/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace DiarizerSpeakersTests {

using nimbrel::DiarizerSegment;
using nimbrel::DiarizerSpeaker;
using nimbrel::DiarizerTimeline;
using nimbrel::DiarizerTimelineConfig;
using nimbrel::SegmentScratch;

using Seg = std::tuple<std::int64_t, std::int64_t, bool>;  // start, end, isFinalized

// Cuts segments down to their bounds and finalised flag so that a whole list can be compared with
// a literal. End frames are exclusive: a run over frames 30 to 34 gives {30, 35}. Slot and
// activity are left out, so a difference in those doesn't show in comparisons made through it.
std::vector<Seg> segs(const std::vector<DiarizerSegment>& segments) {
    std::vector<Seg> out;
    for (const auto& s : segments) out.emplace_back(s.startFrame, s.endFrame, s.isFinalized);
    return out;
}

// Everything observable about a timeline except speaker ids.
auto state(const DiarizerTimeline& timeline) {
    // One snapshot supplies all the fields, so the tuple describes a single moment. The ids are
    // left out because two timelines that make their own speakers can never agree on them.
    auto snapshot = timeline.takeSnapshot();
    std::vector<std::tuple<std::int64_t, std::optional<std::string>, std::int64_t, std::vector<Seg>, std::vector<Seg>>> speakers;
    for (const auto& [slot, s] : snapshot.speakers) {
        speakers.emplace_back(slot, s.name, s.index, segs(s.finalizedSegments), segs(s.tentativeSegments));
    }
    return std::make_tuple(speakers, snapshot.finalizedPredictions, snapshot.tentativePredictions,
                           snapshot.numFinalizedFrames, snapshot.scratches);
}

DiarizerSegment seg(std::int64_t start, std::int64_t end, bool finalized) {
    return DiarizerSegment(0, start, end, finalized, 0.08f, 0.5f);
}

TEST(DiarizerSpeaker, ListsAndSums) {
    DiarizerSpeaker speaker(orvanta::platform::Uuid::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.lastSegment().has_value());
    speaker.append(seg(0, 10, true));
    speaker.append(seg(20, 25, true));
    speaker.append(seg(30, 34, false));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    EXPECT_EQ(speaker.segmentCount(), 3);
    // Lengths are end minus start: 10 + 5 finalised and 4 tentative frames make 19. append chose
    // the list from each segment's own flag.
    EXPECT_EQ(speaker.numSpeechFrames(), 19);
    EXPECT_EQ(speaker.numFinalizedSpeechFrames(), 15);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 4);
    EXPECT_NEAR(speaker.speechDuration(), 19 * 0.08f, 1e-5f);
    EXPECT_NEAR(speaker.tentativeSpeechDuration(), 4 * 0.08f, 1e-5f);
    EXPECT_EQ(speaker.lastSegment()->startFrame, 30);
    speaker.rename("Ana");
    EXPECT_EQ(speaker.description(), "Ana");

    // finalize puts the tentative segment behind the finalised ones but leaves its flag alone, so
    // {30, 34} ends up in the finalised list with isFinalized false. List and flag are therefore
    // two separate facts about a segment.
    speaker.finalize();
    EXPECT_EQ(segs(speaker.finalizedSegments()),
              (std::vector<Seg>{{0, 10, true}, {20, 25, true}, {30, 34, false}}));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);

    const auto id = speaker.id();
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.id(), id);
    EXPECT_EQ(speaker.name(), "Ana");
    EXPECT_EQ(speaker.index(), 2);
}

TEST(DiarizerSpeaker, PopsFromTheRightList) {
    DiarizerSpeaker speaker;
    speaker.appendFinalized(seg(0, 5, true));
    speaker.appendFinalized(seg(6, 8, true));
    EXPECT_EQ(speaker.popLast()->startFrame, 6);  // no tentative: from the finalised list
    speaker.appendTentative(seg(10, 12, false));
    // Passing true takes from the finalised list even though a tentative segment is waiting, so
    // frame 0 comes out and 10 stays for the popLast further down.
    EXPECT_EQ(speaker.popLast(true)->startFrame, 0);
    EXPECT_FALSE(speaker.popLastFinalized().has_value());
    speaker.appendFinalized(seg(1, 2, true));
    EXPECT_EQ(speaker.popLast()->startFrame, 10);  // tentative first
    EXPECT_FALSE(speaker.popLastTentative().has_value());
    // With false only the tentative list is asked. The finalised {1, 2} is still there, yet
    // nothing comes back; it is the call without an argument that falls back to the other list.
    EXPECT_FALSE(speaker.popLast(false).has_value());

    speaker.appendTentative(seg(20, 22, false));
    // The predicate sees just the segment that popLast would take. The finalised {1, 2} would pass
    // this test, but the tentative one from 20 comes first and fails it, so nothing is removed.
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame < 20; }).has_value());
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    // The throwing predicate must leave both lists as they were: one finalised and one tentative
    // segment remain.
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame >= 20; })->startFrame, 20);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return true; })->startFrame, 1);
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return true; }).has_value());
}

TEST(DiarizerSpeaker, SnapshotAndRollback) {
    DiarizerSpeaker speaker(orvanta::platform::Uuid::random(), 1, "Ana");
    speaker.append(seg(0, 5, true));
    auto snapshot = speaker.takeSnapshot();
    speaker.rename("Bea");
    speaker.reassign(3);
    speaker.append(seg(7, 9, false));

    // With true the current name survives while index and segments go back: 3 becomes 1 and the
    // tentative {7, 9} disappears. The same snapshot then serves again with false, which restores
    // the name too, so a rollback doesn't use it up.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Bea");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(segs(speaker.finalizedSegments()), (std::vector<Seg>{{0, 5, true}}));
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Ana");

    const DiarizerSpeaker copy(snapshot);
    EXPECT_NE(copy.id(), speaker.id());
    EXPECT_EQ(copy.name(), "Ana");
    EXPECT_EQ(copy.index(), 1);
    EXPECT_EQ(segs(copy.finalizedSegments()), (std::vector<Seg>{{0, 5, true}}));
}

TEST(DiarizerTimelineSpeakers, UpsertByNameChoosesTheSlot) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(3, 0.08f));
    const auto first = timeline.upsertSpeaker("Ana", 0);
    timeline.upsertSpeaker("Cid", 2);
    // Without a slot the name goes to a free one. Slots 0 and 2 are taken, so Bea gets 1. Once all
    // three are filled the same call returns null, as does a slot outside 0 to 2.
    const auto free = timeline.upsertSpeaker("Bea");
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->index(), 1);
    EXPECT_EQ(free->name(), "Bea");
    EXPECT_EQ(timeline.upsertSpeaker("Dan"), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Dan", 3), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Dan", -1), nullptr);
    EXPECT_EQ(timeline.speakers().size(), 3u);

    // An occupied slot keeps its speaker object: the name changes in place, and nullopt clears it.
    // Pointers from earlier calls still refer to the slot's speaker.
    const auto same = timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_EQ(same, first);
    EXPECT_EQ(same->id(), first->id());
    EXPECT_FALSE(same->name().has_value());

    DiarizerTimeline none(DiarizerTimelineConfig::make(0, 0.08f));
    EXPECT_EQ(none.upsertSpeaker("Ana"), nullptr);
}

TEST(DiarizerTimelineSpeakers, TransferTakesOnlyTheSegmentBeingBuilt) {
    // Slot 0 speaks over frames 30..34, then again from 40 into the edge.
    std::vector<float> frames(45, 0.1f);
    for (int f = 30; f < 35; ++f) frames[static_cast<std::size_t>(f)] = 0.9f;
    for (int f = 40; f < 45; ++f) frames[static_cast<std::size_t>(f)] = 0.9f;
    for (const bool runReachesEdge : {true, false}) {
        // minFramesOn 3: a two-frame run at the edge shows no segment of its own.
        DiarizerTimeline timeline(DiarizerTimelineConfig::make(1, 0.08f, 0.5f, 0.5f, 0, 0, 3, 0));
        auto input = frames;
        // Quieting frames 40 to 42 makes the last run begin at 43. Its two frames miss the minimum
        // of three, so the newest segment the old speaker owns is the finished one from 30.
        if (!runReachesEdge) std::fill(input.begin() + 40, input.begin() + 43, 0.1f);
        timeline.addPredictions(input, {});
        const auto old = timeline.speakers().at(0);
        const auto incoming = std::make_shared<DiarizerSpeaker>(orvanta::platform::Uuid::random(), 9, "Ana");
        // The speaker arrives with index 9 and takes on the slot's index, 0. With true the segment
        // under construction goes with it, while finished ones stay on the replaced speaker, which
        // the test keeps alive through old.
        EXPECT_EQ(timeline.upsertSpeaker(incoming, 0, true), incoming);
        EXPECT_EQ(incoming->index(), 0);
        EXPECT_EQ(timeline.speakers().at(0), incoming);
        if (runReachesEdge) {
            // The trailing segment from frame 40 moves; the one from 30 stays with the old speaker.
            EXPECT_EQ(segs(incoming->tentativeSegments()), (std::vector<Seg>{{40, 45, false}}));
            EXPECT_EQ(segs(old->finalizedSegments()), (std::vector<Seg>{{30, 35, true}}));
            EXPECT_EQ(old->tentativeSegmentCount(), 0);
            // The run continues under the new speaker.
            timeline.addPredictions({0.9f, 0.1f}, {});
            // Frame 45 is active and 46 quiet, so the run ends at 46. Its start at 40 shows that
            // the slot's scratch state came through the swap.
            EXPECT_EQ(segs(incoming->finalizedSegments()), (std::vector<Seg>{{40, 46, true}}));
        } else {
            // Building from 43, the last segment (from 30) is not the one being built.
            ASSERT_TRUE(timeline.takeSnapshot().scratches[0].speaking);
            // The run lives on in the scratch state but has no segment to hand over. Moving the
            // old speaker's last segment without comparing its start would give away {30, 35}.
            EXPECT_FALSE(incoming->hasSegments());
            EXPECT_EQ(segs(old->finalizedSegments()), (std::vector<Seg>{{30, 35, true}}));
        }
    }
}

TEST(DiarizerTimelineSpeakers, UpsertWithoutTransferForgetsTheRun) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {});
    const auto incoming = std::make_shared<DiarizerSpeaker>();
    timeline.upsertSpeaker(incoming, 0, false);
    // Passing false puts the slot's scratch back to its default, so the active frames 0 and 1 no
    // longer count towards a run.
    EXPECT_EQ(timeline.takeSnapshot().scratches[0], SegmentScratch{});
    // The slot starts silent: the quiet frame 2 ends nothing (kept, the run would
    // have become a segment 0..2); the next run starts at 4.
    const auto update = timeline.addPredictions({0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.finalizedSegments[0].startFrame, 4);
    EXPECT_EQ(segs(incoming->finalizedSegments()), (std::vector<Seg>{{4, 5, true}}));

    // Registering a speaker already in another slot moves it.
    timeline.upsertSpeaker(incoming, 1, false);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.speakers().at(1), incoming);
    EXPECT_EQ(incoming->index(), 1);
    EXPECT_EQ(timeline.upsertSpeaker(nullptr, 0, false), nullptr);
}

TEST(DiarizerTimelineSpeakers, RemoveSpeaker) {
    // minFramesOn 2: slot 1's one-frame run shows no segment, so the slot has no speaker.
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 2, 0));
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.9f}, {});  // slot 0 speaking, slot 1 starting
    ASSERT_FALSE(timeline.speakers().contains(1));
    EXPECT_EQ(timeline.removeSpeaker(2, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(-1, true), nullptr);
    // Slot 1 has no speaker yet, but its run is forgotten.
    EXPECT_EQ(timeline.removeSpeaker(1, true), nullptr);
    EXPECT_EQ(timeline.takeSnapshot().scratches[1], SegmentScratch{});
    EXPECT_TRUE(timeline.takeSnapshot().scratches[0].speaking);

    timeline.addPredictions({0.1f, 0.1f}, {});
    const auto removed = timeline.removeSpeaker(0, false);
    ASSERT_NE(removed, nullptr);
    // Frame 2 was quiet and closed slot 0's run at {0, 2}. The removed speaker is returned with
    // its segments, so a caller can still read them.
    EXPECT_EQ(segs(removed->finalizedSegments()), (std::vector<Seg>{{0, 2, true}}));
    EXPECT_FALSE(timeline.speakers().contains(0));
    // Slot 0 is active in frames 3 and 4, which meets the minimum of two, and frame 5 ends the
    // run.
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_TRUE(timeline.speakers().contains(0));
    EXPECT_NE(timeline.speakers().at(0), removed);  // a new speaker for later segments
}

TEST(DiarizerTimelineSnapshots, RollbackThenSameChunksGivesTheSameTimeline) {
    // The last four numbers are an onset pad and an offset pad of 1, a minimum run of 1 and a gap
    // of up to 2 that still merges. Merging makes segments wait across chunk borders, so the
    // rollback has to bring back pending state as well as stored segments.
    const auto config = DiarizerTimelineConfig::make(3, 0.08f, 0.5f, 0.5f, 1, 1, 1, 2);
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> chunks{
        {{0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f}, {0.9f, 0.1f, 0.1f}},
        {{0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f}, {0.1f, 0.1f, 0.9f}},
        {{0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0.1f}, {0.1f, 0.9f, 0.1f}},
    };
    DiarizerTimeline straight(config);
    DiarizerTimeline rolled(config);
    straight.addPredictions(chunks[0].first, chunks[0].second);
    rolled.addPredictions(chunks[0].first, chunks[0].second);
    rolled.upsertSpeaker("Ana", 0);
    straight.upsertSpeaker("Ana", 0);
    const auto snapshot = rolled.takeSnapshot();
    const auto ids = rolled.speakers();

    // Only rolled goes on. straight waits at the point of the snapshot and is the reference for
    // what the rollback must restore.
    for (std::size_t i = 1; i < chunks.size(); ++i) rolled.addPredictions(chunks[i].first, chunks[i].second);
    rolled.upsertSpeaker("Bob", 0);
    ASSERT_TRUE(rolled.speakers().contains(2));  // slot 2 appeared after the snapshot

    rolled.rollback(snapshot, false);
    EXPECT_EQ(state(rolled), state(straight));
    EXPECT_FALSE(rolled.speakers().contains(2));
    EXPECT_EQ(rolled.speakers().at(0), ids.at(0));  // same object, earlier segments and name
    EXPECT_EQ(rolled.speakers().at(0)->name(), "Ana");

    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const auto a = straight.addPredictions(chunks[i].first, chunks[i].second);
        const auto b = rolled.addPredictions(chunks[i].first, chunks[i].second);
        EXPECT_EQ(a.finalizedSegments, b.finalizedSegments);
        EXPECT_EQ(a.tentativeSegments, b.tentativeSegments);
    }
    straight.finalize();
    rolled.finalize();
    EXPECT_EQ(state(rolled), state(straight));
}

TEST(DiarizerTimelineSnapshots, RollbackKeepingSpeakers) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
    timeline.upsertSpeaker("Ana", 0);
    const auto snapshot = timeline.takeSnapshot();
    // Slot 1 is active in frame 2 and slot 0 in frame 3, so this chunk creates slot 1's speaker
    // and gives slot 0 a second segment, both after the snapshot's two frames.
    timeline.addPredictions({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    timeline.upsertSpeaker("Bea", 0);
    const auto newcomer = timeline.speakers().at(1);

    // With true, slot 0 gets its earlier segments back, but slot 1's speaker, unknown to the
    // snapshot, keeps {2, 3} although the count returns to 2. Stored segments may then lie beyond
    // the frames counted so far.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().at(1), newcomer);  // stays, segments included
    EXPECT_EQ(segs(newcomer->finalizedSegments()), (std::vector<Seg>{{2, 3, true}}));
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Bea");  // names are not restored
    EXPECT_EQ(segs(timeline.speakers().at(0)->finalizedSegments()), (std::vector<Seg>{{0, 1, true}}));
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
}

TEST(DiarizerTimelineSnapshots, TimelineFromASnapshot) {
    auto config = DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 0, 3);
    DiarizerTimeline source(config);
    source.addPredictions({0.9f, 0.1f, 0.1f, 0.9f}, {0.1f, 0.9f});
    source.upsertSpeaker("Ana", 0);
    const auto snapshot = source.takeSnapshot();

    DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{config, snapshot});
    EXPECT_EQ(state(copy), state(source));
    EXPECT_NE(copy.speakers().at(0)->id(), source.speakers().at(0)->id());
    EXPECT_EQ(copy.speakers().at(0)->name(), "Ana");
    // Both continue identically.
    const auto a = source.addPredictions({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    const auto b = copy.addPredictions({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    // Four quiet frames replace the tentative one and bring the count to 6. The boundary is 6 - 3
    // = 3, past the ends 1 and 2 of the two pending segments, so both are emitted here, and the
    // copy can match only if it took over that pending state.
    EXPECT_EQ(a.finalizedSegments, b.finalizedSegments);
    EXPECT_EQ(state(copy), state(source));

    config.storeSegments = false;
    // With storeSegments off the snapshot's speakers are left out, but its frame count is still
    // taken over.
    DiarizerTimeline bare(snapshot, config);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_EQ(bare.numFinalizedFrames(), 2);

    // Snapshot and config must agree on the number of slots, since there is one scratch entry for
    // each. Two against three throws on construction and on rollback, and the failed rollback
    // leaves the three entries in place.
    EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig::make(3, 0.08f)), std::invalid_argument);
    DiarizerTimeline wider(DiarizerTimelineConfig::make(3, 0.08f));
    EXPECT_THROW(wider.rollback(snapshot, false), std::invalid_argument);
    EXPECT_EQ(wider.takeSnapshot().scratches.size(), 3u);
}

TEST(DiarizerTimelineReset, KeepsTheChosenSpeakersEmptied) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(3, 0.08f));
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f});
    timeline.upsertSpeaker("Ana", 1);
    const auto before = timeline.speakers();

    timeline.reset(true);
    // Speakers are compared by pointer: these are the same objects, now emptied, so anyone holding
    // one sees its segments go.
    EXPECT_EQ(timeline.speakers(), before);
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(timeline.speakers().at(1)->name(), "Ana");
    EXPECT_EQ(timeline.numFrames(), 0);
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
    EXPECT_EQ(timeline.takeSnapshot().scratches, std::vector<SegmentScratch>(3));

    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    timeline.reset([&timeline](const DiarizerSpeaker& speaker) {
        // The predicate may read the timeline: it is asked before the lock is taken.
        return speaker.name().has_value() && timeline.speakerCapacity() == 3;
    });
    ASSERT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.speakers().at(1), before.at(1));
    EXPECT_FALSE(timeline.hasSegments());

    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineReset, RebuildFromWholeArrays) {
    const auto config = DiarizerTimelineConfig::make(2, 0.08f);
    DiarizerTimeline timeline(config);
    timeline.upsertSpeaker("Ana", 1);
    const auto ana = timeline.speakers().at(1);
    const std::vector<float> finalized{0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f};
    const std::vector<float> tentative{0.1f, 0.9f, 0.1f, 0.9f};

    // One value can't fill a frame of two slots. Ana is still registered afterwards, so the arrays
    // have to be checked before old state is cleared.
    EXPECT_THROW(timeline.rebuild(finalized, {0.5f}, true, true), nimbrel::DiarizerTimelineError);
    EXPECT_EQ(timeline.speakers().at(1), ana);

    // The returned update shows the moment before the closing finalize: three finalised and two
    // tentative frames, with slot 1's run still tentative. The timeline itself is one step
    // further, at five finalised frames, and Ana holds {2, 5} with its flag still false.
    const auto update = timeline.rebuild(finalized, tentative, true, true);
    EXPECT_EQ(timeline.speakers().at(1), ana);
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);
    EXPECT_EQ(update.finalizedSegments.size(), 1u);  // slot 0, frames 0..1
    ASSERT_EQ(update.tentativeSegments.size(), 1u);  // slot 1 from frame 2 to the edge
    EXPECT_EQ(update.tentativeSegments[0].startFrame, 2);
    EXPECT_EQ(update.tentativeSegments[0].endFrame, 5);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    for (const auto& [slot, speaker] : timeline.speakers()) EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    EXPECT_EQ(segs(ana->finalizedSegments()), (std::vector<Seg>{{2, 5, false}}));

    // Passing false leaves out the closing finalize, so the two look-ahead frames and slot 1's
    // segment stay tentative.
    const DiarizerTimeline fresh(finalized, tentative, config, false);
    EXPECT_EQ(fresh.numTentativeFrames(), 2);
    EXPECT_EQ(fresh.speakers().at(1)->tentativeSegmentCount(), 1);
    EXPECT_THROW(DiarizerTimeline({0.5f}, config, true), nimbrel::DiarizerTimelineError);
}

// Run under ThreadSanitizer, this shows any unguarded access.
TEST(DiarizerTimelineConcurrency, FeedingReadingAndRenamingTogether) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::make(2, 0.08f, 0.5f, 0.5f, 0, 0, 0, 1));
    timeline.upsertSpeaker("Ana", 0);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 400; ++i) {
            // Two chunks at 0.9, then two at 0.1, with slot 1 the opposite in the finalised
            // frames, so runs keep starting and ending while the other threads look on.
            const float a = (i % 4 < 2) ? 0.9f : 0.1f;
            timeline.addPredictions({a, 1 - a, a, 1 - a}, {a, a});
            if (i % 50 == 49) timeline.finalize();
        }
        done = true;
    });
    std::thread reader([&] {
        std::int64_t seen = 0;
        // At least 300 rounds, and on until the feeder is done, so reading overlaps the feeding
        // however the threads are scheduled. The renaming loop uses the same condition.
        for (int round = 0; round < 300 || !done; ++round) {
            for (const auto& [slot, speaker] : timeline.speakers()) {
                seen += speaker->segmentCount() + static_cast<std::int64_t>(speaker->description().size());
                seen += speaker->index();
                seen += speaker->name().has_value() ? 1 : 0;
            }
            // The frame count can change between the two calls below, and before the first chunk
            // the frame asked for is -1. The value is thrown away, as only the access matters.
            seen += timeline.hasSegments() ? 1 : 0;
            (void)timeline.probability(0, timeline.numFinalizedFrames() - 1);
        }
        EXPECT_GT(seen, 0);
    });
    std::thread renamer([&] {
        for (int i = 0; i < 300 || !done; ++i) {
            if (const auto speaker = timeline.upsertSpeaker("Ana" + std::to_string(i % 3), 0)) {
                // Renames outside any timeline call, so nothing else orders them with the readers.
                for (int k = 0; k < 20; ++k) speaker->rename(k % 2 ? "Bea" : "Cid");
                speaker->reassign(0);
            }
            if (i % 10 == 0) (void)timeline.takeSnapshot();
        }
    });
    feeder.join();
    reader.join();
    renamer.join();
    // Each of the 400 chunks finalises two frames. finalize runs after every fiftieth, 8 times,
    // and stores the one tentative frame of the chunk just fed: 800 + 8 = 808.
    EXPECT_EQ(timeline.numFinalizedFrames(), 400 * 2 + 8);
}

}  // namespace DiarizerSpeakersTests
