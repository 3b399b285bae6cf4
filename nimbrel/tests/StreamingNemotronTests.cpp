/*
 * Tests the streaming manager against fake models whose outputs are simple arithmetic on their
 * inputs, so the expected tokens, times and cache contents can be worked out by hand. Folder lays
 * out a model directory on disk and Models::registerAll supplies the predictions behind it; both
 * are needed before loadModels. Audio then passes through the mel extractor to the fake encoder,
 * which changes the caches in a countable way, and the fake joint picks a token from the encoder's
 * cache length and the last token. That length grows by one per chunk, so a skipped or repeated
 * chunk shows up as a wrong token.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace StreamingNemotronTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
namespace fs = std::filesystem;

// A tiny geometry: 8 mel frames (1280 samples) per chunk, 2 cached frames,
// two encoder frames per chunk, four tokens and blank 4.
constexpr int kChunk = 1280;
constexpr int kBins = 4;
constexpr int kPre = 2;
// The cached frames plus the 8 new ones of a chunk. These constants repeat values of kMetadata,
// which is what the manager reads, so both must change together.
constexpr int kTotal = 10;
constexpr std::int64_t kBlank = 4;

const char* kMetadata = R"({"sample_rate":16000,"mel_features":4,"chunk_mel_frames":8,"chunk_ms":80,"pre_encode_cache":2,
"total_mel_frames":10,"vocab_size":4,"blank_idx":4,"encoder_dim":2,"decoder_hidden":2,"decoder_layers":1,
"cache_channel_shape":[1,1,2,2],"cache_time_shape":[1,1,2,2]})";

std::vector<float> flat(const ml::MLMultiArray& a) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < a.count(); ++i) out.push_back(static_cast<float>(a.value(i)));
    return out;
}

ml::MLMultiArray array(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    ml::MLMultiArray a(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<std::int64_t>(i), values[i]);
    return a;
}

// Throws when the manager leaves out an input or passes one that is not an array, so a missing
// name fails the test with that name in the message.
ml::MLMultiArray input(const ml::MLFeatureProvider& in, const std::string& name) {
    auto value = in.featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("missing input " + name);
    return *value->multiArrayValue();
}

// What the fake models saw and how they misbehave on request.
struct Models {
    struct EncoderCall {
        std::vector<float> mel, channel, time;
        float len = 0;
        float melLength = 0;
    };
    std::vector<EncoderCall> encoderCalls;
    int decoderCalls = 0, jointCalls = 0, fusedCalls = 0;
    bool zeroEncoder = false;
    bool greedyJoint = false;   // never blank: exercises the per-frame symbol cap
    int failJointAtCall = -1;   // throws on that joint call (1-based)
    // The fakes capture this, so a Models object must stay where it is once registerAll has run.
    // Members are destroyed in reverse order, so these handles, declared last, go before the
    // counters and call records that the fakes write to.
    std::vector<ml::FakeModelBackend::Registration> registrations;

    // The joint's rule. Frame value e0 is the encoder's cache length (chunk
    // number + 1), so the global frame is (e0 - 1) * 2 + t; it emits token
    // frame % 4 once, then blank (the prediction network reports its token).
    std::vector<float> logits(const std::vector<float>& enc, const std::vector<float>& dec) {
        // Example: the second chunk has cache length 2, so its frame t = 1 is global frame (2 - 1)
        // * 2 + 1 = 3 and emits token 3. The next step sees 3 as the last token and answers blank,
        // which ends the frame.
        const int frame = static_cast<int>(enc[0] - 1) * 2 + static_cast<int>(enc[1]);
        const int lastToken = static_cast<int>(dec[0]);
        int best = frame % 4 == lastToken ? static_cast<int>(kBlank) : frame % 4;
        // Replaces the rule above: the token after the last one, modulo 4, is never index 4, so
        // the frame ends only at the manager's own symbol limit.
        if (greedyJoint) best = (lastToken + 1) % 4;
        std::vector<float> out(5, 0.0f);
        out[static_cast<std::size_t>(best)] = 1.0f;
        return out;
    }

    void registerAll(bool withFused) {
        ml::FakeModel encoder;
        encoder.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            // Aggregate initialisation follows the declaration order of EncoderCall, so a
            // reordered field there would silently swap the recorded inputs.
            EncoderCall call{flat(input(in, "mel")), flat(input(in, "cache_channel")), flat(input(in, "cache_time")),
                             static_cast<float>(input(in, "cache_len").value(std::int64_t{0})),
                             static_cast<float>(input(in, "mel_length").value(std::int64_t{0}))};
            encoderCalls.push_back(call);
            ml::MLDictionaryFeatureProvider out;
            std::vector<float> channel = call.channel, time = call.time;
            // Different steps for the two caches make a swap visible: chunk c, counted from 0,
            // must receive c in the channel cache and 2 * c in the time cache.
            for (float& v : channel) v += 1;
            for (float& v : time) v += 2;
            const float e = zeroEncoder ? 0.0f : call.len;
            // Two channels by two frames: channel 0 holds e on both frames and channel 1 holds the
            // frame index, so frame t reads as [e, t]. With zeroEncoder the frame index is cleared
            // too, because a single 1 would keep the output from being all zero.
            out.set("encoded", ml::MLFeatureValue(array({1, 2, 2}, {e, e, 0, zeroEncoder ? 0.0f : 1.0f})));
            out.set("cache_channel_out", ml::MLFeatureValue(array(input(in, "cache_channel").shape(), channel)));
            out.set("cache_time_out", ml::MLFeatureValue(array(input(in, "cache_time").shape(), time)));
            ml::MLMultiArray len({1}, ml::MLMultiArrayDataType::int32);
            len.setValue(std::int64_t{0}, call.len + 1);
            out.set("cache_len_out", ml::MLFeatureValue(len));
            return out;
        };
        // Prediction network: output = [token, steps so far]; h counts steps.
        auto step = [](const ml::MLFeatureProvider& in, ml::MLDictionaryFeatureProvider& out) {
            const float token = static_cast<float>(input(in, "token").value(std::int64_t{0}));
            auto h = flat(input(in, "h_in"));
            auto c = flat(input(in, "c_in"));
            out.set("h_out", ml::MLFeatureValue(array({1, 1, 2}, {h[0] + 1, token})));
            out.set("c_out", ml::MLFeatureValue(array({1, 1, 2}, {c[0] + 2, token})));
            // The step count is the one before this call. The joint's rule reads only the token,
            // so the count has no influence on the transcript.
            return std::vector<float>{token, h[0]};
        };
        ml::FakeModel decoder;
        decoder.predict = [this, step](const ml::MLFeatureProvider& in, ml::MLState*) {
            ++decoderCalls;
            ml::MLDictionaryFeatureProvider out;
            out.set("decoder_out", ml::MLFeatureValue(array({1, 2, 1}, step(in, out))));
            return out;
        };
        ml::FakeModel joint;
        joint.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            // The counter advances before the throw, so a retry gets a higher number and passes.
            // The default of -1 is never reached.
            if (++jointCalls == failJointAtCall) throw std::runtime_error("joint failed");
            ml::MLDictionaryFeatureProvider out;
            out.set("logits", ml::MLFeatureValue(array({1, 1, 1, 5}, logits(flat(input(in, "encoder")), flat(input(in, "decoder"))))));
            return out;
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("encoder_int8.mlmodelc", std::move(encoder)));
        registrations.push_back(ml::FakeModelBackend::registerModel("decoder.mlmodelc", std::move(decoder)));
        registrations.push_back(ml::FakeModelBackend::registerModel("joint.mlmodelc", std::move(joint)));
        if (withFused) {
            ml::FakeModel fused;
            fused.predict = [this, step](const ml::MLFeatureProvider& in, ml::MLState*) {
                ++fusedCalls;
                ml::MLDictionaryFeatureProvider out;
                const auto dec = step(in, out);
                // Same step and same rule as the two separate models, but the logits come with two
                // dimensions here and four from the joint.
                out.set("logits", ml::MLFeatureValue(array({1, 5}, logits(flat(input(in, "encoder")), dec))));
                return out;
            };
            registrations.push_back(ml::FakeModelBackend::registerModel("decoder_joint.mlmodelc", std::move(fused)));
        }
    }
};

// A model folder on disk. The .mlmodelc directories stay empty, since the predictions come from
// the fakes registered under the same file names. Leaving out decoder_joint.mlmodelc or
// metadata.json selects the manager's behaviour without them.
struct Folder {
    orvanta::testing::TempDir dir;
    explicit Folder(bool withFused = false, bool withMetadata = true) {
        fs::create_directories(dir.path() / "encoder" / "encoder_int8.mlmodelc");
        fs::create_directories(dir.path() / "decoder.mlmodelc");
        fs::create_directories(dir.path() / "joint.mlmodelc");
        if (withFused) fs::create_directories(dir.path() / "decoder_joint.mlmodelc");
        if (withMetadata) orvanta::testing::writeFile(dir.path() / "metadata.json", kMetadata);
        // The "▁" mark starts a new word, so tokens 0, 1, 2, 3 read "ab cd".
        orvanta::testing::writeFile(dir.path() / "tokenizer.json", R"({"0":"▁a","1":"b","2":"▁c","3":"d"})");
    }
    const fs::path& path() const { return dir.path(); }
};

audio::PcmBuffer pcm(std::span<const float> samples) {
    // The capacity is at least 1 even for an empty span; the frame length set below still reports
    // the true number of samples.
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

// Sample i depends on i alone, so two calls give the same signal and a longer one begins with the
// samples of a shorter one. Tests rely on this when they compare separate runs.
std::vector<float> speech(std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.9f * static_cast<float>(i * i % 977));
    return out;
}

struct StreamRun {
    std::string text;
    std::vector<TokenTiming> timings;
    std::vector<Models::EncoderCall> calls;
};

// Feeds the samples in blocks to a new manager with new fakes and returns the result together with
// what the encoder received. The block must not be 0, or the loop would never advance.
StreamRun stream(const std::vector<float>& samples, std::size_t block) {
    Models models;
    models.registerAll(false);
    Folder folder;
    StreamingNemotronAsrManager asr;
    asr.loadModels(folder.path());
    // loadModels probes the encoder, and that call is recorded too; clearing here makes index 0
    // the first chunk of the stream.
    models.encoderCalls.clear();
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t n = std::min(block, samples.size() - at);
        asr.process(pcm(std::span<const float>(samples).subspan(at, n)));
    }
    auto [text, timings] = asr.finishWithTokenTimings();
    return {text, timings, models.encoderCalls};
}

TEST(StreamingNemotron, StreamingInAnyBlockSizeEqualsOneCall) {
    const auto samples = speech(4 * kChunk + 500);
    const StreamRun whole = stream(samples, samples.size());
    ASSERT_EQ(whole.calls.size(), 5u);  // four chunks and the padded remainder
    // Five chunks of two frames with one token each. The padded remainder counts as a full chunk,
    // so its second frame gives a token as well, although only 500 of its 1280 samples are real.
    ASSERT_EQ(whole.timings.size(), 10u);
    for (std::size_t i = 0; i < whole.timings.size(); ++i) {
        EXPECT_EQ(whole.timings[i].tokenId, static_cast<std::int64_t>(i % 4)) << i;
        EXPECT_DOUBLE_EQ(whole.timings[i].startTime, 0.08 * static_cast<double>(i)) << i;
        EXPECT_DOUBLE_EQ(whole.timings[i].endTime, 0.08 * static_cast<double>(i + 1)) << i;
    }
    EXPECT_EQ(whole.timings[1].token, "b");
    EXPECT_EQ(whole.text, "ab cd ab cd ab");
    for (std::size_t block : {std::size_t{1}, std::size_t{160}, std::size_t{kChunk}, std::size_t{160000}}) {
        const StreamRun run = stream(samples, block);
        EXPECT_EQ(run.text, whole.text) << block;
        EXPECT_EQ(run.timings, whole.timings) << block;
        ASSERT_EQ(run.calls.size(), whole.calls.size()) << block;
        // Exact equality is intended: features are computed on whole chunks, so the way samples
        // arrive must not change a single value.
        for (std::size_t i = 0; i < run.calls.size(); ++i) EXPECT_EQ(run.calls[i].mel, whole.calls[i].mel) << block << " chunk " << i;
    }
}

TEST(StreamingNemotron, EncoderInputsCarryMelAndCachesFromChunkToChunk) {
    const auto samples = speech(3 * kChunk);
    const StreamRun run = stream(samples, samples.size());
    ASSERT_EQ(run.calls.size(), 3u);
    NemotronMelExtractor extractor(kBins);
    std::vector<std::vector<float>> mels;
    // Each chunk is transformed on its own, without samples from its neighbours; continuity
    // between chunks comes only from the cached mel frames.
    for (int c = 0; c < 3; ++c) mels.push_back(flat(extractor.melSpectrogram(std::span<const float>(samples).subspan(c * kChunk, kChunk))));
    const int frames = static_cast<int>(mels[0].size()) / kBins;  // chunk mel frames + 1
    ASSERT_EQ(frames, 9);
    for (int c = 0; c < 3; ++c) {
        const auto& call = run.calls[static_cast<std::size_t>(c)];
        // The length is the full 10 even for the first chunk, whose two cached frames are only
        // zeros.
        EXPECT_EQ(call.melLength, kTotal);
        // Caches are the encoder's own outputs of the previous chunk.
        EXPECT_EQ(call.channel, std::vector<float>(4, static_cast<float>(c)));
        EXPECT_EQ(call.time, std::vector<float>(4, static_cast<float>(2 * c)));
        EXPECT_EQ(call.len, static_cast<float>(c + 1));
        for (int m = 0; m < kBins; ++m) {
            for (int j = 0; j < kPre; ++j) {
                // The previous chunk's last frames, its final frame included; zeros first.
                const float expected = c == 0 ? 0.0f : mels[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(m * frames + frames - kPre + j)];
                EXPECT_EQ(call.mel[static_cast<std::size_t>(m * kTotal + j)], expected) << c << " " << m << " " << j;
            }
            // Only the first 8 of the 9 extracted frames go in as new input. The ninth reaches the
            // encoder through the next chunk's cached frames, which are frames 7 and 8 of this
            // one.
            for (int j = 0; j < kTotal - kPre; ++j) {
                EXPECT_EQ(call.mel[static_cast<std::size_t>(m * kTotal + kPre + j)], mels[static_cast<std::size_t>(c)][static_cast<std::size_t>(m * frames + j)]);
            }
        }
    }
}

TEST(StreamingNemotron, RetryAfterAFailedChunkDecodesItOnce) {
    const auto samples = speech(3 * kChunk);
    const StreamRun clean = stream(samples, samples.size());

    Models models;
    models.registerAll(false);
    Folder folder;
    StreamingNemotronAsrManager asr;
    asr.loadModels(folder.path());
    models.encoderCalls.clear();
    // Chunk 2 fails on its second frame, after its first token was chosen.
    models.failJointAtCall = 4 + 3;
    EXPECT_THROW(asr.process(pcm(samples)), std::runtime_error);
    EXPECT_EQ(asr.processedChunks(), 1);
    // The failed chunk stays in the buffer ahead of the third one, and its already chosen token is
    // missing from the timings. Keeping that token would double it on the retry.
    EXPECT_EQ(asr.bufferedSampleCount(), 2u * kChunk);
    EXPECT_EQ(asr.getTokenTimings().size(), 2u);
    asr.processBufferedAudio();
    auto [text, timings] = asr.finishWithTokenTimings();
    EXPECT_EQ(text, clean.text);
    EXPECT_EQ(timings, clean.timings);
    // The retried chunk saw the same caches as the first attempt.
    ASSERT_EQ(models.encoderCalls.size(), 4u);
    EXPECT_EQ(models.encoderCalls[1].channel, models.encoderCalls[2].channel);
    EXPECT_EQ(models.encoderCalls[2].len, 2.0f);
    EXPECT_EQ(models.encoderCalls[3].len, 3.0f);
}

TEST(StreamingNemotron, FinishTranscribesEveryBufferedSample) {
    Models models;
    models.registerAll(false);
    Folder folder;
    StreamingNemotronAsrManager asr;
    asr.loadModels(folder.path());
    models.encoderCalls.clear();
    const auto samples = speech(2 * kChunk + 300);
    asr.appendAudio(pcm(samples));  // buffered, not processed
    EXPECT_EQ(asr.processedChunks(), 0);
    EXPECT_EQ(asr.finish(), "ab cd ab");
    EXPECT_EQ(asr.processedChunks(), 3);
    EXPECT_EQ(asr.bufferedSampleCount(), 0u);
    // The third chunk is the 300 samples padded with zeros.
    NemotronMelExtractor extractor(kBins);
    std::vector<float> last(samples.end() - 300, samples.end());
    last.resize(kChunk, 0.0f);
    const auto mel = flat(extractor.melSpectrogram(last));
    // Index kPre is bin 0 of the first new frame, just behind the two cached ones.
    EXPECT_EQ(models.encoderCalls.back().mel[kPre], mel[0]);
    // A second finish hands over nothing; the frame numbering continues.
    EXPECT_EQ(asr.finishWithTokenTimings(), (std::pair<std::string, std::vector<TokenTiming>>{"", {}}));
    asr.process(pcm(speech(kChunk)));
    ASSERT_EQ(asr.getTokenTimings().size(), 2u);
    // Three chunks of two frames came before, so the next frame is number 6, at 0.48 s. The
    // timings hold only the two new tokens, since the finished ones were handed over.
    EXPECT_DOUBLE_EQ(asr.getTokenTimings()[0].startTime, 6 * 0.08);
}

TEST(StreamingNemotron, PerFrameSymbolCapAndFusedPath) {
    for (bool fused : {false, true}) {
        Models models;
        models.registerAll(fused);
        models.greedyJoint = true;
        Folder folder(fused);
        StreamingNemotronAsrManager asr;
        std::vector<std::string> partials;
        // Set before loadModels on purpose: the load has to keep the callback.
        asr.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        asr.loadModels(folder.path());
        asr.process(pcm(speech(2 * kChunk)));
        const auto timings = asr.getTokenTimings();
        ASSERT_EQ(timings.size(), 40u) << fused;  // 10 on each of four frames
        EXPECT_DOUBLE_EQ(timings[9].startTime, 0.0);
        EXPECT_DOUBLE_EQ(timings[10].startTime, 0.08);
        // The first step is fed blank 4, so the greedy rule starts with (4 + 1) % 4 = 1. The tenth
        // token is then 2, and the eleventh, on the next frame, is 3.
        EXPECT_EQ(timings[10].tokenId, 3);  // the state after the 10th token carries on
        ASSERT_EQ(partials.size(), 2u);
        EXPECT_EQ(partials[1], asr.getPartialTranscript());  // the whole transcript, not the chunk's
        if (fused) {
            // The folder also holds the separate decoder and joint, so zero calls show that the
            // fused model is preferred when present.
            EXPECT_EQ(models.decoderCalls + models.jointCalls, 0);
            EXPECT_GT(models.fusedCalls, 0);
        } else {
            EXPECT_EQ(models.decoderCalls, models.jointCalls);
        }
    }
}

TEST(StreamingNemotron, LoadingAndLifecycle) {
    Models models;
    // The fused fake stays registered for the whole test; whether the manager uses it depends on
    // the folder being loaded.
    models.registerAll(true);
    StreamingNemotronAsrManager asr(std::nullopt, NemotronChunkSize::ms560);
    EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(asr.getPartialTranscript(), "");
    // Without models, decoding and finishing throw, while reading the transcript and resetting do
    // not.
    EXPECT_THROW(asr.processBufferedAudio(), ASRError);
    EXPECT_THROW(asr.finish(), ASRError);
    asr.reset();  // fine before loading

    {
        Folder fusedFolder(true);
        asr.loadModels(fusedFolder.path());
        // The chunk length in the name now comes from chunk_ms in metadata.json.
        EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (80ms)");
    }
    // A folder without the fused model or metadata keeps neither from the last load.
    Folder plain(false, false);
    models.zeroEncoder = true;
    try {
        asr.loadModels(plain.path());
        FAIL() << "an all-zero probe must fail the load";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::holds_alternative<ASRError::EncoderInstantiationFailed>(error.kind()));
    }
    EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (80ms)");  // the failed load changed nothing
    models.zeroEncoder = false;
    asr.loadModels(plain.path());
    EXPECT_EQ(asr.displayName(), "Nemotron 0.6B (2240ms)");

    Folder small;
    fs::remove_all(small.path() / "decoder.mlmodelc");
    try {
        asr.loadModels(small.path());
        FAIL() << "a missing file must fail the load";
    } catch (const ASRError& error) {
        // The message must name the missing file, so that a user can tell which part of the folder
        // is incomplete.
        EXPECT_NE(std::string(error.what()).find("decoder.mlmodelc"), std::string::npos) << error.what();
    }

    fs::create_directories(small.path() / "decoder.mlmodelc");
    asr.loadModels(small.path());
    asr.process(pcm(speech(kChunk)));
    // The count covers the whole test, so it also shows that the fused model of the first load is
    // no longer in use.
    EXPECT_EQ(models.fusedCalls, 0);
    EXPECT_GT(models.jointCalls, 0);
    EXPECT_EQ(asr.getPartialTranscript(), "ab");

    // 100 samples are less than a chunk and stay buffered; reset() must drop them along with the
    // transcript.
    asr.appendAudio(pcm(speech(100)));
    asr.reset();
    EXPECT_EQ(asr.bufferedSampleCount(), 0u);
    EXPECT_EQ(asr.getPartialTranscript(), "");
    asr.process(pcm(speech(kChunk)));
    EXPECT_EQ(asr.getTokenTimings().front().startTime, 0.0);  // numbering restarts

    asr.cleanup();
    // After cleanup() the manager behaves as it did before the first load.
    EXPECT_THROW(asr.processBufferedAudio(), ASRError);
}

}  // namespace StreamingNemotronTests
