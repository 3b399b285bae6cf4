/*
 * Checks the path from raw audio to model-ready chunks: samples wait in an audio queue, become
 * normalised mel frames in a second queue, and leave through emitNextChunk as overlapping windows
 * with a warm-up mask. A provider carries unread samples, a running mean, the mask position and
 * the model state from call to call. The tests therefore compare runs that have to agree: one
 * block against many, a replay after rollback, and a separate reference script. The queue tests
 * pin the window arithmetic that the provider tests rely on.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "nimbrel/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "nimbrel/tests/support/LSEENDTestSupport.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace LSEENDFeaturesTests {

using namespace nimbrel;
using orvanta::testing::TempDir;
using testsupport::fixtureMetadata;

std::vector<float> floats(std::span<const float> s) { return {s.begin(), s.end()}; }

std::vector<float> stateValues(const LSEENDState& state) {
    std::vector<float> out;
    for (const auto* t : {&state.encRetKv, &state.encRetScale, &state.encConvCache, &state.cnnWindow, &state.decRetKv, &state.decRetScale})
        for (std::int64_t i = 0; i < t->count(); ++i) out.push_back(static_cast<float>(t->value(i)));
    return out;
}

// Tones plus a little deterministic noise, so every mel band has energy.
std::vector<float> testAudio(std::size_t count, int rate) {
    auto audio = testsupport::renderTurns(testsupport::alternatingTurns(4, 0.6, 0.2, 0.1), static_cast<double>(count) / rate, rate);
    audio.resize(count);
    std::uint32_t seed = 12345;
    for (auto& s : audio) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^24 and subtracting 0.5 keeps the
        // noise within 0.005 of the tone. The low 8 bits are dropped because they repeat quickly
        // in a generator of this kind.
        s += 0.01f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    }
    return audio;
}

TEST(StreamingChunkQueue, WindowsOverlapByTheirContext) {
    // Chunks of 4 floats with 2 of left and 1 of right context, one float per item: a window is 7
    // floats long, but taking it moves head by only 4, so the last 3 are read again. The queue
    // starts with its left context as zeros, which lets the first window begin at the first real
    // value.
    StreamingChunkQueue q(4, 2, 1, 1);
    EXPECT_EQ(q.buffer, (std::vector<float>{0, 0}));
    EXPECT_EQ(q.readyChunks(), 0) << "fewer floats than the context: 0, not negative";
    q.append(std::vector<float>{1, 2, 3, 4, 5});
    EXPECT_EQ(q.unreadFloats(), 7);
    EXPECT_EQ(q.readyChunks(), 1);
    auto w = q.popNextChunk();
    ASSERT_TRUE(w);
    EXPECT_EQ(floats(*w), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(q.head, 4);
    EXPECT_FALSE(q.popNextChunk());

    // Two whole chunks plus context in one slice, then 1.5 chunks give one.
    StreamingChunkQueue all(4, 2, 1, 1);
    all.append(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    auto s = all.popAllChunks();
    ASSERT_TRUE(s);
    EXPECT_EQ(floats(*s), (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(all.head, 8);
    all.append(std::vector<float>{10, 11, 12, 13, 14, 15});
    s = all.popAllChunks();
    ASSERT_TRUE(s);
    // The buffer holds 17 floats, 9 of them unread from index 8, so (9 - 3) / 4 gives one chunk
    // and the slice starts with the 7 stored there.
    EXPECT_EQ(floats(*s), (std::vector<float>{7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(all.unreadFloats(), 5) << "one chunk taken; half a chunk and the context stay";

    // Strided items: windows move whole items.
    StreamingChunkQueue mel(2, 1, 0, 3);
    mel.append(std::vector<float>{1, 1, 1, 2, 2, 2});
    w = mel.popNextChunk();
    ASSERT_TRUE(w);
    EXPECT_EQ(floats(*w), (std::vector<float>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
}

TEST(StreamingChunkQueue, AppendOnFullStorageDropsOnlyTheConsumedPrefix) {
    StreamingChunkQueue q(4, 2, 1, 1);
    // Fills the buffer directly, not through append(), until size equals capacity, so the next
    // append has no spare room. The values rise steadily, so a lost or shifted float shows in the
    // comparison.
    std::vector<float> fill;
    while (q.buffer.size() < q.buffer.capacity()) fill.push_back(static_cast<float>(q.buffer.size() + fill.size())), q.buffer.push_back(fill.back());
    ASSERT_TRUE(q.popNextChunk());
    const auto unread = std::vector<float>(q.buffer.begin() + q.head, q.buffer.end());
    q.append(3, 0.0f);
    EXPECT_EQ(q.head, 0) << "the consumed prefix went";
    auto expected = unread;
    expected.insert(expected.end(), 3, 0.0f);
    EXPECT_EQ(q.buffer, expected);

    q.reset();
    EXPECT_EQ(q.buffer, (std::vector<float>{0, 0}));
    EXPECT_EQ(q.head, 0);
}

TEST(LSEENDFeatureProvider, FeaturesMatchTheReferenceFrontEnd) {
    const auto m = fixtureMetadata();
    LSEENDFeatureProvider provider(m);
    const std::int64_t chunkSamples = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t rightContext = m.nFFT() / 2 - m.hopLength;
    // With a hop of 80, 100 frames to a chunk and an FFT of 256, this is 3 x 8000 + 48 samples.
    // The 48 let the last frame reach half an FFT ahead, so exactly 300 frames come out.
    const auto audio = testAudio(static_cast<std::size_t>(3 * chunkSamples + rightContext), 8000);
    provider.enqueueAudio(audio, std::nullopt, true);

    const auto queue = provider.melQueue();
    const std::int64_t frames = 3 * m.subsampling * m.chunkSize;
    const std::int64_t lead = m.contextSize * m.nMels;
    ASSERT_EQ(static_cast<std::int64_t>(queue.buffer.size()), lead + frames * m.nMels);
    for (std::int64_t i = 0; i < lead; ++i) ASSERT_EQ(queue.buffer[i], 0.0f) << "the stream starts with contextSize zero frames";

    TempDir dir;
    testsupport::writeFloats(dir.path() / "audio.f32", audio);
    orvanta::testing::runTool({"/usr/bin/python3", testsupport::lseendFixtureScript().string(), "features", (dir.path() / "audio.f32").string(),
                               (dir.path() / "ref.f32").string(), "frames=" + std::to_string(frames)});
    const auto reference = testsupport::readFloats(dir.path() / "ref.f32");
    ASSERT_EQ(static_cast<std::int64_t>(reference.size()), frames * m.nMels);
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(double(queue.buffer[lead + i]) - reference[i]));
    EXPECT_LT(worst, 2e-3);
    // The running mean already includes the current frame, so the first frame is its own mean and
    // nothing is left after subtraction.
    for (std::int64_t b = 0; b < m.nMels; ++b) EXPECT_EQ(queue.buffer[lead + b], 0.0f) << "the first frame after a reset is all zeros";
    EXPECT_EQ(provider.cmnCount(), frames);

    // A constant input: every frame equals the running mean.
    provider.reset();
    EXPECT_EQ(provider.cmnCount(), 0);
    provider.enqueueAudio(std::vector<float>(audio.size(), 0.0f), std::nullopt, true);
    const auto silent = provider.melQueue();
    for (std::size_t i = 0; i < silent.buffer.size(); ++i) ASSERT_EQ(silent.buffer[i], 0.0f) << i;
}

TEST(LSEENDFeatureProvider, ResamplesAStreamTheSameWhateverTheBlocks) {
    const auto m = fixtureMetadata();
    const auto audio = testAudio(48000 * 3, 48000);
    LSEENDFeatureProvider whole(m);
    whole.enqueueAudio(audio, 48000.0, true);
    whole.drainRightContextWithSilence(true);
    const auto expected = whole.melQueue().buffer;
    ASSERT_GT(expected.size(), static_cast<std::size_t>(250 * m.nMels));

    // From single samples to more than the whole 144000-sample input. None is a multiple of the 6
    // to 1 rate ratio, so the resampler has to carry its position between calls for the exact
    // match below.
    const std::size_t sizes[] = {1, 7, 160, 4001, 160000};
    LSEENDFeatureProvider blocks(m);
    testsupport::feedInBlocks(audio, sizes, [&](std::span<const float> b) { blocks.enqueueAudio(b, 48000.0, true); });
    blocks.drainRightContextWithSilence(true);
    EXPECT_EQ(blocks.melQueue().buffer, expected);

    // The model's own rate is taken as it is; an empty block does nothing.
    LSEENDFeatureProvider direct(m), declared(m);
    direct.enqueueAudio(audio, std::nullopt, false);
    declared.enqueueAudio(audio, 8000.0, false);
    declared.enqueueAudio({}, 44100.0, false);
    EXPECT_EQ(declared.audioQueue().buffer, direct.audioQueue().buffer);

    LSEENDFeatureProvider bad(m);
    // The rate has to be refused before the queue is touched, so that just the zeros it started
    // with remain.
    EXPECT_ANY_THROW(bad.enqueueAudio(audio, -5.0, true));
    EXPECT_EQ(bad.audioQueue().unreadFloats(), bad.audioQueue().leftContextFloats) << "nothing appended on failure";
}

TEST(LSEENDFeatureProvider, DrainLeavesWholeChunksAndFlushKeepsOnlyTheContext) {
    const auto m = fixtureMetadata();
    for (std::size_t count : {0u, 1u, 3999u, 8000u, 12345u}) {
        LSEENDFeatureProvider p(m);
        p.enqueueAudio(std::vector<float>(count, 0.1f), std::nullopt, false);
        p.drainRightContextWithSilence(false);
        const auto q = p.audioQueue();
        // The silence is rounded up so that everything unread beyond the context is whole chunks;
        // a remainder would never fill a window and its samples would be lost.
        EXPECT_EQ((q.unreadFloats() - q.contextFloats) % q.chunkFloats, 0) << count;
        EXPECT_GE(q.unreadFloats() - q.leftContextFloats, static_cast<std::int64_t>(count) + p.flushSampleCount()) << count;
        p.drainRightContextWithSilence(true);
        EXPECT_EQ(p.audioQueue().unreadFloats(), q.contextFloats) << count;
    }
    // The delay and context, plus one block for the mel frame the last window reads past its chunk.
    LSEENDFeatureProvider p(m);
    // A model window spans (10 - 1) x 10 + 2 x 10 + 1 = 111 mel frames. Without the 10 leading
    // ones that is 101, one more than the 100 of a chunk, hence the extra 8000 samples and a total
    // of 12128.
    EXPECT_EQ(p.flushSampleCount(), 80 * (10 + 4 * 10) + 128 + 8000);
    auto narrow = m;
    narrow.contextSize = 7;  // windows end inside their chunk: no extra block
    // With 7 context frames the window has 105, and 105 - 7 = 98 stays within the chunk's 100, so
    // the total is 3888.
    EXPECT_EQ(LSEENDFeatureProvider(narrow).flushSampleCount(), 80 * (7 + 4 * 10) + 128);
}

TEST(LSEENDFeatureProvider, DecoderMaskSlicesMarkWarmUpFrames) {
    struct Case {
        std::int64_t convDelay;
        std::vector<std::int64_t> warmups;
    };
    // The warm-up of chunk k is the delay less 10k, held between 0 and 10: a delay of 25 gives 10,
    // 10 and 5, then none.
    for (const Case& c : {Case{4, {4, 0, 0}}, Case{25, {10, 10, 5, 0, 0}}}) {
        auto m = fixtureMetadata();
        m.convDelay = c.convDelay;
        LSEENDFeatureProvider p(m);
        const std::int64_t chunkSamples = m.hopLength * m.subsampling * m.chunkSize;
        // One sample short of the first window: no chunk yet.
        const std::int64_t firstWindow = chunkSamples + (m.contextSize - m.subsampling + 1) * m.hopLength + m.nFFT() / 2 - m.hopLength;
        p.enqueueAudio(std::vector<float>(static_cast<std::size_t>(firstWindow - 1), 0.2f), std::nullopt, false);
        EXPECT_EQ(p.emitNextChunk(), nullptr) << c.convDelay;
        // Both blocks are only queued, so emitNextChunk has to turn them into mel frames itself.
        // Five more chunks of samples are enough for the five masks of the longer case.
        p.enqueueAudio(std::vector<float>(static_cast<std::size_t>(chunkSamples * 5), 0.2f), std::nullopt, false);
        for (std::size_t k = 0; k < c.warmups.size(); ++k) {
            LSEENDInput* input = p.emitNextChunk();
            ASSERT_NE(input, nullptr) << k;
            EXPECT_EQ(input->warmupFrames, c.warmups[k]) << "delay " << c.convDelay << " chunk " << k;
            std::int64_t zeros = 0;
            for (std::int64_t i = 0; i < m.chunkSize; ++i) zeros += input->decoderMask().value(i) == 0.0 ? 1 : 0;
            EXPECT_EQ(zeros, c.warmups[k]) << "delay " << c.convDelay << " chunk " << k;
            EXPECT_EQ(input->decoderMask().value(m.chunkSize - 1) == 0.0, c.warmups[k] == m.chunkSize);
        }
    }
}

TEST(LSEENDFeatureProvider, RollbackReproducesTheNextChunk) {
    const auto m = fixtureMetadata();
    LSEENDFeatureProvider p(m);
    const auto audio = testAudio(8000 * 5, 8000);
    const auto head = std::span<const float>(audio).first(8000 * 3);
    const auto rest = std::span<const float>(audio).subspan(8000 * 3);
    p.enqueueAudio(head, std::nullopt, true);
    LSEENDInput* first = p.emitNextChunk();
    ASSERT_NE(first, nullptr);
    first->state().encRetScale.setValue(0, 7.0);  // as a model call would leave it

    auto snapshot = p.takeSnapshot();
    const auto stateBefore = stateValues(snapshot.state);
    const auto maskEndBefore = p.decoderMaskEnd();
    const auto cmnBefore = p.cmnMean();

    // A detour: more audio, chunks run, a drain.
    p.enqueueAudio(rest, std::nullopt, true);
    LSEENDInput* next = p.emitNextChunk();
    ASSERT_NE(next, nullptr);
    // Copied out at once, because the returned input stays tied to the provider: the rollbacks
    // below show through this same pointer.
    const auto expectedMel = floats(std::span<const float>(next->melFeatures().data<float>(), next->melFeatures().count()));
    const auto expectedWarmup = next->warmupFrames;
    next->state().encRetScale.setValue(0, 99.0);
    p.drainRightContextWithSilence(true);
    while (auto* more = p.emitNextChunk()) more->state().decRetScale.setValue(0, 5.0);

    // Keeping the state changes only the stream position.
    p.rollback(snapshot, true);
    EXPECT_EQ(next->state().encRetScale.value(0), 99.0);
    EXPECT_EQ(p.decoderMaskEnd(), maskEndBefore);
    // The mean has to go back together with the position, since each mel value depends on the
    // frames before it; otherwise the replayed chunk would differ.
    EXPECT_EQ(p.cmnMean(), cmnBefore);

    p.rollback(snapshot, false);
    EXPECT_EQ(stateValues(next->state()), stateBefore);
    // From here on a write through state() lands in the snapshot as well, so the snapshot no
    // longer keeps the old values by itself.
    EXPECT_EQ(next->state().encRetScale.dataPointer(), snapshot.state.encRetScale.dataPointer()) << "the snapshot's tensors are used";
    p.enqueueAudio(rest, std::nullopt, true);
    LSEENDInput* again = p.emitNextChunk();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(floats(std::span<const float>(again->melFeatures().data<float>(), again->melFeatures().count())), expectedMel);
    EXPECT_EQ(again->warmupFrames, expectedWarmup);
}

TEST(LSEENDFeatureProvider, RefusesGeometryItCannotServeBeforeAllocating) {
    struct Case {
        const char* what;
        void (*change)(LSEENDMetadata&);
    };
    // The hop of 200 exceeds half the FFT, 128. A context of 4 gives windows of 90 + 2 x 4 + 1 =
    // 99 frames for chunks of 100. The third case has 128 million samples per chunk, while its hop
    // of 128 and its windows of 1000999 frames for 1000000 still meet the first two rules.
    const Case cases[] = {
        {"hop beyond half the FFT", [](LSEENDMetadata& m) { m.hopLength = 200; }},
        {"windows shorter than a chunk", [](LSEENDMetadata& m) { m.contextSize = 4; }},
        {"huge audio chunks", [](LSEENDMetadata& m) { m.hopLength = 128; m.subsampling = 1000; m.chunkSize = 1000; m.contextSize = 999; }},
        {"no heads", [](LSEENDMetadata& m) { m.nHeads = 0; }},
    };
    for (const auto& c : cases) {
        auto m = fixtureMetadata();
        c.change(m);
        // Only LSEENDError is caught, so a failed allocation would escape and fail the test.
        try {
            LSEENDFeatureProvider p(m);
            ADD_FAILURE() << c.what;
        } catch (const LSEENDError& e) {
            EXPECT_TRUE(std::holds_alternative<LSEENDError::InitializationFailed>(e.kind())) << c.what;
        }
    }
}

}  // namespace LSEENDFeaturesTests
