/*
 * Runs a SortformerDiarizer end to end on synthetic two-speaker audio and compares its timeline
 * with the turns that were rendered. turns() fixes the expected turns, stream() renders them and
 * cuts them at kSeconds, and finalizedSegments() flattens a timeline so that expectTurns() can
 * compare it by index. A session has a fixed order: initialize, add or process audio,
 * finalizeSession, then reset before more audio. Diarizers from makeDiarizer() share one set of
 * loaded models but keep separate streaming state.
 */
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/SortformerTestSupport.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace SortformerDiarizerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;

// One output frame covers 8 mel frames with a hop of 160 samples: 8 x 160 / 16000 = 0.08 seconds.
constexpr double kFrame = 0.08;
// At 16 kHz this rounds to 132050 samples, which give 827 mel frames. That is 103 x 8 + 3, so the
// last of the 104 output frames is only partly filled.
constexpr double kSeconds = 8.2531;  // ends mid-cycle, on a sample far from 0

// The function-local static loads the model on the first call and returns the same instance
// afterwards, so the tests of one process share a single load.
const SortformerModels& sharedModels() {
    static const SortformerModels models = SortformerModels::load(SortformerConfig::defaultConfig(), defaultSortformerModel());
    return models;
}

// Tests that need another model or configuration construct SortformerDiarizer directly instead.
std::unique_ptr<SortformerDiarizer> makeDiarizer() {
    auto diarizer = std::make_unique<SortformerDiarizer>();
    diarizer->initialize(sharedModels());
    return diarizer;
}

struct Seg {
    std::int64_t slot;
    double start, end;
};

// The timeline groups segments by speaker, so they are gathered across the slots and sorted by
// start time to line up with a chronological list of turns.
std::vector<Seg> finalizedSegments(const DiarizerTimeline& timeline) {
    std::vector<Seg> segments;
    for (const auto& [slot, speaker] : timeline.speakers())
        for (const auto& s : speaker->finalizedSegments()) segments.push_back({s.speakerIndex, s.startTime(), s.endTime()});
    // Segments with equal starts would come out in no fixed order, so turns compared this way need
    // distinct start times.
    std::sort(segments.begin(), segments.end(), [](const Seg& a, const Seg& b) { return a.start < b.start; });
    return segments;
}

// Each turn is found in its speaker's slot, edges within one output frame.
void expectTurns(const std::vector<Seg>& segments, const std::vector<SpeakerTurn>& turns, double tolerance = kFrame) {
    // The fatal check leaves this helper before the loop can index past the shorter list. It does
    // not stop the calling test.
    ASSERT_EQ(segments.size(), turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(segments[i].slot, turns[i].speaker) << "turn " << i;
        EXPECT_NEAR(segments[i].start, turns[i].startSeconds, tolerance) << "turn " << i;
        // A turn can only be heard up to the end of the stream: the last one is listed as ending
        // at 9.0 but is expected to end at 8.2531.
        EXPECT_NEAR(segments[i].end, std::min(turns[i].endSeconds, kSeconds), tolerance) << "turn " << i;
    }
}

using nimbrel::testsupport::errorText;

const std::vector<SpeakerTurn>& turns() {
    // The last turn is cut off by the end of the stream, in full voice.
    static const std::vector<SpeakerTurn> value = [] {
        auto t = alternatingTurns(4, 1.3, 0.45, 0.5);
        // Speaker 0 talks across the cut at 8.2531, so about 0.65 seconds are heard and no silence
        // follows to close the segment.
        t.push_back({0, 7.6, 9.0});
        return t;
    }();
    return value;
}

// Cut off in full voice: the last turn is rendered past the end of the stream.
std::vector<float> stream(const std::vector<SpeakerTurn>& t, int rate = 16000) {
    auto audio = renderTurns(t, 9.0, rate);
    // Rounding per rate keeps the duration equal to within one sample: 132050 samples at 16000 Hz,
    // 363962 at 44100 Hz.
    audio.resize(static_cast<std::size_t>(std::llround(kSeconds * rate)));
    return audio;
}

