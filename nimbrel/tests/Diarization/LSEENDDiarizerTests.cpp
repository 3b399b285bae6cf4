/*
 * Runs LSEENDDiarizer on synthetic two-speaker audio and checks who speaks when, to within about
 * one frame. Audio goes in through process or processComplete, finalizeSession flushes the tail,
 * and results are read from the timeline, so the helpers that look at finalized segments are
 * called after the flush. Most tests share one generated model through a cache, while each builds
 * its own diarizer, which holds the stream's state. The last test replaces the model with a fake
 * that fails on a chosen call.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/LSEENDTestSupport.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <tuple>

namespace LSEENDDiarizerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::SpeakerTurn;

// Frames are 0.1 s; a turn edge falls inside one frame, and the 25 ms
// analysis window may spill a little energy into the neighbouring frame.
constexpr double kFrame = 0.1;
// This comes to 0.13 s, so a turn that starts at 2.3 s may be reported anywhere from 2.17 s to
// 2.43 s.
constexpr double kEdgeTolerance = kFrame + 0.03;

// One generated model for the whole file (python3-onnx takes a moment).
class Models : public ::testing::Environment {
public:
    // The cache key is the exact option list, so {} and {"delay=25"} give two models, and later
    // calls with the same list share the first result. Both statics last until the process ends,
    // which keeps the folder in place between tests.
    static std::shared_ptr<LSEENDModel> load(const std::vector<std::string>& options = {}) {
        static TempDir dir;
        static std::map<std::vector<std::string>, std::shared_ptr<LSEENDModel>> cache;
        auto& slot = cache[options];
        if (!slot) {
            // Indexing the map above has already inserted the empty slot, so size() counts it: the
            // first model goes to m1.mlmodelc and the second to m2.mlmodelc.
            const auto folder = testsupport::makeLSEENDModel(dir.path() / ("m" + std::to_string(cache.size()) + ".mlmodelc"), options);
            slot = std::make_shared<LSEENDModel>(folder, ml::MLComputeUnits::cpuOnly);
        }
        return slot;
    }
};

// Slots without finalized segments are left out, so an enrolled speaker who has not spoken does
// not count as found. Segments that are still tentative are missing too, which is why callers
// finalise the session first.
std::map<std::int64_t, std::vector<DiarizerSegment>> segmentsBySlot(const DiarizerTimeline& timeline) {
    std::map<std::int64_t, std::vector<DiarizerSegment>> out;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        auto segments = speaker->finalizedSegments();
        if (!segments.empty()) out[slot] = segments;
    }
    return out;
}

// Each turn found in its speaker's slot, edges within the tolerance, and nothing else.
void expectTurns(const DiarizerTimeline& timeline, const std::vector<SpeakerTurn>& turns, double streamEnd, const std::string& label) {
    const auto found = segmentsBySlot(timeline);
    std::map<std::int64_t, std::vector<SpeakerTurn>> expected;
    // Turns keep their given order within a slot and are later compared by index, so the list must
    // be in time order for each speaker.
    for (const auto& t : turns) expected[t.speaker].push_back(t);
    // Equal slot counts, together with finding each expected slot below, rule out a segment in an
    // unexpected slot.
    ASSERT_EQ(found.size(), expected.size()) << label;
    for (const auto& [slot, wanted] : expected) {
        const auto it = found.find(slot);
        ASSERT_NE(it, found.end()) << label << " slot " << slot;
        ASSERT_EQ(it->second.size(), wanted.size()) << label << " slot " << slot;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& s = it->second[i];
            EXPECT_NEAR(s.startTime(), wanted[i].startSeconds, kEdgeTolerance) << label << " slot " << slot << " turn " << i;
            // A turn that runs past the end of the audio can be heard only up to that end, so the
            // expected edge is cut there.
            EXPECT_NEAR(s.endTime(), std::min(wanted[i].endSeconds, streamEnd), kEdgeTolerance) << label << " slot " << slot << " turn " << i;
        }
    }
}

const std::vector<SpeakerTurn> kTurns = testsupport::alternatingTurns(4, 1.5, 0.5, 0.5);
constexpr double kSeconds = 9.0;

// The turns are given in seconds, so the same expectations hold whatever rate the audio is
// rendered at.
std::vector<float> streamAt(int rate) { return testsupport::renderTurns(kTurns, kSeconds, rate); }

// Feeds one complete stream and returns its predictions. The flush has to come before the read, or
// the frames still waiting for more audio would be absent. The diarizer must be fresh or reset,
// since its timeline would otherwise still hold an earlier stream.
std::vector<float> runStream(LSEENDDiarizer& diarizer, std::span<const float> audio, double rate, std::span<const std::size_t> blocks) {
    testsupport::feedInBlocks(audio, blocks, [&](std::span<const float> b) { (void)diarizer.process(b, rate); });
    (void)diarizer.finalizeSession();
    return diarizer.timeline()->finalizedPredictions();
}

TEST(LSEENDDiarizer, FindsTwoSpeakersTurnsWithinAFrame) {
    LSEENDDiarizer diarizer(Models::load());
    EXPECT_EQ(diarizer.targetSampleRate(), 8000);
    EXPECT_EQ(diarizer.numSpeakers(), 2);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 10.0, 1e-5);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 2);
    const std::size_t blocks[] = {4001};
    const auto audio = streamAt(16000);
    (void)runStream(diarizer, audio, 16000, blocks);
    expectTurns(*diarizer.timeline(), kTurns, kSeconds, "16 kHz");
    // 9 s at 0.1 s a frame makes 90 frames; the flush may add a few more, hence a lower bound.
    EXPECT_GE(diarizer.numFramesProcessed(), 90);
}

TEST(LSEENDDiarizer, AnyBlockSizeOrSampleRateGivesTheSameResult) {
    const auto model = Models::load();
    const auto audio = streamAt(16000);
    LSEENDDiarizer whole(model);
    const std::size_t one[] = {audio.size()};
    const auto expected = runStream(whole, audio, 16000, one);

    const std::size_t sizes[] = {1, 7, 160, 4001, 160000};
    LSEENDDiarizer blocks(model);
    // At one sample rate the model must see identical samples however they are cut, so the
    // predictions are compared exactly, without a tolerance.
    EXPECT_EQ(runStream(blocks, audio, 16000, sizes), expected) << "a stream cut into blocks";
    EXPECT_EQ(segmentsBySlot(*blocks.timeline()), segmentsBySlot(*whole.timeline()));

    for (int rate : {44100, 48000}) {
        const auto other = streamAt(rate);
        LSEENDDiarizer resampled(model);
        const auto got = runStream(resampled, other, rate, sizes);
        // Audio rendered at another rate and then converted does not have the same sample values,
        // so here the number of predictions must agree and the turns are checked within the
        // tolerance.
        ASSERT_EQ(got.size(), expected.size()) << rate;
        expectTurns(*resampled.timeline(), kTurns, kSeconds, std::to_string(rate) + " Hz");
    }
}

TEST(LSEENDDiarizer, DiarisesTheLastFramesOfAStream) {
    // Speaker 1 talks up to the very end of a stream that is no whole number of chunks.
    const std::vector<SpeakerTurn> turns{{0, 0.5, 1.7}, {1, 2.3, 4.35}};
    const double seconds = 4.35;
    const auto audio = testsupport::renderTurns(turns, seconds, 16000);
    LSEENDDiarizer diarizer(Models::load());
    (void)diarizer.process(audio, 16000.0);
    // The audio spans 43.5 frames, yet fewer than 40 may be out at this point. That gap proves the
    // flush below has real work to do.
    EXPECT_LT(diarizer.numFramesProcessed(), 40) << "before the flush the tail waits for more audio";
    const auto last = diarizer.finalizeSession();
    ASSERT_TRUE(last);
    // 4.35 / 0.1 is 43.5, rounded up to 44, so the half-filled last frame has to be produced as
    // well.
    EXPECT_GE(diarizer.numFramesProcessed(), static_cast<std::int64_t>(std::ceil(seconds / kFrame)));
    expectTurns(*diarizer.timeline(), turns, seconds, "tail");
}

// Each chunk feeds 10 frames to the model, and the first frames to come out are dropped to make up
// for its delay. With delay=25 the first two chunks yield nothing, the third loses 5 and yields 5,
// and the fourth yields 10: 40 fed, 15 kept. The default model loses 4, so its first chunk yields
// 6.
TEST(LSEENDDiarizer, DiscardsTheModelsDelayAtTheStartOfEachStream) {
    struct Case {
        std::vector<std::string> model;
        std::vector<std::int64_t> framesPerChunk;
    };
    const Case cases[] = {{{}, {6, 10, 10}}, {{"delay=25"}, {0, 0, 5, 10}}};
    for (const auto& c : cases) {
        LSEENDDiarizer diarizer(Models::load(c.model));
        const auto& m = diarizer.model()->metadata();
        const std::int64_t chunkSamples = m.hopLength * m.subsampling * m.chunkSize;
        // Audio for the first model window, one sample short.
        // (two audio blocks: the window reads one mel frame past its chunk).
        const std::int64_t first = 2 * chunkSamples + m.nFFT() / 2 - m.hopLength;
        std::vector<float> audio(static_cast<std::size_t>(first - 1), 0.1f);
        EXPECT_FALSE(diarizer.process(audio, std::nullopt));
        EXPECT_EQ(diarizer.numFramesProcessed(), 0);
        for (std::size_t k = 0; k < c.framesPerChunk.size(); ++k) {
            const auto before = diarizer.numFramesProcessed();
            // The first step adds the single sample that was held back, which shows that the
            // window runs at exactly that sample. Later steps need a full chunk each.
            std::vector<float> more(k == 0 ? 1 : static_cast<std::size_t>(chunkSamples), 0.1f);
            const auto update = diarizer.process(more, std::nullopt);
            EXPECT_EQ(diarizer.numFramesProcessed() - before, c.framesPerChunk[k]) << "delay " << m.convDelay << " chunk " << k;
            // An update is returned only when frames came out, so a chunk swallowed entirely by
            // the delay gives none even though the model ran.
            EXPECT_EQ(update.has_value(), c.framesPerChunk[k] > 0);
        }
        // Frames fed are counted before the delay is taken off, so this grows by 10 a chunk even
        // while nothing is produced.
        EXPECT_EQ(diarizer.framesFedToModel(), 10 * static_cast<std::int64_t>(c.framesPerChunk.size()));
    }
}

// Takes one object through its whole life: without a model, initialised, finalised, reset and
// cleaned up. The stages depend on each other, so their order matters.
TEST(LSEENDDiarizer, LifecycleFinaliseResetCleanup) {
    LSEENDDiarizer unloaded;
    EXPECT_FALSE(unloaded.isAvailable());
    EXPECT_EQ(unloaded.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(unloaded.timeline()->config().frameDurationSeconds, 0.1f);
    // Empty audio is accepted without a model because there is nothing to process; a single sample
    // is enough to throw.
    EXPECT_NO_THROW(unloaded.addAudio({}, 16000.0));
    EXPECT_THROW(unloaded.addAudio(std::vector<float>{0.1f}, 16000.0), LSEENDError);
    EXPECT_THROW((void)unloaded.process(), LSEENDError);
    EXPECT_THROW((void)unloaded.finalizeSession(), LSEENDError);
    EXPECT_THROW((void)unloaded.enrollSpeaker(std::vector<float>{0.1f}, std::nullopt, "A", false), LSEENDError);
    EXPECT_THROW((void)unloaded.processComplete(std::vector<float>{0.1f}, std::nullopt, std::nullopt, true, {}), LSEENDError);

    unloaded.initialize(Models::load());
    EXPECT_TRUE(unloaded.isAvailable());
    EXPECT_EQ(unloaded.timeline()->config().numSpeakers, 2);

    // The same object under a shorter name, now that it has a model.
    LSEENDDiarizer& d = unloaded;
    const auto audio = streamAt(16000);
    (void)d.process(audio, 16000.0);
    EXPECT_TRUE(d.finalizeSession());
    EXPECT_TRUE(d.finalized());
    const auto frames = d.numFramesProcessed();
    // Finalising again must not flush twice, or padding frames would be added to the timeline; the
    // unchanged frame count confirms it.
    EXPECT_FALSE(d.finalizeSession()) << "the second call does nothing";
    EXPECT_EQ(d.numFramesProcessed(), frames);

    d.reset();
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_TRUE(d.timeline()->speakers().empty());
    (void)d.process(audio, 16000.0);
    EXPECT_TRUE(d.finalizeSession()) << "works again after a reset";
    EXPECT_EQ(d.numFramesProcessed(), frames) << "and gives the same frames";

    // Unlike reset, which empties the timeline, cleanup drops the model and leaves the results
    // readable.
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.targetSampleRate());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_NO_THROW(d.addAudio({}, std::nullopt));
    EXPECT_THROW(d.addAudio(std::vector<float>{0.1f}, std::nullopt), LSEENDError);
    EXPECT_EQ(d.numFramesProcessed(), frames) << "the timeline keeps its results";
}

// A copy of what the session carries from one call to the next. The defaulted comparison goes
// field by field with exact float equality, so even a tiny change in state is noticed.
struct FrontEndState {
    std::vector<float> mel, audio, cmn;
    std::int64_t cmnCount, maskEnd;
    std::vector<float> state;
    bool operator==(const FrontEndState&) const = default;
};

// Copies the session's state, so the result stays valid while the diarizer moves on. Queues are
// read from head onwards: entries before it are already consumed and must not make two equal
// states look different. The diarizer needs a model, because the session pointer is used
// unchecked.
FrontEndState frontEnd(LSEENDDiarizer& d) {
    auto* s = d.session();
    const auto mel = s->melQueue();
    const auto audio = s->audioQueue();
    FrontEndState out{{mel.buffer.begin() + mel.head, mel.buffer.end()},
                      {audio.buffer.begin() + audio.head, audio.buffer.end()},
                      s->cmnMean(),
                      s->cmnCount(),
                      s->decoderMaskEnd(),
                      {}};
    const auto snapshot = s->takeSnapshot();  // the state's values, copied
    // The tensors are appended in a fixed order to one vector, so equal states give equal vectors.
    for (const auto* t : {&snapshot.state.encRetKv, &snapshot.state.encRetScale, &snapshot.state.encConvCache, &snapshot.state.cnnWindow,
                          &snapshot.state.decRetKv, &snapshot.state.decRetScale})
        for (std::int64_t i = 0; i < t->count(); ++i) out.state.push_back(static_cast<float>(t->value(i)));
    return out;
}

// Always rendered at 16 kHz, so calls that take a clip must pass 16000.0 as its rate.
std::vector<float> clip(std::vector<SpeakerTurn> turns, double seconds) { return testsupport::renderTurns(turns, seconds, 16000); }

TEST(LSEENDDiarizer, EnrolsKnownSpeakersIntoFreeSlotsAndKeepsThem) {
    LSEENDDiarizer d(Models::load());
    // Half a second of stream already buffered: enrolment runs it through first.
    (void)d.process(clip({}, 0.5), 16000.0);

    auto alice = d.enrollSpeaker(clip({{0, 0.2, 1.8}}, 2.0), 16000.0, "Alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 0);
    EXPECT_EQ(alice->name(), "Alice");
    // Enrolment leaves no trace in the results: the clip and the half second before it are gone
    // from the timeline, and the counters are back at zero, so the real stream starts at time 0.
    EXPECT_FALSE(d.timeline()->hasSegments());
    EXPECT_EQ(d.timeline()->numFinalizedFrames(), 0);
    EXPECT_EQ(d.framesFedToModel(), 0);

    // Mostly the 500 Hz voice, which is Alice's: the free slot wins whatever its score.
    auto bob = d.enrollSpeaker(clip({{0, 0.2, 1.6}, {1, 1.7, 2.2}}, 2.5), 16000.0, "Bob", false);
    ASSERT_TRUE(bob);
    // The clip holds 1.4 s of the first voice and 0.5 s of the second. Slot 0 already belongs to
    // Alice, so Bob gets slot 1 despite its smaller share.
    EXPECT_EQ(bob->index(), 1);

    // Only Alice's voice, no overwrite: refused, and nothing changed.
    const auto before = frontEnd(d);
    const auto speakersBefore = d.timeline()->speakers();
    const auto fedBefore = d.framesFedToModel();
    EXPECT_FALSE(d.enrollSpeaker(clip({{0, 0.2, 1.8}}, 2.0), 16000.0, "Carol", false));
    // A refused clip must leave queues, counters and model state exactly as they were, or the next
    // stream audio would be processed in the context of a speaker who was turned away.
    EXPECT_EQ(frontEnd(d), before);
    EXPECT_EQ(d.timeline()->speakers(), speakersBefore);
    EXPECT_EQ(d.timeline()->speakers().at(0)->name(), "Alice");
    EXPECT_EQ(d.framesFedToModel(), fedBefore);
    // Silence activates no slot: refused too.
    EXPECT_FALSE(d.enrollSpeaker(clip({}, 2.0), 16000.0, "Dan", false));
    // Still compared with the state taken before Carol, so the two refusals together must have
    // changed nothing.
    EXPECT_EQ(frontEnd(d), before);

    // The stream afterwards: the named speakers get their turns, from the first frame again.
    const auto audio = streamAt(16000);
    (void)d.process(audio, 16000.0);
    (void)d.finalizeSession();
    expectTurns(*d.timeline(), kTurns, kSeconds, "after enrolment");
    EXPECT_EQ(d.timeline()->speakers().at(0)->name(), "Alice");
    EXPECT_EQ(d.timeline()->speakers().at(1)->name(), "Bob");

    // With overwrite the taken slot is renamed.
    d.reset();
    // After the reset no slot is taken, so this voice can be enrolled without overwriting.
    // Repeating the same clip then meets a taken slot, the situation in which Carol was refused;
    // the last argument makes the difference.
    ASSERT_TRUE(d.enrollSpeaker(clip({{1, 0.2, 1.8}}, 2.0), 16000.0, "Eve", false));
    auto renamed = d.enrollSpeaker(clip({{1, 0.2, 1.8}}, 2.0), 16000.0, "Frank", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->index(), 1);
    EXPECT_EQ(renamed->name(), "Frank");
}

TEST(LSEENDDiarizer, WholeRecordingsKeepFreshEnrolmentsAndReportProgress) {
    LSEENDDiarizer d(Models::load());
    ASSERT_TRUE(d.enrollSpeaker(clip({{0, 0.2, 1.8}}, 2.0), 16000.0, "Alice", false));
    const auto audio = streamAt(16000);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> progress;
    // The third argument, left absent, lets the diarizer decide whether to keep its speakers. The
    // timeline has no segments yet, so Alice's enrolment survives.
    auto timeline = d.processComplete(audio, 16000.0, std::nullopt, true,
                                      [&](std::int64_t done, std::int64_t total, std::int64_t chunks) { progress.emplace_back(done, total, chunks); });
    EXPECT_EQ(timeline, d.timeline());
    EXPECT_TRUE(d.finalized());
    EXPECT_EQ(timeline->speakers().at(0)->name(), "Alice") << "enrolled just before: kept";
    expectTurns(*timeline, kTurns, kSeconds, "whole");
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(progress.empty());
    // One chunk in samples at the model's rate: 10 frames of 0.1 s at 8000 Hz. Progress must rise
    // by one chunk per report towards a fixed total, so with n reports the last one has done equal
    // to total, n * 8000.
    const std::int64_t S = 8000;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(std::get<0>(progress[i]), static_cast<std::int64_t>(i + 1) * S);
        EXPECT_EQ(std::get<1>(progress[i]), static_cast<std::int64_t>(progress.size()) * S);
        EXPECT_EQ(std::get<2>(progress[i]), static_cast<std::int64_t>(i + 1));
    }
    const auto predictions = timeline->finalizedPredictions();

    // After a recording with segments, an absent choice drops every speaker.
    timeline = d.processComplete(audio, 16000.0, std::nullopt, true, {});
    // Speakers may still exist after the second run, since the voices are found again, but Alice's
    // name must not have carried over.
    for (const auto& [slot, speaker] : timeline->speakers()) EXPECT_FALSE(speaker->name()) << slot;

    // The file form reads and converts the recording itself.
    TempDir dir;
    orvanta::testing::writeFile(dir.path() / "talk.wav", AudioWAV::data(audio, 16000, false));
    timeline = d.processComplete(dir.path() / "talk.wav", false, true, {});
    expectTurns(*timeline, kTurns, kSeconds, "file");
    // The count of predictions is compared rather than their values; the turns above check the
    // content.
    EXPECT_EQ(timeline->finalizedPredictions().size(), predictions.size());
    EXPECT_ANY_THROW((void)d.processComplete(dir.path() / "missing.wav", false, true, {}));
}

TEST(LSEENDDiarizer, TwoDiarisersShareOneModelOnTwoThreads) {
    // Loaded before the threads start, so the cache in Models is used from one thread only.
    const auto model = Models::load();
    const auto first = streamAt(16000);
    const auto second = testsupport::renderTurns(testsupport::alternatingTurns(5, 0.8, 0.4, 0.3), kSeconds, 16000);
    const std::size_t blocks[] = {1600};
    // Each stream is first run by itself, one after the other, to give the results that the
    // parallel runs must reproduce exactly.
    LSEENDDiarizer aloneA(model), aloneB(model);
    const auto expectedA = runStream(aloneA, first, 16000, blocks);
    const auto expectedB = runStream(aloneB, second, 16000, blocks);
    // If both streams gave the same output, state leaking from one diarizer into the other could
    // go unnoticed.
    ASSERT_NE(expectedA, expectedB);

    for (int round = 0; round < 3; ++round) {
        LSEENDDiarizer a(model), b(model);
        std::vector<float> gotA, gotB;
        // Each thread uses its own diarizer and writes its own vector; the model is what they
        // share. The results are read after both joins, and the rounds give the threads several
        // chances to interleave differently.
        std::thread ta([&] { gotA = runStream(a, first, 16000, blocks); });
        std::thread tb([&] { gotB = runStream(b, second, 16000, blocks); });
        ta.join();
        tb.join();
        EXPECT_EQ(gotA, expectedA) << round;
        EXPECT_EQ(gotB, expectedB) << round;
    }
}

TEST(LSEENDDiarizer, AFailedModelCallKeepsEarlierFramesAndRetriesTheChunk) {
    testsupport::FakeLSEEND fake;
    auto registration = ml::FakeModelBackend::registerModel("FailingLSEEND.mlmodelc", fake.model());
    // The last part of this path matches the registered name, so the fake answers and no model
    // folder is needed on disk.
    auto model = std::make_shared<LSEENDModel>("/nowhere/FailingLSEEND.mlmodelc", ml::MLComputeUnits::cpuOnly);
    LSEENDDiarizer d(model);
    // 48000 samples, 6 s at 8 kHz, are buffered first so that one process call has several windows
    // to run.
    d.addAudio(std::vector<float>(8000 * 6, 0.1f), std::nullopt);
    *fake.failOnCall = 3;
    EXPECT_THROW((void)d.process(), ml::MLModelError);
    // The first chunk gives 6 frames after the delay is dropped and the second gives 10. They
    // reach the timeline although process throws.
    EXPECT_EQ(d.numFramesProcessed(), 6 + 10) << "the two chunks run before the failure are kept";
    EXPECT_EQ(d.framesFedToModel(), 20);
    const auto update = d.process();
    ASSERT_TRUE(update);
    // 6 s of audio fill 4 model windows; the failed third one runs again.
    EXPECT_EQ(d.numFramesProcessed(), 6 + 10 * 3);
    EXPECT_EQ(d.framesFedToModel(), 40);
    // Two calls succeed, the third fails, and the second process call makes two more: the third
    // window again, then the fourth. That is 5 calls for 4 windows, so finished chunks are not
    // repeated.
    EXPECT_EQ(*fake.calls, 5);
}

}  // namespace LSEENDDiarizerTests
