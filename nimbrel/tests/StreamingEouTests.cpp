/*
 * Drives the end-of-utterance streaming manager through scripted models and checks its text, token
 * times, chunk cutting, debounce, retries and lifecycle. A script maps chunk indexes to tokens:
 * the encoder fake writes them into its output frames, and the joint fake reads them back one by
 * one with the help of the last token, which the decoder fake passes along. The chunk index itself
 * travels in a cache tensor, so a lost or wrongly advanced cache moves tokens to the wrong place.
 * Tests set up the script and model folder, load the manager, feed noise and read the token lists
 * before finish(), which clears them.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace StreamingEouTests {

namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
using nimbrel::ASRError;
using nimbrel::parameters;
using nimbrel::StreamingChunkSize;
using nimbrel::StreamingEouAsrManager;

// Fills each unscripted slot; a frame ends when the joint answers with it.
constexpr int kBlank = 1026;
constexpr int kEou = 1024;
// It has a vocabulary entry, so decoding that extra frame would show up as text.
constexpr int kBeyondValid = 99;  // sits in the frame after the decoded ones: must never come out

// Up to three tokens per encoder frame: the scripted joint gives the first,
// then the second after the first, then the third (blank fills the rest).
using Frame = std::vector<int>;

using nimbrel::testsupport::arrayFeature;
using nimbrel::testsupport::copyOf;
using nimbrel::testsupport::declare;

// Equality is exact, including the doubles, so two runs match only if their features are
// identical, not merely close.
struct EncoderCall {
    int chunkIndex;     // from the cache length it was given
    double melHash;     // identifies the chunk's features
    float frame0Max;    // loudest mel value of the first frame
    int numFrames;
    bool operator==(const EncoderCall&) const = default;
};

// The encoder learns its chunk index from "cache_last_channel_len" and
// hands back index + 1, so tokens land in the right chunk only when the
// caches are carried over.
struct Models {
    // Sets the tensor shapes that the encoder fake declares and the number of frames it returns.
    StreamingChunkSize size;
    // Read at each encoder call, so it may be filled in after construction and even after loading.
    // Chunks not listed give blanks.
    std::map<int, std::vector<Frame>> script;  // chunk index -> frames
    // Includes calls that then fail, so a retried chunk appears twice.
    std::vector<EncoderCall> calls;
    // Counts calls, not chunks: when call 2 fails, the retry is call 3 and goes through without
    // any reset.
    int failEncoderCall = 0;        // 1-based; 0 never
    int dropOutputOnCall = 0;       // 1-based call without "encoded_output"
    // Compared with a chunk index, which a retry repeats, so the joint has to clear it when it
    // fires. Indexes start at 0, so -1 never matches.
    int failJointOnChunk = -1;      // the joint fails on this chunk index
    // Written by the encoder and read by the joint, which isn't told the chunk itself. This relies
    // on a chunk's encoder call coming before its joint calls.
    int currentChunk = 0;
    std::vector<ml::FakeModelBackend::Registration> registrations;

    // The encoder and joint fakes capture this object's address, so it must not be moved or copied
    // and must outlive the manager.
    explicit Models(StreamingChunkSize s) : size(s) {
        registrations.push_back(ml::FakeModelBackend::registerModel("streaming_encoder.mlmodelc", encoder()));
        registrations.push_back(ml::FakeModelBackend::registerModel("decoder.mlmodelc", decoder()));
        registrations.push_back(ml::FakeModelBackend::registerModel("joint_decision.mlmodelc", joint()));
    }

    ml::FakeModel encoder() {
        const auto& p = parameters(size);
        ml::FakeModel m;
        declare(m,
                {arrayFeature("audio_signal", {1, 128, p.melFrames}), arrayFeature("audio_length", {1}, ml::MLMultiArrayDataType::int32),
                 arrayFeature("pre_cache", {1, 128, p.preCacheSize}), arrayFeature("cache_last_channel", {17, 1, 70, 512}),
                 arrayFeature("cache_last_time", {17, 1, 512, 8}),
                 arrayFeature("cache_last_channel_len", {1}, ml::MLMultiArrayDataType::int32)},
                {"encoded_output", "new_pre_cache", "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len"});
        m.predict = [this, p](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto signal = *in.featureValue("audio_signal")->multiArrayValue();
            const int frames = static_cast<int>(signal.shape()[2]);
            EXPECT_EQ(in.featureValue("audio_length")->multiArrayValue()->value(0), frames);
            const int chunk = static_cast<int>(in.featureValue("cache_last_channel_len")->multiArrayValue()->value(0));
            double hash = 0;
            float frame0 = -1e30f;
            // The weight depends on the position, so the same values in another order normally
            // give a different sum.
            for (std::int64_t i = 0; i < signal.count(); ++i) hash += signal.value(i) * static_cast<double>(i % 97 + 1);
            // The values lie mel band by mel band, so band `mel` has its first frame at mel *
            // frames.
            for (int mel = 0; mel < 128; ++mel) frame0 = std::max(frame0, static_cast<float>(signal.value(mel * frames)));
            calls.push_back({chunk, hash, frame0, frames});
            currentChunk = chunk;
            // Comes after the call is recorded, so tests can see which caches the failed attempt
            // was given.
            if (static_cast<int>(calls.size()) == failEncoderCall) throw std::runtime_error("encoder failed");

            // The extra frame lies past the ones the manager may decode and holds kBeyondValid
            // instead of a blank.
            const int outFrames = p.validOutputLen + 1;
            ml::MLMultiArray encoded({1, 3, outFrames}, ml::MLMultiArrayDataType::float32);
            for (int t = 0; t < outFrames; ++t) {
                Frame f{kBlank, kBlank, kBlank};
                if (t == p.validOutputLen) f[0] = kBeyondValid;
                auto it = script.find(chunk);
                if (it != script.end() && t < static_cast<int>(it->second.size()))
                    for (std::size_t k = 0; k < it->second[t].size(); ++k) f[k] = it->second[t][k];
                // The three token slots of frame t travel as three encoder channels, which the
                // joint receives together as one step.
                for (int h = 0; h < 3; ++h) encoded.setValue(std::vector<std::int64_t>{0, h, t}, f[h]);
            }
            ml::MLMultiArray len({1}, ml::MLMultiArrayDataType::int32);
            // Carrying this value into the next call is what moves the script on; dropping it
            // replays the same chunk, and zeroing it starts the script again.
            len.setValue(0, chunk + 1);
            ml::MLDictionaryFeatureProvider out;
            // Leaves out just this output, so the call itself succeeds and the manager has to
            // notice the gap.
            if (static_cast<int>(calls.size()) != dropOutputOnCall) out.set("encoded_output", ml::MLFeatureValue(encoded));
            out.set("new_pre_cache", ml::MLFeatureValue(copyOf(*in.featureValue("pre_cache")->multiArrayValue())));
            out.set("new_cache_last_channel", ml::MLFeatureValue(copyOf(*in.featureValue("cache_last_channel")->multiArrayValue())));
            out.set("new_cache_last_time", ml::MLFeatureValue(copyOf(*in.featureValue("cache_last_time")->multiArrayValue())));
            out.set("new_cache_last_channel_len", ml::MLFeatureValue(len));
            return out;
        };
        return m;
    }

    static ml::FakeModel decoder() {
        ml::FakeModel m;
        declare(m,
                {arrayFeature("targets", {1, 1}, ml::MLMultiArrayDataType::int32),
                 arrayFeature("target_length", {1}, ml::MLMultiArrayDataType::int32), arrayFeature("h_in", {1, 1, 640}),
                 arrayFeature("c_in", {1, 1, 640})},
                {"decoder", "h_out", "c_out"});
        m.predict = [](const ml::MLFeatureProvider& in, ml::MLState*) {
            const int target = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
            ml::MLMultiArray out({1, 640, 1}, ml::MLMultiArrayDataType::float32);
            // Passes the last token on to the joint, which keeps no memory of what it already gave
            // for a frame.
            out.setValue(0, target);
            ml::MLDictionaryFeatureProvider result;
            result.set("decoder", ml::MLFeatureValue(out));
            result.set("h_out", ml::MLFeatureValue(copyOf(*in.featureValue("h_in")->multiArrayValue())));
            result.set("c_out", ml::MLFeatureValue(copyOf(*in.featureValue("c_in")->multiArrayValue())));
            return result;
        };
        return m;
    }

    ml::FakeModel joint() {
        ml::FakeModel m;
        declare(m, {arrayFeature("encoder_step", {1, 3, 1}), arrayFeature("decoder_step", {1, 640, 1})}, {"token_id"});
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            if (currentChunk == failJointOnChunk) {
                // Cleared before throwing, or the retry of the same chunk would fail again.
                failJointOnChunk = -1;  // once
                throw std::runtime_error("joint failed");
            }
            const auto step = *in.featureValue("encoder_step")->multiArrayValue();
            const int last = static_cast<int>(in.featureValue("decoder_step")->multiArrayValue()->value(0));
            const int first = static_cast<int>(step.value(0));
            const int second = static_cast<int>(step.value(1));
            int token = first;
            // For the frame {12, 13, blank}, a last token of 11 gives 12, then 12 gives 13, then
            // 13 gives the blank that ends the frame. A script must not start a frame with the
            // token emitted just before it, since that token would be taken as already given. The
            // test for a blank second slot keeps a last token of blank from skipping the first
            // one.
            if (last == first) token = second;
            else if (second != kBlank && last == second) token = static_cast<int>(step.value(2));
            ml::MLMultiArray out({1}, ml::MLMultiArrayDataType::int32);
            out.setValue(0, token);
            ml::MLDictionaryFeatureProvider result;
            result.set("token_id", ml::MLFeatureValue(out));
            return result;
        };
        return m;
    }
};

// A model folder: the bundles only need to exist, the fakes stand in for them.
struct ModelFolder {
    // Removed together with this object, so the folder has to stay in scope while a manager loads
    // from it.
    orvanta::testing::TempDir dir;
    // Without the vocabulary the three bundles are still there, so loading can fail only over the
    // missing file.
    explicit ModelFolder(bool withVocab = true) {
        for (const char* name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
            std::filesystem::create_directories(dir / name);
        if (withVocab) {
            std::ofstream(dir / "vocab.json") << R"({"10": "▁he", "11": "llo", "12": "▁wor", "13": "ld", "14": "▁again", "99": "▁never"})";
        }
    }
};

// The default seed makes calls of the same length return the same samples, so runs can be
// compared.
std::vector<float> noise(std::size_t count, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    std::vector<float> out(count);
    for (auto& s : out) s = dist(rng);
    return out;
}

audio::PcmBuffer pcm(std::span<const float> samples) {
    // Room for at least one frame is reserved even for an empty span; the frame length set below
    // still says 0.
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

// What one complete stream produced. The times and pieces are taken before finish(), so they cover
// only tokens from whole chunks, while the text and calls cover the padded ones too.
struct Run {
    std::string text;
    std::vector<int> times;
    std::vector<std::string> pieces;
    std::vector<EncoderCall> calls;
};

// `appendOnly`: the blocks are only buffered and finish() does all the work.
Run stream(StreamingChunkSize size, const std::map<int, std::vector<Frame>>& script, const std::vector<float>& samples, std::size_t block,
           bool appendOnly = false) {
    // Each run gets new models and a new manager, so chunk indexes start at 0 again. The models
    // are declared first and therefore outlive the manager.
    Models models(size);
    models.script = script;
    ModelFolder folder;
    StreamingEouAsrManager manager({}, size, 1280);
    manager.loadModelsFrom(folder.dir.path());
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const auto n = std::min(block, samples.size() - at);
        if (appendOnly) manager.appendAudio(pcm(std::span<const float>(samples).subspan(at, n)));
        else EXPECT_EQ(manager.process(pcm(std::span<const float>(samples).subspan(at, n))), "");
    }
    Run run;
    // Has to come before finish(), which empties the token lists. With appendOnly nothing is
    // decoded yet at this point, so both lists are empty.
    run.times = manager.getTokenTimestampsMs();
    run.pieces = manager.getRawTokenStrings();
    run.text = manager.finish();
    run.calls = models.calls;
    return run;
}

// Runs one script at three chunk sizes and many block sizes. How the audio is split on its way in
// must change neither the features nor the tokens.
TEST(StreamingEou, AnyBlockSizeGivesWhatOneCallGives) {
    // Tokens at chunk 0 frame 0, chunk 3 frame 1 and two in chunk 5 frame 0.
    const std::map<int, std::vector<Frame>> script{{0, {{10}}}, {3, {{kBlank}, {11}}}, {5, {{12, 13}}}, {7, {{kBlank}, {14}}}};
    // Expected time is chunk * shift + frame * frame time. Chunk 3 frame 1 gives 3 * 80 + 40 = 280
    // for the 160 ms size and 3 * 1280 + 80 = 3920 for the 1280 ms size.
    struct Case {
        StreamingChunkSize size;
        std::vector<int> times;
    };
    // Frame time = shift / validOutputLen: 40 ms for 160, 80 ms for 320 and 1280.
    for (const auto& c : {Case{StreamingChunkSize::ms160, {0, 280, 400, 400, 600}},
                          Case{StreamingChunkSize::ms320, {0, 1040, 1600, 1600, 2320}},
                          Case{StreamingChunkSize::ms1280, {0, 3920, 6400, 6400, 9040}}}) {
        const auto& p = parameters(c.size);
        // Eight whole chunks and an odd remainder that only finish() reaches.
        const auto samples = noise(static_cast<std::size_t>(p.chunkSamples + 7 * p.shiftSamples + 333));
        // One call with all the samples is the reference for the other block sizes.
        const auto whole = stream(c.size, script, samples, samples.size());
        SCOPED_TRACE(p.durationMs);
        EXPECT_EQ(whole.text, "hello world again");
        EXPECT_EQ(whole.times, c.times);
        EXPECT_EQ(whole.pieces, (std::vector<std::string>{"▁he", "llo", "▁wor", "ld", "▁again"}));
        // Overlapping sizes need a second padded chunk for the remainder's last samples.
        const std::size_t calls = p.shiftSamples < p.chunkSamples ? 10u : 9u;
        // The 160 ms size has 11853 samples: eight whole chunks leave 1613, which need padded
        // chunks at 10240 and 11520. Without overlap the 333 samples left over fit into one.
        ASSERT_EQ(whole.calls.size(), calls);
        // An unbroken count shows that each call was given the cache returned by the one before.
        for (int i = 0; i < static_cast<int>(calls); ++i) EXPECT_EQ(whole.calls[static_cast<std::size_t>(i)].chunkIndex, i);
        for (const auto& call : whole.calls) EXPECT_EQ(call.numFrames, p.melFrames);
        for (std::size_t block : {std::size_t{1}, std::size_t{160}, static_cast<std::size_t>(p.chunkSamples), std::size_t{160000}}) {
            if (block == 1 && c.size != StreamingChunkSize::ms160) continue;  // one-sample blocks once is enough
            SCOPED_TRACE(block);
            const auto run = stream(c.size, script, samples, block);
            EXPECT_EQ(run.text, whole.text);
            EXPECT_EQ(run.times, whole.times);
            EXPECT_EQ(run.pieces, whole.pieces);
            // Covers the feature hashes as well, so even a one-sample block must give bit-equal
            // sums.
            EXPECT_EQ(run.calls, whole.calls);
        }
        // finish() on a buffer of many chunks cuts them as the loop does.
        const auto buffered = stream(c.size, script, samples, 4000, true);
        // Times and pieces are left out here, because stream() reads them before finish() has
        // decoded anything.
        EXPECT_EQ(buffered.text, whole.text);
        EXPECT_EQ(buffered.calls, whole.calls);
    }
}

TEST(StreamingEou, ChunkLoopRunsOnlyOnWholeChunksAndKeepsTheOverlap) {
    struct Case {
        std::size_t samples;
        std::size_t calls;
        std::size_t left;
    };
    // A chunk is 2560 samples and the loop moves on by 1280. 2559 samples are one short and all
    // stay; 3840 hold chunks at 0 and 1280, and the second half of the last one is kept for the
    // next chunk.
    for (const auto& c : {Case{2559, 0, 2559}, Case{2560, 1, 1280}, Case{3840, 2, 1280}}) {
        Models models(StreamingChunkSize::ms160);
        ModelFolder folder;
        StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
        manager.loadModelsFrom(folder.dir.path());
        manager.process(pcm(noise(c.samples)));
        EXPECT_EQ(models.calls.size(), c.calls);
        EXPECT_EQ(manager.bufferedSampleCount(), c.left);
    }
}

TEST(StreamingEou, PartialCallbackGetsTheTextAfterEveryChunkWithTokens) {
    Models models(StreamingChunkSize::ms1280);
    models.script = {{0, {{10}}}, {2, {{11}}}};
    ModelFolder folder;
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms1280);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.loadModelsFrom(folder.dir.path());
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    manager.process(pcm(noise(20480 * 3)));
    // Chunk 1 has no token and causes no callback. Each call gets the whole text so far, not just
    // the new piece.
    EXPECT_EQ(partials, (std::vector<std::string>{"he", "hello"}));
    EXPECT_EQ(manager.getPartialTranscript(), "hello");
    // A reset keeps the callback.
    manager.reset();
    partials.clear();
    // The reset also clears the caches, so the script starts again at chunk 0 and the text no
    // longer holds "hello".
    manager.process(pcm(noise(20480)));
    EXPECT_EQ(partials, (std::vector<std::string>{"he"}));
}

// Runs the debounce right up to its limit: one chunk short must confirm nothing, and the next one
// must.
TEST(StreamingEou, EndOfUtteranceIsConfirmedAfterTheDebounce) {
    nimbrel::testsupport::LogCapture capture;
    Models models(StreamingChunkSize::ms160);
    // Speech, then the end-of-utterance token alone in chunk 2.
    models.script = {{0, {{10}}}, {1, {{11}}}, {2, {{kEou}}}};
    ModelFolder folder;
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280);
    manager.loadModelsFrom(folder.dir.path());
    std::vector<std::string> eous;
    manager.setEouCallback([&](const std::string& text) { eous.push_back(text); });
    // Chunk 2 plus 15 silent chunks (80 ms shift each): 1200 ms, not yet.
    manager.process(pcm(noise(2560 + 17 * 1280)));
    ASSERT_EQ(models.calls.size(), 18u);
    EXPECT_FALSE(manager.eouDetected());
    EXPECT_TRUE(eous.empty());
    // The 16th silent chunk makes 1280 ms.
    manager.process(pcm(noise(1280)));
    // One shift of new audio is enough for a whole chunk, because the last 1280 samples were kept
    // as overlap.
    EXPECT_TRUE(manager.eouDetected());
    // The end-of-utterance token adds nothing to the text.
    EXPECT_EQ(eous, (std::vector<std::string>{"hello"}));
    // The time is the end of the confirming chunk's shift: chunk index 18 is the 19th, and 19 * 80
    // = 1520.
    EXPECT_EQ(manager.getEouTimestampsMs(), (std::vector<int>{1520}));
    EXPECT_TRUE(capture.log->has("EOU confirmed at chunk 18 (1520ms)"));
}

// Each case plays 30 chunks of 80 ms. That is long enough for an end of utterance wrongly left
// pending from chunk 1 to be confirmed at 1440 ms and fail the case.
TEST(StreamingEou, PendingEndOfUtteranceRules) {
    struct Case {
        const char* name;
        std::map<int, std::vector<Frame>> script;
        // In milliseconds, like the expected times below.
        int debounce;
        std::vector<int> confirmedAtMs;
    };
    // In the second case the new token comes in chunk 8, and 16 further chunks make up the 1280
    // ms, so chunk 24 confirms at 25 * 80 = 2000. With no debounce, chunk 3 confirms at 4 * 80 =
    // 320.
    const std::vector<Case> cases{
        // The token shares its chunk with speech: nothing pending.
        {"with speech", {{1, {{kEou}, {10}}}}, 1280, {}},
        // Speech after a pending one drops it; a new token starts over.
        {"dropped then new", {{1, {{kEou}}}, {5, {{10}}}, {8, {{kEou}}}}, 1280, {2000}},
        // A debounce of 0 confirms in the chunk that carries the token.
        {"no debounce", {{3, {{kEou}}}}, 0, {320}},
        // Once confirmed, a later token waits for a reset or finish.
        {"second", {{1, {{kEou}}}, {20, {{10}}}, {21, {{kEou}}}}, 0, {160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Models models(StreamingChunkSize::ms160);
        models.script = c.script;
        ModelFolder folder;
        StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, c.debounce);
        manager.loadModelsFrom(folder.dir.path());
        manager.process(pcm(noise(2560 + 29 * 1280)));
        EXPECT_EQ(manager.getEouTimestampsMs(), c.confirmedAtMs);
    }
}

// The 1280 ms size has no overlap between chunks, so each call uses up 20480 samples. A debounce
// of 0 lets a single chunk confirm an utterance.
TEST(StreamingEou, FinishKeepsEveryBufferedSampleAndTheStreamGoesOn) {
    Models models(StreamingChunkSize::ms1280);
    models.script = {{3, {{10}}}, {4, {{kEou}}}, {5, {{11}}}, {6, {{kEou}}}};
    ModelFolder folder;
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms1280, 0);
    manager.loadModelsFrom(folder.dir.path());
    // Three whole chunks and 100 more samples, all only buffered.
    std::vector<float> samples(20480 * 3, 0.0f);
    const auto tail = noise(100);
    samples.insert(samples.end(), tail.begin(), tail.end());
    manager.appendAudio(pcm(samples));
    EXPECT_EQ(manager.finish(), "he");
    // Three whole chunks and one padded one. The token scripted for chunk 3 comes out only if the
    // 100 extra samples are encoded too.
    ASSERT_EQ(models.calls.size(), 4u);
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    // The padded last chunk carries the 100 samples at its start.
    EXPECT_GT(models.calls[3].frame0Max, models.calls[2].frame0Max + 5);

    // More audio continues the same stream: times count on from chunk 4.
    manager.process(pcm(noise(20480)));
    EXPECT_TRUE(manager.eouDetected());
    // finish() took the count to four chunks, so this is the fifth: 5 * 1280 = 6400.
    EXPECT_EQ(manager.getEouTimestampsMs(), (std::vector<int>{6400}));
    EXPECT_EQ(manager.finish(), "");  // chunk 3's token went with the first finish
    manager.process(pcm(noise(20480 * 2)));
    // A token's time is the start of its frame, here chunk 5 frame 0, or 5 * 1280. It equals the
    // earlier end-of-utterance time because that one is the end of chunk 4.
    EXPECT_EQ(manager.getTokenTimestampsMs(), (std::vector<int>{6400}));
    // finish() closed the utterance, so the next one is confirmed too.
    EXPECT_EQ(manager.getEouTimestampsMs(), (std::vector<int>{8960}));
}

// Chunk 1 fails in three ways: before the encoder has a result, with its main output missing, and
// after the encoder has already returned new caches. In each case the chunk must leave no trace
// until it succeeds.
TEST(StreamingEou, RetryAfterAFailedChunkDuplicatesNothing) {
    struct Case {
        const char* name;
        int failEncoderCall = 0;
        int dropOutputOnCall = 0;
        int failJointOnChunk = -1;
    };
    for (const auto& c : {Case{"encoder", 2, 0, -1}, Case{"no output", 0, 2, -1}, Case{"joint", 0, 0, 1}}) {
        SCOPED_TRACE(c.name);
        Models models(StreamingChunkSize::ms160);
        models.script = {{0, {{10}}}, {1, {{kBlank}, {11}}}, {2, {{12}}}};
        models.failEncoderCall = c.failEncoderCall;
        models.dropOutputOnCall = c.dropOutputOnCall;
        models.failJointOnChunk = c.failJointOnChunk;
        ModelFolder folder;
        StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
        manager.loadModelsFrom(folder.dir.path());
        const auto samples = noise(2560 + 2 * 1280);
        EXPECT_ANY_THROW(manager.process(pcm(samples)));
        // Only chunk 0 counts, and only its shift of 1280 samples has left the buffer, so the
        // failed chunk can be cut again from the same samples.
        EXPECT_EQ(manager.processedChunks(), 1);
        EXPECT_EQ(manager.bufferedSampleCount(), samples.size() - 1280);
        // Picks up from the buffer without new audio. Feeding the samples again would double them.
        manager.processBufferedAudio();
        EXPECT_EQ(manager.getTokenTimestampsMs(), (std::vector<int>{0, 120, 160}));
        // The retried chunk saw the caches of its first attempt.
        std::vector<int> indices;
        for (const auto& call : models.calls) indices.push_back(call.chunkIndex);
        // In the joint case the encoder had already returned index 2, so a second 1 shows that
        // those caches were not kept.
        EXPECT_EQ(indices, (std::vector<int>{0, 1, 1, 2}));
        EXPECT_EQ(manager.finish(), "hello wor");
    }
}

// Walks one manager through a failed load, repeated loads, use and cleanup, so the order of the
// steps matters.
TEST(StreamingEou, LoadingAndLifecycle) {
    Models models(StreamingChunkSize::ms320);
    nimbrel::testsupport::LogCapture capture;
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms320, 640);
    // The name gives the chunk length, 10080 samples at 16 kHz or 630 ms, rather than the 320 in
    // the size's name.
    EXPECT_EQ(manager.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_TRUE(capture.log->has("Initialized with chunk size: 630ms, EOU debounce: 640ms"));

    // A folder without the vocabulary fails, naming the file, and loads nothing.
    ModelFolder noVocab(false);
    try {
        manager.loadModelsFrom(noVocab.dir.path());
        FAIL() << "expected an error";
    } catch (const ASRError& error) {
        EXPECT_NE(std::string(error.what()).find("vocab.json"), std::string::npos) << error.what();
    }
    // Either call may raise the error; FAIL is reached only if both return. The audio is one whole
    // chunk, so there is work that needs models.
    try {
        manager.processBufferedAudio();
        manager.process(pcm(noise(10080)));
        FAIL() << "expected an error";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::holds_alternative<ASRError::NotInitialized>(error.kind()));
    }

    // The fused switch only means "1"; a missing fused model is a warning.
    ModelFolder folder;
    for (const char* value : {"true", "01", "1"}) {
        orvanta::testing::ScopedEnv env("NIMB_EOU_FUSED", value);
        // Cleared on each pass, so the count covers a single load.
        capture.log->clear();
        // Loading again over loaded models is allowed, and the variable has to be set before it.
        manager.loadModelsFrom(folder.dir.path());
        EXPECT_EQ(capture.log->count("NIMB_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in "),
                  std::string(value) == "1" ? 1u : 0u);
    }

    models.script = {{0, {{10}}}};
    manager.process(pcm(noise(10080)));
    EXPECT_EQ(manager.getPartialTranscript(), "he");
    manager.cleanup();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    // One chunk of 10080 samples moves on by 5120 and leaves 4960 behind, so there was something
    // for cleanup to drop.
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    // cleanup() lets go of the models as well, so the manager needs a new load before it can
    // process audio.
    EXPECT_THROW(manager.process(pcm(noise(10080))), ASRError);
}

// Neither feature needs models, so nothing is loaded here.
TEST(StreamingEou, InjectSilenceAndDebugFeatures) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    manager.injectSilence(0.5);
    EXPECT_EQ(manager.bufferedSampleCount(), 8000u);
    // At 16 kHz this is 0.16 of a sample, which adds nothing and is no error.
    manager.injectSilence(0.00001);
    EXPECT_EQ(manager.bufferedSampleCount(), 8000u);
    // Negative, not-a-number and far too long durations are refused before the buffer is touched,
    // as the unchanged count shows.
    for (double bad : {-1.0, std::nan(""), 1e12}) EXPECT_THROW(manager.injectSilence(bad), std::invalid_argument);
    EXPECT_EQ(manager.bufferedSampleCount(), 8000u);

    orvanta::testing::TempDir dir;
    // With no features recorded, a file is still written and states a count of 0.
    manager.saveDebugFeatures(dir / "features.json");
    std::ifstream in(dir / "features.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"count\": 0"), std::string::npos) << text;
}

}  // namespace StreamingEouTests