// Before initialize() and after cleanup(), configuration queries and buffering still work, while
// the calls that need the model throw one common message.
TEST(SortformerDiarizer, RefusesWorkWithoutModels) {
    auto timelineConfig = DiarizerTimelineConfig::sortformerDefault();
    timelineConfig.numSpeakers = 2;
    timelineConfig.onsetThreshold = 0.6f;
    SortformerDiarizer diarizer(SortformerConfig::defaultConfig(), timelineConfig);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 4) << "the model's slots, whatever the timeline said";
    EXPECT_EQ(diarizer.timeline()->config().onsetThreshold, 0.6f);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    // The tolerance of 1e-7 is smaller than the distance of 2.8e-7 to 12.5, so a plain 12.5 would
    // not pass.
    EXPECT_NEAR(*diarizer.modelFrameHz(), 12.50000028, 1e-7);
    // 20000 samples are more than the 16680 a first chunk needs, so process() cannot get away with
    // returning early for lack of audio.
    const std::vector<float> audio(20000, 0.1f);
    diarizer.addAudio(audio);  // buffered, no model needed
    const std::string expected = "Sortformer diarizer not initialized. Call initialize() first.";
    EXPECT_EQ(errorText([&] { diarizer.process(); }), expected);
    EXPECT_EQ(errorText([&] { diarizer.process(audio, 16000.0); }), expected);
    EXPECT_EQ(errorText([&] { diarizer.finalizeSession(); }), expected);
    EXPECT_EQ(errorText([&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}); }), expected);
    EXPECT_EQ(errorText([&] { diarizer.enrollSpeaker(audio, std::nullopt, "A", false); }), expected);

    // The failed calls leave the object usable: initialize() can still follow them, and cleanup()
    // takes it back to refusing.
    diarizer.initialize(sharedModels());
    EXPECT_TRUE(diarizer.isAvailable());
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(errorText([&] { diarizer.process(); }), expected);
}

// A chunk finalizes 6 output frames but also looks at 7 frames to its right, so the first one
// needs 13 output frames, or 13 x 8 = 104 mel frames. One sample short of that, process() returns
// nothing and keeps the audio.
TEST(SortformerDiarizer, FirstChunkWaitsForItsRightContext) {
    auto diarizer = makeDiarizer();
    const auto audio = renderTurns({{1, 0.0, 2.0}}, 2.0);
    // 104 mel frames need 103 x 160 + 200 samples.
    diarizer->addAudio(std::span(audio).first(16679));
    EXPECT_FALSE(diarizer->process());
    // Only the missing sample is added. The 16679 before it are still buffered and make up the
    // 16680 together with it.
    diarizer->addAudio(std::span(audio).subspan(16679, 1));
    const auto update = diarizer->process();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    // The 7 tentative frames are left out of this count, and the FIFO likewise receives just the 6
    // final ones.
    EXPECT_EQ(diarizer->numFramesProcessed(), 6);
    EXPECT_EQ(diarizer->state().fifoLength, 6);
}

// process() stops once too little right context is left, and finalizeSession() works off the
// remainder, so the frame counts are checked after both.
TEST(SortformerDiarizer, FindsTwoSpeakersTurnsAndDiarisesTheLastFrames) {
    auto diarizer = makeDiarizer();
    const auto audio = stream(turns());
    diarizer->process(audio, std::nullopt);
    const auto update = diarizer->finalizeSession();
    ASSERT_TRUE(update);
    const auto timeline = diarizer->timeline();
    expectTurns(finalizedSegments(*timeline), turns());
    // Every output frame of the stream, up to the last one, got a final prediction.
    const std::int64_t melFrames = (static_cast<std::int64_t>(audio.size()) + 512 - 400) / 160 + 1;
    // Adding 7 before dividing by 8 rounds up, so a partly filled last frame counts: (827 + 7) / 8
    // = 104, where plain division would give 103.
    EXPECT_EQ(timeline->numFinalizedFrames(), (melFrames + 7) / 8);
    EXPECT_EQ(diarizer->numFramesProcessed(), (melFrames + 7) / 8);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
}

