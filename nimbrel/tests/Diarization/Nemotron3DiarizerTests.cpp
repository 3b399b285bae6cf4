/*
 * Runs the diariser end to end on small generated model graphs and synthetic two-speaker audio.
 * Audio is appended in blocks, turned into mel frames, cut into chunks and run through the graph,
 * and the resulting probabilities are gathered and compared with another run or turned into
 * segments and matched to the known turns. The generated files and one loaded model set are shared
 * by the suite, while each diariser keeps its own stream state. The tests cover streaming, whole
 * recordings with a speech mask, failing predictions, two threads, segment extraction and single
 * steps.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "nimbrel/tests/support/Nemotron3Fixtures.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace Nemotron3DiarizerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using testsupport::SpeakerTurn;

// Speaker slots per output frame. Probability matrices are flat, so frame f starts at index f * S.
constexpr std::size_t S = 8;

// Generated once: the fast preset's monolithic graph and a split graph of the same geometry, with their assets.
struct Fixtures {
    // Declared first, because the constructor builds the other paths inside this folder.
    TempDir dir;
    fs::path mono, split;
    Fixtures() {
        // Chunk, left context, right context, queue and cache. These must equal the sizes of
        // Nemotron3Config::fast(), since the generated graphs are loaded with that configuration.
        const auto fast = testsupport::nemotron3Geometry(9, 0, 4, 40, 264);
        mono = testsupport::makeNemotron3Fixture("monolithic", dir / "Nemotron3Diarizer_fast.mlmodelc", fast);
        split = testsupport::makeNemotron3Fixture("split", dir / "Nemotron3Diarizer_fastsplit.mlmodelc", fast);
        // The assets go beside the model folders because loading is given only this directory and
        // the configuration.
        testsupport::makeNemotron3Fixture("assets", dir.path());
    }
    // Loaded once and shared by every diariser of the suite, as callers may.
    const Nemotron3Models& monoModels() {
        // Loaded at the first call, after the constructor has written the files. Initialisation of
        // a local static is thread-safe.
        static const Nemotron3Models models = Nemotron3Models::load(Nemotron3Config::fast(), dir.path());
        return models;
    }
};

// Generates the files on first use and keeps them until the program ends, so tests that need no
// model do not pay for them.
Fixtures& fixtures() {
    static Fixtures instance;
    return instance;
}

// Differs from the fast preset only in graph layout and file name, so its results can be compared
// with the monolithic ones frame by frame.
Nemotron3Config fastSplit() {
    auto config = Nemotron3Config::fast();
    config.splitGraph = true;
    config.modelFileName = "Nemotron3Diarizer_fastsplit.mlmodelc";
    return config;
}

// Gives a new diariser with an empty stream. Only the models are shared, so two of these do not
// see each other's audio.
Nemotron3Diarizer monoDiarizer() { return Nemotron3Diarizer(Nemotron3Config::fast(), fixtures().monoModels()); }

// Results of one stream joined in order: 8 probabilities per frame, the total number of frames,
// and the frame count of each chunk.
struct Stream {
    std::vector<float> probabilities;
    std::int64_t frames = 0;
    std::vector<std::int64_t> chunkFrames;
};

// ASSERT needs a function returning void, which is why this fills a reference. A failed check
// leaves only this function; the caller carries on with what was gathered so far.
void collect(Stream& stream, std::vector<Nemotron3ChunkResult> results) {
    for (auto& r : results) {
        ASSERT_EQ(r.numSpeakers, 8);
        ASSERT_EQ(r.probabilities.size(), static_cast<std::size_t>(r.frameCount) * S);
        stream.probabilities.insert(stream.probabilities.end(), r.probabilities.begin(), r.probabilities.end());
        stream.frames += r.frameCount;
        stream.chunkFrames.push_back(r.frameCount);
    }
}

// Feeds `samples` in blocks (processing after each), then finishes the stream.
Stream streamThrough(Nemotron3Diarizer& diarizer, std::span<const float> samples, std::vector<std::size_t> blocks = {1u << 30},
                     double sampleRate = 16000) {
    // The default block of 1 << 30 samples is longer than any audio used here, so the whole
    // recording arrives in one call.
    Stream stream;
    testsupport::feedInBlocks(samples, blocks, [&](std::span<const float> block) {
        diarizer.appendAudio(block, sampleRate);
        collect(stream, diarizer.processBufferedAudio());
    });
    // Must come after the last block: it returns the chunks that were still waiting for right
    // context, and their frames belong at the end.
    collect(stream, diarizer.finishStream());
    return stream;
}

// Turns of two speakers with pauses, and a stretch where both talk.
std::vector<SpeakerTurn> conversation() {
    auto turns = testsupport::alternatingTurns(4, 0.8, 0.27, 0.31);
    turns.push_back({0, 4.6, 5.5});
    turns.push_back({1, 5.0, 5.9});
    return turns;
}
// The last turn ends at 5.9 s, which leaves 0.6 s of silence. Repeated copies therefore do not run
// into each other.
constexpr double kConversationSeconds = 6.5;

// The conversation `times` over: long enough for the speaker cache to fill and be compressed.
std::vector<SpeakerTurn> longConversation(int times) {
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < times; ++i)
        for (auto turn : conversation()) {
            // Turn is a copy, so shifting it is harmless. In the third copy (i = 2) the turn at
            // 4.6 s starts at 4.6 + 13 = 17.6 s.
            turn.startSeconds += i * kConversationSeconds;
            turn.endSeconds += i * kConversationSeconds;
            turns.push_back(turn);
        }
    return turns;
}

// Threshold 0.5, 10 ms per frame, and runs shorter than 0.05 s are dropped, so a flicker of a few
// frames does not become a segment.
std::vector<Nemotron3Segment> segmentsOf(const std::vector<float>& probabilities, std::int64_t frames) {
    return Nemotron3Diarizer::segments(probabilities, frames, 8, 0.5f, 0.01f, 0.05f);
}

// Each turn is found as one segment of its speaker's slot, edges within one
// 10 ms output frame (the model has no latency of its own: frames are
// stamped at their mel frame's centre).
void expectTurnsFound(const std::vector<Nemotron3Segment>& segments, const std::vector<SpeakerTurn>& turns) {
    // Equal counts matter as much as the matches below: they rule out extra segments and turns
    // split in two.
    ASSERT_EQ(segments.size(), turns.size());
    for (const auto& turn : turns) {
        const auto match = std::find_if(segments.begin(), segments.end(), [&](const Nemotron3Segment& s) {
            // The slack above 0.01 s absorbs rounding in the float times when an edge is exactly
            // one frame off.
            return s.speakerIndex == turn.speaker && std::abs(s.startSeconds - turn.startSeconds) <= 0.0101;
        });
        ASSERT_NE(match, segments.end()) << "speaker " << turn.speaker << " at " << turn.startSeconds;
        EXPECT_NEAR(match->endSeconds, turn.endSeconds, 0.0101) << "speaker " << turn.speaker << " at " << turn.startSeconds;
    }
}

TEST(Nemotron3DiarizerStreaming, ChunksWaitForTheirRightContextAndTheEndIsFlushed) {
    // A chunk needs (9 + 4) * 8 = 104 mel frames. The last is centred at sample 103 * 160 = 16480
    // and its 512-sample FFT frame reaches 256 further, to 16736. One sample fewer yields only 103
    // frames and no chunk.
    std::vector<float> silence(16736, 0.0f);
    {
        auto diarizer = monoDiarizer();
        diarizer.appendAudio(std::span(silence).first(16735));
        EXPECT_TRUE(diarizer.processBufferedAudio().empty());
        EXPECT_EQ(diarizer.frontend().melFramesComputed, 103);
        diarizer.appendAudio(std::span(silence).subspan(16735));
        const auto results = diarizer.processBufferedAudio();
        EXPECT_EQ(diarizer.frontend().melFramesComputed, 104);
        ASSERT_EQ(results.size(), 1u);
        // Only the 9 core encoder frames are emitted, 9 * 8 = 72. The 32 right-context frames come
        // out with the next chunk.
        EXPECT_EQ(results[0].frameCount, 72);
        EXPECT_EQ(diarizer.streamedFrameCount(), 72);
    }
    {
        auto diarizer = monoDiarizer();
        diarizer.appendAudio(std::span(silence).first(16000));
        EXPECT_TRUE(diarizer.processBufferedAudio().empty());
        EXPECT_EQ(diarizer.frontend().melFramesComputed, 99);
        const auto results = diarizer.finishStream();
        // Before the end, (16000 - 256) / 160 allows 99 frames. Finishing pads the tail, so frames
        // centred up to sample 16000 count too: 16000 / 160 + 1 = 101.
        EXPECT_EQ(diarizer.frontend().melFramesComputed, 101);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].frameCount, 72);
        // After the first 72 frames 29 remain. They fill 4 encoder frames, which give 32 output
        // frames, and the surplus 3 are cut off.
        EXPECT_EQ(results[1].frameCount, 29) << "cut from 32 to the stream's mel frames";
        EXPECT_EQ(results[1].probabilities.size(), 29 * S);
        EXPECT_EQ(diarizer.streamedFrameCount(), 101);

        const auto state = diarizer.state();
        // Finishing twice or processing afterwards gives nothing and leaves the state alone.
        // Appending is refused until reset().
        EXPECT_TRUE(diarizer.finishStream().empty());
        EXPECT_TRUE(diarizer.processBufferedAudio().empty());
        EXPECT_EQ(diarizer.state(), state);
        EXPECT_THROW(diarizer.appendAudio(std::span(silence).first(10)), Nemotron3Error);
        EXPECT_EQ(diarizer.frontend().samplesReceived, 16000) << "the stream is not extended";
        diarizer.reset();
        EXPECT_EQ(diarizer.streamedFrameCount(), 0);
        EXPECT_EQ(diarizer.state(), Nemotron3StreamingState(Nemotron3Config::fast()));
        EXPECT_NO_THROW(diarizer.appendAudio(std::span(silence).first(10)));
    }
    // Without samples there are no frames at all, although the count samples / 160 + 1 would give
    // one.
    auto empty = monoDiarizer();
    EXPECT_TRUE(empty.finishStream().empty());
}

TEST(Nemotron3DiarizerStreaming, MelFramesEqualOneComputationOverTheWholeStream) {
    const auto audio = testsupport::renderTurns(conversation(), 2.3);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    testsupport::feedInBlocks(audio, std::vector<std::size_t>{1, 7, 160, 4001, 255, 257}, [&](std::span<const float> block) {
        frontend.append(block);
        // With false, only frames whose samples have all arrived are computed. The call with true
        // after the loop adds the padded frames at the end.
        frontend.computeMel(false);
        // Only the audio later frames need stays: at most one FFT frame.
        EXPECT_LE(frontend.audio.size(), 512u);
    });
    frontend.computeMel(true);
    // These parameters must match the ones the streaming frontend uses, otherwise the comparison
    // says nothing about block handling.
    AudioMelSpectrogram whole(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto expected = whole.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    ASSERT_EQ(frontend.melFramesComputed, expected.melLength);
    ASSERT_EQ(frontend.melCache.size(), static_cast<std::size_t>(expected.melLength) * 128);
    for (std::size_t i = 0; i < frontend.melCache.size(); ++i) ASSERT_NEAR(frontend.melCache[i], expected.mel[i], 2e-4f) << i;
}

TEST(Nemotron3DiarizerStreaming, FindsTheTurnsOfTwoSpeakers) {
    // Five copies last 32.5 s, about 406 encoder frames. Queue and cache together hold 40 + 264 =
    // 304, so the cache has to be compressed; a single copy of about 81 frames would not get
    // there.
    const auto turns = longConversation(5);
    const auto audio = testsupport::renderTurns(turns, 5 * kConversationSeconds);
    auto diarizer = monoDiarizer();
    const auto stream = streamThrough(diarizer, audio);
    EXPECT_EQ(stream.frames, diarizer.frontend().melFramesComputed);
    expectTurnsFound(segmentsOf(stream.probabilities, stream.frames), turns);

    // The split graph with the same geometry finds exactly the same.
    const auto config = fastSplit();
    auto split = Nemotron3Diarizer(config, Nemotron3Models::load(config, fixtures().dir.path()));
    const auto other = streamThrough(split, audio);
    // Equal frame counts are asserted first, because the loop indexes both vectors by the first
    // one's size.
    ASSERT_EQ(other.frames, stream.frames);
    for (std::size_t i = 0; i < stream.probabilities.size(); ++i) ASSERT_NEAR(other.probabilities[i], stream.probabilities[i], 1e-5f) << i;
    EXPECT_EQ(split.state().spkcacheLength, diarizer.state().spkcacheLength);
    EXPECT_EQ(split.state().fifoLength, diarizer.state().fifoLength);
    EXPECT_TRUE(diarizer.state().spkcacheCompressed) << "the stream is long enough to compress the cache";
}

TEST(Nemotron3DiarizerStreaming, BlockSizeAndSampleRateDoNotChangeTheResult) {
    const auto turns = conversation();
    const auto audio = testsupport::renderTurns(turns, kConversationSeconds);
    auto reference = monoDiarizer();
    const auto whole = streamThrough(reference, audio);
    // Exact equality is expected because chunks are cut by mel frame and not by block. The
    // recording has 6.5 * 16000 = 104000 samples, so the largest block takes it whole.
    for (const std::size_t block : {1u, 7u, 160u, 4001u, 160000u}) {
        SCOPED_TRACE(block);
        auto diarizer = monoDiarizer();
        const auto blocks = streamThrough(diarizer, audio, {block});
        EXPECT_EQ(blocks.probabilities, whole.probabilities);
    }

    // Other rates go through one continuous conversion: blocks change nothing, and the turns stay where they are.
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const auto resampledAudio = testsupport::renderTurns(turns, kConversationSeconds, rate);
        auto one = monoDiarizer();
        const auto oneBlock = streamThrough(one, resampledAudio, {1u << 30}, rate);
        auto many = monoDiarizer();
        const auto manyBlocks = streamThrough(many, resampledAudio, {1, 7, 441, 4001, 48000}, rate);
        EXPECT_EQ(manyBlocks.probabilities, oneBlock.probabilities);
        // Conversion may yield slightly more or fewer samples at the end, hence a margin of two
        // frames. Between block sizes at one rate the result must be identical.
        EXPECT_NEAR(static_cast<double>(oneBlock.frames), static_cast<double>(whole.frames), 2.0);
        expectTurnsFound(segmentsOf(oneBlock.probabilities, oneBlock.frames), turns);
    }
}

TEST(Nemotron3DiarizerStreaming, ResetStartsTheSameStreamAfresh) {
    const auto audio = testsupport::renderTurns(conversation(), kConversationSeconds);
    auto diarizer = monoDiarizer();
    const auto first = streamThrough(diarizer, audio, {3000});
    diarizer.reset();
    // A different block size than in the first pass, so any samples or state surviving reset()
    // would shift the chunks and show up here.
    const auto second = streamThrough(diarizer, audio, {5000});
    EXPECT_EQ(second.probabilities, first.probabilities);
}

TEST(Nemotron3DiarizerComplete, MatchesStreamingAndSkipsChunksWithoutSpeech) {
    auto diarizer = monoDiarizer();
    std::vector<float> second = testsupport::renderTurns({{0, 0.2, 0.6}}, 1.0);
    // One second gives 101 frames, which take two chunks of 72 and 29 frames, and 101 * 8 = 808
    // probabilities.
    ASSERT_EQ(second.size(), 16000u);
    const auto all = diarizer.processComplete(second);
    EXPECT_EQ(all.frameCount, 101);
    EXPECT_EQ(all.probabilities.size(), 808u);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);

    // A plain array is needed because std::vector<bool> packs its bits and cannot back a span of
    // bool. The trailing parentheses set every flag to false.
    const std::unique_ptr<bool[]> noneFlags(new bool[101]());
    const auto silent = diarizer.processComplete(second, std::span<const bool>(noneFlags.get(), 101));
    EXPECT_EQ(silent.frameCount, 101);
    EXPECT_EQ(silent.probabilities, std::vector<float>(808, 0.0f));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 2);

    // Covers only the first 10 frames. Frame 5 makes the first chunk run, and frames past the end
    // of the mask count as having no speech, so the second chunk is skipped.
    bool shortMask[10] = {};
    shortMask[5] = true;
    const auto partial = diarizer.processComplete(second, std::span<const bool>(shortMask, 10));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 1);
    ASSERT_EQ(partial.frameCount, 101);
    // The chunk that ran gives the same 72 * 8 = 576 values as without a mask; the skipped one
    // leaves zeros in its place.
    EXPECT_TRUE(std::equal(partial.probabilities.begin(), partial.probabilities.begin() + 72 * S, all.probabilities.begin()));
    EXPECT_TRUE(std::all_of(partial.probabilities.begin() + 72 * S, partial.probabilities.end(), [](float p) { return p == 0.0f; }));

    // The whole-recording form sees the streaming form's features and chunks.
    const auto turns = conversation();
    const auto audio = testsupport::renderTurns(turns, kConversationSeconds);
    const auto complete = diarizer.processComplete(audio);
    auto streaming = monoDiarizer();
    const auto streamed = streamThrough(streaming, audio, {1234});
    ASSERT_EQ(complete.frameCount, streamed.frames);
    for (std::size_t i = 0; i < streamed.probabilities.size(); ++i)
        ASSERT_NEAR(complete.probabilities[i], streamed.probabilities[i], 1e-4f) << i;
    expectTurnsFound(segmentsOf(complete.probabilities, complete.frameCount), turns);

    // A speech mask over the turns skips the silent chunks (here also in the
    // middle, so later frames stay in place only if each skip fills its share) and still finds every turn.
    const std::vector<SpeakerTurn> sparse{{0, 0.3, 1.0}, {1, 3.5, 4.2}, {0, 4.4, 4.9}};
    const auto sparseAudio = testsupport::renderTurns(sparse, 5.5);
    const auto unmasked = diarizer.processComplete(sparseAudio);
    const std::size_t frames = static_cast<std::size_t>(unmasked.frameCount);
    // One flag per 10 ms output frame, so seconds are multiplied by 100. The turn at 3.5 s sets
    // flags from frame 350 on, with its end frame excluded.
    const std::unique_ptr<bool[]> speech(new bool[frames]());
    for (const auto& t : sparse)
        for (auto f = static_cast<std::size_t>(t.startSeconds * 100); f < static_cast<std::size_t>(t.endSeconds * 100); ++f) speech[f] = true;
    const auto masked = diarizer.processComplete(sparseAudio, std::span<const bool>(speech.get(), frames));
    // Chunk cores are 0.72 s long. Those from 1.44 to 2.16 s and from 2.16 to 2.88 s lie wholly in
    // the pause between 1.0 and 3.5 s, so at least two are skipped.
    EXPECT_GE(diarizer.lastProfile().skippedChunks, 2);
    EXPECT_EQ(masked.frameCount, unmasked.frameCount);
    expectTurnsFound(segmentsOf(masked.probabilities, masked.frameCount), sparse);
}

// Runs the real graph, but fails the predictions whose numbers are listed
// (counting from 1), as a model or device fault would.
struct FlakyGraph {
    ml::MLModel real;
    // Counts every prediction, including retries, across all users of the fake model. It is atomic
    // so that predictions from different threads still get distinct numbers.
    std::atomic<int> calls{0};
    std::vector<int> failing;
    ml::FakeModel model() {
        ml::FakeModel m;
        // The fake takes over the real graph's description, so that it presents the same inputs
        // and outputs when loaded.
        m.description = real.modelDescription();
        // The function keeps a pointer to this object, which must therefore stay in place and
        // outlive the models using it. The tests declare it before the registration and the
        // diariser, so it is destroyed after them.
        m.predictWithOptions = [this](const ml::MLFeatureProvider& input, ml::MLState*, const ml::MLPredictionOptions& options) {
            const int call = ++calls;
            if (std::find(failing.begin(), failing.end(), call) != failing.end())
                throw ml::MLModelError(ml::MLModelError::Code::generic, "device lost");
            return real.prediction(input, options);
        };
        return m;
    }
};

TEST(Nemotron3DiarizerFailures, AFailedChunkLosesNothingAndRunsAgain) {
    auto& fx = fixtures();
    const auto audio = testsupport::renderTurns(conversation(), kConversationSeconds);
    auto reference = monoDiarizer();
    const auto expected = streamThrough(reference, audio, {8000});

    FlakyGraph flaky{ml::MLModel::load(fx.mono)};
    // The second chunk of the first call fails (its retry without buffers too), then the final flush's first.
    flaky.failing = {2, 3, 12};
    // The registered name, the folder written below and config.modelFileName must be the same for
    // the fake to take the model's place.
    auto registration = ml::FakeModelBackend::registerModel("Nemotron3Diarizer_flaky.mlmodelc", flaky.model());
    TempDir folder;
    writeFile(folder / "Nemotron3Diarizer_flaky.mlmodelc" / "model.onnx", "fake");
    // The new folder holds only a placeholder model, so the asset that loading needs is copied
    // from the fixtures.
    fs::copy_file(fx.dir / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
    auto config = Nemotron3Config::fast();
    config.modelFileName = "Nemotron3Diarizer_flaky.mlmodelc";
    Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder.path()));

    Stream got;
    // 48000 samples give 299 mel frames before the end. Three chunks are ready, needing 104, 176
    // and 248 frames, so the failure hits the middle one of the call.
    diarizer.appendAudio(std::span(audio).first(48000));
    // The throw happens before collect() runs, so the first chunk's finished result has not
    // reached got. The final comparison only holds if a later call still delivers it.
    EXPECT_THROW(collect(got, diarizer.processBufferedAudio()), ml::MLModelError);
    EXPECT_EQ(diarizer.streamedFrameCount(), 72) << "the first chunk counted, the failed one not";
    const auto stateAfterFailure = diarizer.state();
    collect(got, diarizer.processBufferedAudio());
    EXPECT_NE(diarizer.state(), stateAfterFailure);
    diarizer.appendAudio(std::span(audio).subspan(48000));
    int finalFailures = 0;
    // Repeating both calls is the recovery expected of a caller: after a failure the same calls
    // continue where the stream stopped, without appending audio again.
    for (;;) {
        try {
            collect(got, diarizer.processBufferedAudio());
            collect(got, diarizer.finishStream());
            break;
        } catch (const ml::MLModelError&) {
            // Bounds the loop, so a graph that kept failing would end the test instead of hanging
            // it.
            ASSERT_LT(++finalFailures, 3);
        }
    }
    EXPECT_EQ(finalFailures, 1);
    EXPECT_EQ(got.probabilities, expected.probabilities);
    EXPECT_EQ(diarizer.streamedFrameCount(), expected.frames);
}

TEST(Nemotron3DiarizerFailures, ProcessCompleteReturnsNothingPartialAndKeepsTheLastProfile) {
    auto& fx = fixtures();
    FlakyGraph flaky{ml::MLModel::load(fx.mono)};
    // The one-second recording uses up calls 1 and 2. The next recording then fails on its first
    // chunk, both at the first try and at the retry.
    flaky.failing = {3, 4};
    auto registration = ml::FakeModelBackend::registerModel("Nemotron3Diarizer_flaky2.mlmodelc", flaky.model());
    TempDir folder;
    writeFile(folder / "Nemotron3Diarizer_flaky2.mlmodelc" / "model.onnx", "fake");
    fs::copy_file(fx.dir / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
    auto config = Nemotron3Config::fast();
    config.modelFileName = "Nemotron3Diarizer_flaky2.mlmodelc";
    Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder.path()));
    const auto audio = testsupport::renderTurns(conversation(), 2.0);
    const auto first = diarizer.processComplete(std::span(audio).first(16000));  // calls 1 and 2
    const auto profile = diarizer.lastProfile();
    EXPECT_THROW((void)diarizer.processComplete(audio), ml::MLModelError);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, profile.chunkCount);
    EXPECT_EQ(diarizer.lastProfile().totalSeconds, profile.totalSeconds);
    // The same diariser must work again after the failure and give the first result exactly, so
    // nothing of the aborted recording may remain.
    EXPECT_EQ(diarizer.processComplete(std::span(audio).first(16000)).probabilities, first.probabilities);
}

TEST(Nemotron3DiarizerThreads, TwoDiarisersShareOneModelSet) {
    const auto turnsA = conversation();
    std::vector<SpeakerTurn> turnsB{{1, 0.2, 1.4}, {0, 1.9, 2.8}, {1, 3.5, 5.0}};
    const auto audioA = testsupport::renderTurns(turnsA, kConversationSeconds);
    const auto audioB = testsupport::renderTurns(turnsB, kConversationSeconds);
    auto aloneA = monoDiarizer();
    auto aloneB = monoDiarizer();
    const auto expectedA = streamThrough(aloneA, audioA, {160});
    const auto expectedB = streamThrough(aloneB, audioB, {160});
    // If both recordings gave the same output, a mix-up between the threads would go unnoticed.
    ASSERT_NE(expectedA.probabilities, expectedB.probabilities);

    for (int round = 0; round < 3; ++round) {
        auto a = monoDiarizer();
        auto b = monoDiarizer();
        Stream gotA, gotB;
        // Each thread touches only its own diariser and result; the models are the shared part.
        // Results are read only after both joins.
        std::thread first([&] { gotA = streamThrough(a, audioA, {160}); });
        std::thread second([&] { gotB = streamThrough(b, audioB, {160}); });
        first.join();
        second.join();
        EXPECT_EQ(gotA.probabilities, expectedA.probabilities);
        EXPECT_EQ(gotB.probabilities, expectedB.probabilities);
    }
    expectTurnsFound(segmentsOf(expectedB.probabilities, expectedB.frames), turnsB);
}

TEST(Nemotron3DiarizerSegments, RunsAboveTheThresholdLongEnough) {
    const std::vector<float> one{0.1f, 0.6f, 0.7f, 0.2f, 0.9f};
    // Frames 1 and 2 form a run from 0.01 to 0.03 s, as the end is the frame after the last active
    // one. Frame 4 alone lasts 0.01 s, below the minimum of 0.015 s. With no minimum it is kept,
    // and the end of the matrix closes it at 0.05 s.
    EXPECT_EQ(Nemotron3Diarizer::segments(one, 5, 1, 0.5f, 0.01f, 0.015f), (std::vector<Nemotron3Segment>{{0, 0.01f, 0.03f}}));
    EXPECT_EQ(Nemotron3Diarizer::segments(one, 5, 1, 0.5f, 0.01f, 0.0f),
              (std::vector<Nemotron3Segment>{{0, 0.01f, 0.03f}, {0, 4 * 0.01f, 5 * 0.01f}}));
    // Equal to the threshold is inactive.
    EXPECT_TRUE(Nemotron3Diarizer::segments(std::vector<float>{0.5f, 0.5f}, 2, 1, 0.5f, 0.01f, 0.0f).empty());
    // Sorted by start; equal starts keep the lower slot first.
    const std::vector<float> two{0.0f, 0.9f, 0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f};
    // Values are stored frame by frame, so the rows are (0, 0.9), (0.9, 0.9), (0.9, 0) and (0, 0).
    // Slot 1 is active in frames 0 and 1, slot 0 in frames 1 and 2.
    EXPECT_EQ(Nemotron3Diarizer::segments(two, 4, 2, 0.5f, 0.1f, 0.0f),
              (std::vector<Nemotron3Segment>{{1, 0.0f, 0.2f}, {0, 0.1f, 0.3f}}));
    const std::vector<float> same{0.9f, 0.9f, 0.0f, 0.0f};
    EXPECT_EQ(Nemotron3Diarizer::segments(same, 2, 2, 0.5f, 0.1f, 0.0f),
              (std::vector<Nemotron3Segment>{{0, 0.0f, 0.1f}, {1, 0.0f, 0.1f}}));
    // A matrix shorter than its claimed frame count is read only as far as it goes.
    EXPECT_EQ(Nemotron3Diarizer::segments(one, 50, 1, 0.5f, 0.01f, 0.0f).size(), 2u);
}

TEST(Nemotron3DiarizerStep, RunsOneCallerChunkWithoutTouchingTheStream) {
    auto diarizer = monoDiarizer();
    std::vector<float> chunk(104 * 128, -16.0f);
    // The last two arguments are left and right context in mel frames. 104 - 32 leaves 72 core
    // frames, which is 9 encoder frames.
    const auto result = diarizer.step(chunk, 104, 0, 32);
    EXPECT_EQ(result.frameCount, 72);
    // The step does add its 9 core frames to the queue. Only the stream's position and frame count
    // stay where they were.
    EXPECT_EQ(diarizer.state().fifoLength, 9);
    EXPECT_EQ(diarizer.streamedFrameCount(), 0);
    EXPECT_EQ(diarizer.frontend().nextCoreMel, 0);
    // Context offsets give encoder frames: a left half frame counts, any right part does.
    EXPECT_EQ(diarizer.step(chunk, 104, 0, 25).frameCount, 72);
    // Right context is rounded up to whole encoder frames: 25 / 8 becomes 4 and leaves 13 - 4 = 9,
    // or 72 output frames, while 24 / 8 is exactly 3 and leaves 10, or 80.
    EXPECT_EQ(diarizer.step(chunk, 104, 0, 24).frameCount, 80);
}

}  // namespace Nemotron3DiarizerTests