// The reference gets the stream in one call without a rate; the variants get it in pieces marked
// as 16000 Hz. Chunk borders must therefore depend on the samples received in total, not on how
// the calls divide them.
TEST(SortformerDiarizer, BlockSizeAndSampleRateDoNotChangeTheResult) {
    const auto audio = stream(turns());
    auto reference = makeDiarizer();
    reference->process(audio, std::nullopt);
    reference->finalizeSession();
    const auto expected = reference->timeline()->finalizedPredictions();
    const auto expectedSegments = finalizedSegments(*reference->timeline());

    // The sizes range from a single sample through one mel hop (160) to 160000, which exceeds the
    // 132050 samples and so passes the stream as one piece.
    for (std::size_t block : {1u, 7u, 160u, 4001u, 160000u}) {
        auto diarizer = makeDiarizer();
        const std::size_t sizes[] = {block};
        feedInBlocks(audio, sizes, [&](std::span<const float> piece) { diarizer->process(piece, 16000.0); });
        diarizer->finalizeSession();
        const auto got = diarizer->timeline()->finalizedPredictions();
        ASSERT_EQ(got.size(), expected.size()) << block;
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-5) << block << " at " << i;
        const auto segments = finalizedSegments(*diarizer->timeline());
        ASSERT_EQ(segments.size(), expectedSegments.size()) << block;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].slot, expectedSegments[i].slot);
            // Predictions may differ by up to 1e-5, but the segment times derived from them must
            // still agree to floating-point rounding.
            EXPECT_DOUBLE_EQ(segments[i].start, expectedSegments[i].start);
            EXPECT_DOUBLE_EQ(segments[i].end, expectedSegments[i].end);
        }
    }

    // Other rates: the turns are found as at 16 kHz, whatever the block size.
    for (int rate : {44100, 48000}) {
        const auto resampled = stream(turns(), rate);
        std::vector<float> whole;
        // The full length comes first because the run that finds "whole" empty supplies the
        // reference for the other block sizes.
        for (std::size_t block : {resampled.size(), std::size_t{1}, std::size_t{7}, std::size_t{4001}}) {
            auto diarizer = makeDiarizer();
            const std::size_t sizes[] = {block};
            // The loop only buffers, and one process() call afterwards runs the chunks. Resampling
            // has to carry over from piece to piece, or one-sample blocks would give different
            // audio from a single large one.
            feedInBlocks(resampled, sizes, [&](std::span<const float> piece) { diarizer->addAudio(piece, double(rate)); });
            diarizer->process();
            diarizer->finalizeSession();
            expectTurns(finalizedSegments(*diarizer->timeline()), turns());
            const auto got = diarizer->timeline()->finalizedPredictions();
            if (whole.empty()) whole = got;
            ASSERT_EQ(got.size(), whole.size()) << rate << " in blocks of " << block;
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], whole[i], 1e-4) << rate << " " << block << " at " << i;
        }
    }
}

// The warning comes once per session: three refused calls log one line, and after a reset and
// another finalized session the next refused call logs a second.
TEST(SortformerDiarizer, AudioAfterFinalisationIsRefusedUntilReset) {
    auto log = std::make_shared<CapturedLog>();
    AppLogger::setSystemLog(log);
    auto diarizer = makeDiarizer();
    EXPECT_FALSE(diarizer->finalizeSession()) << "no audio, no update";
    EXPECT_TRUE(diarizer->timeline()->numFrames() == 0);
    EXPECT_FALSE(diarizer->finalizeSession());
    const auto audio = renderTurns({{0, 0.2, 1.5}}, 2.0);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(diarizer->process(audio, std::nullopt));
    const std::string warning = "Audio added after finalizeSession is ignored; call reset() to start a new session";
    EXPECT_EQ(log->count(warning), 1u);

    // The refused audio was dropped, not queued, so it is passed again after the reset. Had it
    // been kept, more than the one expected turn would come out.
    diarizer->reset();
    diarizer->process(audio, std::nullopt);
    ASSERT_TRUE(diarizer->finalizeSession());
    expectTurns(finalizedSegments(*diarizer->timeline()), {{0, 0.2, 1.5}});
    diarizer->addAudio(audio);
    // The log hook is global, so it is taken out again here. The captured lines stay readable
    // through the shared pointer.
    AppLogger::setSystemLog(nullptr);
    EXPECT_EQ(log->count(warning), 2u);
}

TEST(SortformerDiarizer, WholeRecordingsMatchTheStreamAndReportProgress) {
    const auto audio = stream(turns());
    auto diarizer = makeDiarizer();
    std::vector<std::array<std::int64_t, 3>> progress;
    const auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true,
                                                    [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                        progress.push_back({done, total, chunks});
                                                    });
    EXPECT_EQ(timeline, diarizer->timeline());
    expectTurns(finalizedSegments(*timeline), turns());
    const auto total = static_cast<std::int64_t>(audio.size());
    const std::int64_t melFrames = (total + 512 - 400) / 160 + 1;
    EXPECT_EQ(timeline->numFinalizedFrames(), (melFrames + 7) / 8) << "the end of the recording is diarised";
    // There is one report per chunk of 6 output frames, which is 48 mel frames, rounded up: (827 +
    // 47) / 48 = 18.
    ASSERT_EQ(progress.size(), static_cast<std::size_t>((melFrames + 47) / 48));
    // A chunk advances by 48 x 160 = 7680 samples.
    EXPECT_EQ(progress[0], (std::array<std::int64_t, 3>{7680, total, 1}));
    EXPECT_EQ(progress[1], (std::array<std::int64_t, 3>{15360, total, 2}));
    // Eighteen full chunks would make 138240 samples, so the last report is capped at the 132050
    // of the recording.
    EXPECT_EQ(progress.back(), (std::array<std::int64_t, 3>{total, total, static_cast<std::int64_t>(progress.size())}));

    // Streaming the same recording gives the same predictions.
    auto streamed = makeDiarizer();
    streamed->process(audio, std::nullopt);
    streamed->finalizeSession();
    const auto a = timeline->finalizedPredictions(), b = streamed->timeline()->finalizedPredictions();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;

    // From a file at another rate.
    TempDir dir;
    orvanta::testing::writeFile(dir / "call.wav", AudioWAV::data(stream(turns(), 22050), 22050, false));
    // The diarizer is used again without reset(), so processComplete() has to start afresh itself;
    // segments left from the first recording would break the count. No rate is passed, so it has
    // to come from the WAV file.
    const auto fromFile = diarizer->processComplete(dir / "call.wav", false, true, {});
    expectTurns(finalizedSegments(*fromFile), turns());
}

// Follows one enrolment through refusals, a full recording and a rename. A refusal must leave the
// streaming state as it was, so snapshots taken beforehand are compared afterwards.
TEST(SortformerDiarizer, EnrolledSpeakerKeepsItsNameInLaterSessions) {
    auto log = std::make_shared<CapturedLog>();
    AppLogger::setSystemLog(log);
    auto diarizer = makeDiarizer();
    const auto alice = renderTurns({{1, 0.0, 2.0}}, 2.0);

    // Too short, silent, empty: nothing changes.
    const auto before = diarizer->state();
    // With the padded frame count used in the other tests, 16367 samples give 103 mel frames, and
    // one more would give 104. Those are 13 output frames of 0.08 seconds, the 1.04 seconds named
    // in the message.
    EXPECT_FALSE(diarizer->enrollSpeaker(std::span(alice).first(16367), std::nullopt, "Alice", false));
    EXPECT_TRUE(log->has(
        "Failed to enroll speaker named 'Alice': not enough audio was provided. Please provide at least 1.04 seconds "
        "of speech."));
    // Two seconds are long enough, so the refusal comes from the missing speech.
    EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, std::nullopt, false));
    EXPECT_TRUE(log->has("Failed to enroll speaker (no name) because no speech detected"));
    EXPECT_FALSE(diarizer->enrollSpeaker({}, std::nullopt, "Alice", false));
    EXPECT_EQ(diarizer->state(), before);
    EXPECT_TRUE(diarizer->timeline()->speakers().empty());

    const auto speaker = diarizer->enrollSpeaker(alice, 16000.0, "Alice", false);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->index(), 1);
    EXPECT_EQ(speaker->name(), "Alice");
    EXPECT_GT(diarizer->state().fifoLength + diarizer->state().spkcacheLength, 0) << "the voice is remembered";
    // Enrolment fills the model's memory but does not advance the session: no frames are counted
    // and no segments appear.
    EXPECT_EQ(diarizer->numFramesProcessed(), 0);
    EXPECT_FALSE(diarizer->timeline()->hasSegments());

    // The same voice under another name only with permission.
    const auto enrolledState = diarizer->state();
    // The voice matches a slot that already has a name and overwriting is off, so neither the name
    // nor the state changes.
    EXPECT_FALSE(diarizer->enrollSpeaker(alice, std::nullopt, "Bob", false));
    EXPECT_TRUE(log->has("Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at index 1 "
                         "and overwritingAssignedSpeakerName=false"));
    EXPECT_EQ(diarizer->state(), enrolledState);
    EXPECT_EQ(diarizer->timeline()->speakers().at(1)->name(), "Alice");

    // A session after enrolment: Alice's slot carries her name.
    const auto audio = stream(turns());
    const auto timeline = diarizer->processComplete(audio, std::nullopt, std::nullopt, true, {});
    expectTurns(finalizedSegments(*timeline), turns());
    const auto speakers = timeline->speakers();
    // This check is fatal because at(1) would throw if the slot were absent.
    ASSERT_TRUE(speakers.contains(1));
    EXPECT_EQ(speakers.at(1)->name(), "Alice");
    EXPECT_FALSE(speakers.at(0)->name());

    const auto renamed = diarizer->enrollSpeaker(alice, std::nullopt, "Bob", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(diarizer->timeline()->speakers().at(1)->name(), "Bob");
    EXPECT_TRUE(log->has("Newly-enrolled speaker named 'Bob' will overwrite the old one named Alice at index 1"));
    AppLogger::setSystemLog(nullptr);
}

// With no explicit choice, enrolment is kept if no audio came before and dropped if some did. An
// explicit value overrides that: true keeps it after streaming, false drops it without.
TEST(SortformerDiarizer, WholeRecordingKeepsEnrolmentOnlyWhenNothingWasStreamed) {
    const auto alice = renderTurns({{1, 0.0, 2.0}}, 2.0);
    const auto audio = stream(turns());
    const struct {
        bool streamFirst;
        std::optional<bool> keep;
        bool named;
    } cases[] = {{false, std::nullopt, true}, {true, std::nullopt, false}, {true, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        auto diarizer = makeDiarizer();
        ASSERT_TRUE(diarizer->enrollSpeaker(alice, std::nullopt, "Alice", false));
        // 1000 samples are far too few for a first chunk, so audio that is merely buffered already
        // counts as streamed.
        if (c.streamFirst) diarizer->addAudio(std::span(audio).first(1000));
        const auto timeline = diarizer->processComplete(audio, std::nullopt, c.keep, true, {});
        const auto speakers = timeline->speakers();
        const bool named = speakers.contains(1) && speakers.at(1)->name() == "Alice";
        EXPECT_EQ(named, c.named) << c.streamFirst << " " << c.keep.value_or(-1);
    }
}

// The default configuration has a FIFO of 40 frames, while this model's metadata says 188.
// initialize() compares the two and throws, and the diarizer stays unavailable.
TEST(SortformerDiarizer, ModelOfOtherSizesIsRefused) {
    TempDir dir;
    const auto folder = makeSortformerModel(dir.path(), "Sortformer_v2.1.mlmodelc", {"meta_fifo_len=188"});
    SortformerDiarizer diarizer;
    const auto text = errorText([&] { diarizer.initialize(folder); });
    EXPECT_TRUE(text.starts_with("Configuration error: Sortformer config mismatch")) << text;
    EXPECT_NE(text.find("diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                        "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188)"),
              std::string::npos)
        << text;
    EXPECT_FALSE(diarizer.isAvailable());
}

TEST(SortformerDiarizer, FailedChunkStaysBufferedAndEarlierChunksAreDelivered) {
    const auto audio = stream(turns());
    auto reference = makeDiarizer();
    reference->process(audio, std::nullopt);
    reference->finalizeSession();

    // The fixture model behind a wrapper that fails its third call.
    const auto real = sharedModels().mainModel();
    // The predict lambda refers to this counter and to the real model, so both are declared before
    // the diarizer and outlive it.
    std::atomic<int> calls{0};
    ml::FakeModel flaky;
    flaky.description = real.modelDescription();
    flaky.predict = [&](const ml::MLFeatureProvider& input, ml::MLState*) {
        // The equality makes just the third call fail. The cancelled attempt further down does not
        // reach the model, so the retry is call four and goes through.
        if (++calls == 3) throw std::runtime_error("device lost");
        return real.prediction(input);
    };
    auto registration = ml::FakeModelBackend::registerModel("Flaky.mlmodelc", flaky);
    SortformerDiarizer diarizer;
    diarizer.initialize(SortformerModels(SortformerConfig::defaultConfig(), ml::MLModel::load("Flaky.mlmodelc"), 0));
    // The exception leaves process() with its text unchanged, and the 2 x 6 = 12 frames finalized
    // before it stay in the timeline.
    EXPECT_EQ(errorText([&] { diarizer.process(audio, std::nullopt); }), "device lost");
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 12) << "the two chunks before the failure";
    EXPECT_EQ(diarizer.numFramesProcessed(), 12);

    // Cancellation is checked before each model call and loses nothing either.
    std::stop_source stop;
    diarizer.setStopToken(stop.get_token());
    stop.request_stop();
    EXPECT_THROW(diarizer.process(), orvanta::platform::CancellationError);
    // A stop request cannot be withdrawn, so the old token has to be replaced before work can go
    // on.
    diarizer.setStopToken({});
    // No audio is passed, because the samples of the failed call are still buffered and sending
    // them again would double them.
    diarizer.process();
    diarizer.finalizeSession();
    const auto a = diarizer.timeline()->finalizedPredictions(), b = reference->timeline()->finalizedPredictions();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

// The second stream has the speakers swapped, so input buffers or state mixed up between the
// threads would show as wrong predictions.
TEST(SortformerDiarizer, TwoDiarisersShareOneLoadedModelOnTwoThreads) {
    const auto first = stream(turns());
    std::vector<SpeakerTurn> swapped = turns();
    for (auto& t : swapped) t.speaker = 1 - t.speaker;
    const auto second = stream(swapped);

    const auto alone = [](const std::vector<float>& audio) {
        auto d = makeDiarizer();
        d->process(audio, std::nullopt);
        d->finalizeSession();
        return d->timeline()->finalizedPredictions();
    };
    const auto expectedFirst = alone(first), expectedSecond = alone(second);

    SortformerModels models = SortformerModels::load(SortformerConfig::defaultConfig(), defaultSortformerModel());
    SortformerDiarizer a, b;
    a.initialize(models);
    b.initialize(models);
    // Blocks of 0.1 seconds split the work into many short calls, which lets the two threads
    // overlap.
    const auto run = [](SortformerDiarizer& d, const std::vector<float>& audio) {
        const std::size_t sizes[] = {1600};
        feedInBlocks(audio, sizes, [&](std::span<const float> piece) { d.process(piece, std::nullopt); });
        d.finalizeSession();
    };
    for (int round = 0; round < 2; ++round) {
        std::thread t1([&] { run(a, first); });
        std::thread t2([&] { run(b, second); });
        // Both threads are joined before the timelines are read, so the checks do not race with
        // run().
        t1.join();
        t2.join();
        EXPECT_EQ(a.timeline()->finalizedPredictions(), expectedFirst);
        EXPECT_EQ(b.timeline()->finalizedPredictions(), expectedSecond);
        // A finalized session ignores audio, so the second round depends on this reset. It also
        // shows that a reused diarizer repeats its result exactly.
        a.reset();
        b.reset();
    }
}

}  // namespace SortformerDiarizerTests
