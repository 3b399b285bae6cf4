#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/MultilingualOnnxFixtures.hpp"
#include "nimbrel/tests/support/StreamingFixtures.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace nimbrel {

// Installs the graphs the way loading would and runs the chunk pipeline as its callers do.
struct StreamingNemotronMultilingualPipelineTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using Model = std::optional<orvanta::platform::ml::MLModel>;

    struct Graphs {
        Model encoder, decoder, decoderJointArgmax, jointNoEncProjBatched;
    };
    static void install(Manager& m, const NemotronMultilingualStreamingConfig& config,
                        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, Graphs graphs) {
        m.models_.config = config;
        m.models_.tokenizer = std::move(tokenizer);
        m.frontEnd_.melExtractor.emplace(config.melFeatures);
        m.frontEnd_.prefetchMelExtractor.emplace(config.melFeatures);
        m.models_.encoder = std::move(graphs.encoder);
        m.models_.decoder = std::move(graphs.decoder);
        m.models_.decoderJointArgmax = std::move(graphs.decoderJointArgmax);
        m.models_.jointNoEncProjBatched = std::move(graphs.jointNoEncProjBatched);
        m.language_.promptId = static_cast<std::int32_t>(config.defaultPromptId);
        m.resetStates();
    }
    static void processChunk(Manager& m, std::span<const float> chunk, std::optional<std::span<const float>> next) {
        m.processChunk(chunk, next);
    }
    static void setGate(Manager& m, float threshold, std::int64_t hangover) { m.gate_.settingsForTesting = NemotronMultilingualLevelGate::Settings{threshold, hangover}; }
    static float rmsSetting(const std::optional<std::string>& value) { return NemotronMultilingualLevelGate::vadRmsThreshold(value); }
    static std::int64_t hangoverSetting(const std::optional<std::string>& value) { return NemotronMultilingualLevelGate::vadHangoverChunks(value); }
    static std::int64_t& frameBase(Manager& m) { return m.transcript_.absoluteFrameBase; }
    static const std::vector<std::int64_t>& ids(const Manager& m) { return m.transcript_.accumulatedTokenIds; }
    static std::int64_t processed(const Manager& m) { return m.transcript_.processedChunks; }
    static bool hasPrefetch(const Manager& m) { return m.caches_.prefetchedEncoded.has_value(); }

    // Everything a chunk may change in the stream, as plain values.
    struct Snapshot {
        std::vector<std::int64_t> ids;
        std::vector<double> starts;
        std::int64_t frameBase = 0, processed = 0, lowRun = 0;
        double channel = 0, time = 0, len = 0, melCacheSum = -1, h = 0, state = -1;
        std::int32_t lastToken = 0;
        bool prefetched = false;
        bool operator==(const Snapshot&) const = default;
    };
    static double sum(const std::optional<orvanta::platform::ml::MLMultiArray>& a) {
        if (!a) return -1;
        double total = 0;
        for (std::int64_t i = 0; i < a->count(); ++i) total += a->value(i);
        return total;
    }
    static Snapshot snapshot(const Manager& m) {
        Snapshot s;
        s.ids = m.transcript_.accumulatedTokenIds;
        for (const TokenTiming& t : m.transcript_.accumulatedTokenTimings) s.starts.push_back(t.startTime);
        s.frameBase = m.transcript_.absoluteFrameBase;
        s.processed = m.transcript_.processedChunks;
        s.lowRun = m.gate_.lowRun;
        s.channel = m.caches_.cacheChannel->value(std::int64_t{0});
        s.time = m.caches_.cacheTime->value(std::int64_t{0});
        s.len = m.caches_.cacheLen->value(std::int64_t{0});
        s.melCacheSum = sum(m.caches_.melCache);
        s.h = m.decoderState_.hState->value(std::int64_t{0});
        if (m.caches_.encoderState) s.state = m.caches_.encoderState->multiArray("enc_state").value(std::int64_t{0});
        s.lastToken = m.decoderState_.lastToken;
        s.prefetched = m.caches_.prefetchedEncoded.has_value();
        return s;
    }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualPipelineTests {

using nimbrel::ASRError;
using Access = nimbrel::StreamingNemotronMultilingualPipelineTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArray;
using DT = ml::MLMultiArrayDataType;
using orvanta::testing::ScopedEnv;

constexpr std::int64_t V = 6;  // ids 0..5, blank 5
constexpr std::int64_t blank = 5;
constexpr std::int64_t D = 4;
constexpr std::int64_t H = 2;
constexpr std::int64_t T = 14;  // encoder frames of a default chunk
constexpr std::int64_t chunkSamples = 17920;

nimbrel::NemotronMultilingualStreamingConfig smallConfig() {
    nimbrel::NemotronMultilingualStreamingConfig c;
    c.vocabSize = V - 1;
    c.blankIdx = blank;
    c.encoderDim = D;
    c.decoderHidden = H;
    c.decoderLayers = 1;
    c.cacheChannelShape = {1, 1, 2};
    c.cacheTimeShape = {1, 1, 2};
    c.langTagTokenIds = {3, 4};
    return c;
}

double first(const ml::MLFeatureProvider& in, const std::string& name) {
    return in.featureValue(name)->multiArrayValue()->value(std::int64_t{0});
}

MLMultiArray filled(std::vector<std::int64_t> shape, DT type, double value) {
    MLMultiArray a(std::move(shape), type);
    for (std::int64_t i = 0; i < a.count(); ++i) a.setValue(i, value);
    return a;
}

// One encoder evaluation: on which thread, with which carried values.
struct EncoderCall {
    bool worker = false;
    int counter = 0;  // encoder calls before this one in the carried chain
    double time = 0;
    double len = 0;
    int prompt = 0;
    double melHead = 0;  // sum of the mel-cache frames in front of the chunk
};

// The encoder counts its calls in the carried caches (channel, time and
// length each + 1) and numbers its frames from that count, so every encoder
// frame has a global id: a lost or doubled cache hand-over shifts the ids.
// The fused B2 graph emits the scripted token on a frame only when the
// carried h says exactly the tokens before it were emitted.
class MultilingualPipeline : public ::testing::Test {
public:
    void SetUp() override {
        {
            std::ofstream vocab(dir.path() / "vocab.json");
            vocab << R"({"0":"▁hello","1":"▁world","2":"▁again","3":"<fr>","4":"<en>","5":"<blank>"})";
        }
        tokenizer = std::make_shared<nimbrel::NemotronMultilingualTokenizer>(dir.path() / "vocab.json", std::set<std::int64_t>{3, 4});
        mainThread = std::this_thread::get_id();
    }

    MLMultiArray encodedFor(int counter) const {
        MLMultiArray e({1, D, T}, DT::float32);
        for (std::int64_t d = 0; d < D; ++d)
            for (std::int64_t t = 0; t < T; ++t) e.setValue(d * T + t, static_cast<double>(counter * T + t + 1));
        return e;
    }

    ml::MLDictionaryFeatureProvider encoderOutputs(const ml::MLFeatureProvider& in, int counter, bool worker) {
        {
            std::lock_guard lock(logMutex);
            if (worker ? failWorkerEncoder : failActorEncoderAt == counter) throw std::runtime_error("encoder down");
            const MLMultiArray mel = *in.featureValue("mel")->multiArrayValue();
            double head = 0;
            const std::int64_t frames = mel.shape()[2];
            for (std::int64_t f = 0; f < mel.shape()[1]; ++f)
                for (std::int64_t t = 0; t < 9; ++t) head += mel.value(f * frames + t);
            encoderCalls.push_back({worker, counter, stateful ? 0 : first(in, "cache_time"), first(in, "cache_len"),
                                    static_cast<int>(first(in, "prompt_id")), head});
        }
        ml::MLDictionaryFeatureProvider out;
        if (!dropEncoded) out.set("encoded", ml::MLFeatureValue(encodedFor(counter)));
        const MLMultiArray len = *in.featureValue("cache_len")->multiArrayValue();
        out.set("cache_len_out", ml::MLFeatureValue(filled({1}, len.dataType(), len.value(std::int64_t{0}) + 1)));
        if (withProjection) {
            MLMultiArray proj({1, T, projectionWidth}, DT::float32);
            for (std::int64_t t = 0; t < T; ++t)
                for (std::int64_t c = 0; c < projectionWidth; ++c)
                    proj.setValue(t * projectionWidth + c, static_cast<double>(counter * T + t + 1));
            out.set("encoder_proj", ml::MLFeatureValue(proj));
        }
        return out;
    }

    ml::MLModel registerModel(const std::string& name, ml::FakeModel model) {
        registrations.push_back(ml::FakeModelBackend::registerModel(name + ".mlmodelc", std::move(model)));
        return ml::MLModel::load(name + ".mlmodelc");
    }

    ml::MLModel makeEncoder() {
        ml::FakeModel model;
        if (stateful) {
            ml::MLFeatureDescription state{"enc_state", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{1}, DT::float32}};
            model.description.stateDescriptionsByName["enc_state"] = state;
        }
        model.predict = [this](const ml::MLFeatureProvider& in, ml::MLState* state) {
            const bool worker = std::this_thread::get_id() != mainThread;
            if (state != nullptr) {
                const MLMultiArray buffer = state->multiArray("enc_state");
                const int counter = static_cast<int>(buffer.value(std::int64_t{0}));
                auto out = encoderOutputs(in, counter, worker);
                buffer.setValue(std::int64_t{0}, counter + 1);  // in place, as a stateful graph does
                return out;
            }
            const int counter = static_cast<int>(first(in, "cache_channel"));
            auto out = encoderOutputs(in, counter, worker);
            out.set("cache_channel_out", ml::MLFeatureValue(filled({1, 1, 2}, DT::float32, counter + 1)));
            out.set("cache_time_out", ml::MLFeatureValue(filled({1, 1, 2}, DT::float32, first(in, "cache_time") + 1)));
            return out;
        };
        return registerModel(stateful ? "pipe_encoder_stateful" : "pipe_encoder", std::move(model));
    }

    // Emits script[frame] once per scripted frame; h_out = h_in + 1 counts the emitted tokens.
    ml::MLModel makeB2() {
        ml::FakeModel model;
        model.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const int frame = static_cast<int>(first(in, "encoder")) - 1;
            const int count = static_cast<int>(first(in, "h_in"));
            if (frame == failDecodeAtFrame) throw std::runtime_error("decoder down");
            int rank = 0;
            for (const auto& [f, token] : script)
                if (f < frame) ++rank;
            const auto it = script.find(frame);
            const int token = it != script.end() && count == rank ? it->second : static_cast<int>(blank);
            b2Frames.push_back(frame);
            ml::MLDictionaryFeatureProvider out;
            out.set("token_id", ml::MLFeatureValue(filled({1}, DT::int32, token)));
            out.set("h_out", ml::MLFeatureValue(filled({1, 1, H}, DT::float32, count + 1)));
            out.set("c_out", ml::MLFeatureValue(filled({1, 1, H}, DT::float32, 0)));
            return out;
        };
        return registerModel("pipe_b2", std::move(model));
    }

    void install(bool speculativeGraphs = false) {
        Access::Graphs graphs;
        graphs.encoder = makeEncoder();
        graphs.decoderJointArgmax = makeB2();
        if (speculativeGraphs) {
            ml::FakeModel decoder;
            decoder.predict = [](const ml::MLFeatureProvider& in, ml::MLState*) {
                ml::MLDictionaryFeatureProvider out;
                out.set("decoder_out", ml::MLFeatureValue(filled({1, H, 1}, DT::float32, 0)));
                out.set("h_out", ml::MLFeatureValue(*in.featureValue("h_in")->multiArrayValue()));
                out.set("c_out", ml::MLFeatureValue(*in.featureValue("c_in")->multiArrayValue()));
                return out;
            };
            ml::FakeModel batched;
            batched.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
                ++batchedCalls;
                const std::int64_t rows = in.featureValue("encoder_proj")->multiArrayValue()->shape()[1];
                MLMultiArray logits({1, rows, 1, V}, DT::float32);
                for (std::int64_t r = 0; r < rows; ++r) logits.setValue(r * V + blank, 10.0);
                ml::MLDictionaryFeatureProvider out;
                out.set("logits", ml::MLFeatureValue(logits));
                return out;
            };
            graphs.decoder = registerModel("pipe_decoder", std::move(decoder));
            graphs.jointNoEncProjBatched = registerModel("pipe_batched", std::move(batched));
        }
        Access::install(manager, smallConfig(), tokenizer, graphs);
    }

    // A loud chunk differs from every other (its own pitch); a quiet one is silence.
    static std::vector<float> chunkAudio(int k, bool loud = true) {
        std::vector<float> samples(chunkSamples, 0.0f);
        if (loud)
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * (0.05 + 0.02 * k)));
        return samples;
    }

    // The way process() calls the pipeline: each chunk with the following one
    // when held. Stops at the first failure and returns its index.
    std::size_t feed(const std::vector<std::vector<float>>& chunks, std::size_t from = 0) {
        for (std::size_t k = from; k < chunks.size(); ++k) {
            std::optional<std::span<const float>> next;
            if (k + 1 < chunks.size()) next = std::span<const float>(chunks[k + 1]);
            try {
                Access::processChunk(manager, chunks[k], next);
            } catch (const std::exception&) {
                return k;
            }
        }
        return chunks.size();
    }

    static std::vector<std::vector<float>> loudChunks(int n) {
        std::vector<std::vector<float>> chunks;
        for (int k = 0; k < n; ++k) chunks.push_back(chunkAudio(k));
        return chunks;
    }

    // The mel cache in front of each chunk is the tail of the previous chunk's mel.
    void expectMelCacheHandOver(const std::vector<std::vector<float>>& chunks) const {
        ASSERT_EQ(encoderCalls.size(), chunks.size());
        nimbrel::NemotronMelExtractor mel(128);
        EXPECT_EQ(encoderCalls[0].melHead, 0.0);
        for (std::size_t k = 1; k < chunks.size(); ++k) {
            const MLMultiArray previous = mel.melSpectrogram(chunks[k - 1]);
            const std::int64_t frames = previous.shape()[2];
            double tail = 0;
            for (std::int64_t f = 0; f < 128; ++f)
                for (std::int64_t t = frames - 9; t < frames; ++t) tail += previous.value(f * frames + t);
            EXPECT_NEAR(encoderCalls[k].melHead, tail, 1e-3 * std::abs(tail) + 1e-3) << k;
        }
    }

    int workerCalls() const {
        int n = 0;
        for (const EncoderCall& c : encoderCalls) n += c.worker ? 1 : 0;
        return n;
    }

    // The stream of the same chunks on a fresh recogniser with nothing failing.
    Access::Snapshot reference(const std::vector<std::vector<float>>& chunks, bool disablePrefetch = false) {
        MultilingualPipeline other;
        other.SetUp();
        other.stateful = stateful;
        other.script = script;
        other.install();
        std::optional<ScopedEnv> off;
        if (disablePrefetch) off.emplace("NIMBREL_DISABLE_TRIPLE_STAGE", "1");
        EXPECT_EQ(other.feed(chunks), chunks.size());
        return Access::snapshot(other.manager);
    }

    void TestBody() override {}

    orvanta::testing::TempDir dir;
    std::shared_ptr<const nimbrel::NemotronMultilingualTokenizer> tokenizer;
    std::vector<ml::FakeModelBackend::Registration> registrations;
    Manager manager;
    std::thread::id mainThread;
    std::mutex logMutex;
    std::vector<EncoderCall> encoderCalls;
    std::vector<int> b2Frames;
    std::map<int, int> script{{1, 0}, {15, 1}, {16, 2}, {30, 0}, {41, 1}};
    bool stateful = false;
    bool withProjection = false;
    std::int64_t projectionWidth = 640;
    bool dropEncoded = false;
    bool failWorkerEncoder = false;
    int failActorEncoderAt = -1;
    int failDecodeAtFrame = -1;
    int batchedCalls = 0;
};

// ---- Environment ----

TEST(MultilingualPipelineSettings, LevelGateVariablesParseWholeValues) {
    const std::vector<std::pair<std::optional<std::string>, float>> thresholds = {
        {std::nullopt, 0.0f}, {"", 0.0f},     {"0.01", 0.01f}, {"+0.5", 0.5f}, {"1e-3", 0.001f}, {" 0.01", 0.0f},
        {"0.01 ", 0.0f},      {"0.01x", 0.0f}, {"0", 0.0f},    {"1", 0.0f},    {"-0.2", 0.0f},   {"++0.1", 0.0f},
        {"nan", 0.0f},        {"0.999", 0.999f}};
    for (const auto& [value, expected] : thresholds) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_FLOAT_EQ(Access::rmsSetting(value), expected);
    }
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> hangovers = {
        {std::nullopt, 2}, {"", 2}, {"3", 3}, {"+4", 4}, {"-1", 2}, {"0", 2}, {"1", 1}, {" 3", 2}, {"3 ", 2}, {"2.5", 2},
        {"++3", 2},        {"99999999999999999999", 2}};
    for (const auto& [value, expected] : hangovers) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(Access::hangoverSetting(value), expected);
    }
}

// ---- Level gate ----

TEST_F(MultilingualPipeline, QuietRunBeyondHangoverIsSkippedButCountedInStreamPosition) {
    install();
    Access::setGate(manager, 0.01f, 2);
    script = {{1, 0}, {29, 1}};  // frame 1 of the first chunk, frame 1 of the third encoded chunk
    const std::vector<std::vector<float>> chunks = {chunkAudio(0), chunkAudio(1, false), chunkAudio(2, false),
                                                    chunkAudio(3, false), chunkAudio(4)};
    ASSERT_EQ(feed(chunks), chunks.size());
    EXPECT_EQ(manager.chunkCount(), 5);
    EXPECT_EQ(manager.vadSkipCount(), 2);
    EXPECT_EQ(Access::processed(manager), 3);
    EXPECT_EQ(Access::frameBase(manager), 70);
    // Loud, first quiet (within the hangover) and the last loud chunk are encoded,
    // all on the recogniser: a quiet next chunk is never computed ahead.
    ASSERT_EQ(encoderCalls.size(), 3u);
    EXPECT_EQ(workerCalls(), 0);
    const auto s = Access::snapshot(manager);
    EXPECT_EQ(s.ids, (std::vector<std::int64_t>{0, 1}));
    // The second token sits on frame 1 of the fifth chunk: after 4 chunks of 14 frames.
    EXPECT_EQ(s.starts, (std::vector<double>{1 * 0.08, (56 + 1) * 0.08}));
    EXPECT_EQ(s.lowRun, 0);
}

// ---- Prefetch ----

TEST_F(MultilingualPipeline, PrefetchGivesTheSameStreamAsEncodingEachChunk) {
    install();
    const auto chunks = loudChunks(4);
    ASSERT_EQ(feed(chunks), chunks.size());
    // Chunk 0 on the recogniser, chunks 1..3 computed ahead on a worker.
    ASSERT_EQ(encoderCalls.size(), 4u);
    EXPECT_EQ(workerCalls(), 3);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(encoderCalls[k].counter, k);
        EXPECT_EQ(encoderCalls[k].time, k);
        EXPECT_EQ(encoderCalls[k].len, k + 1);
    }
    const auto got = Access::snapshot(manager);
    EXPECT_EQ(got.ids, (std::vector<std::int64_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(got.starts, (std::vector<double>{1 * 0.08, 15 * 0.08, 16 * 0.08, 30 * 0.08, 41 * 0.08}));
    EXPECT_EQ(got.frameBase, 56);
    EXPECT_FALSE(got.prefetched);
    EXPECT_EQ(got, reference(chunks, true));
    expectMelCacheHandOver(chunks);

    // The same hand-over when every chunk encodes itself from the committed mel cache.
    MultilingualPipeline own;
    own.SetUp();
    own.install();
    ScopedEnv off("NIMBREL_DISABLE_TRIPLE_STAGE", "1");
    ASSERT_EQ(own.feed(chunks), chunks.size());
    EXPECT_EQ(own.workerCalls(), 0);
    own.expectMelCacheHandOver(chunks);
}

TEST_F(MultilingualPipeline, PrefetchOffForStatefulEncoderAndByTheSwitch) {
    {
        stateful = true;
        install();
        const auto chunks = loudChunks(3);
        ASSERT_EQ(feed(chunks), chunks.size());
        EXPECT_EQ(workerCalls(), 0);
        ASSERT_EQ(encoderCalls.size(), 3u);
        EXPECT_EQ(encoderCalls[2].counter, 2);
        EXPECT_EQ(encoderCalls[2].len, 3);
        EXPECT_EQ(Access::snapshot(manager).ids, (std::vector<std::int64_t>{0, 1, 2, 0, 1}));
    }
    for (const std::string value : {"", "0", "1"}) {
        SCOPED_TRACE(value);
        MultilingualPipeline fresh;
        fresh.SetUp();
        fresh.install();
        ScopedEnv off("NIMBREL_DISABLE_TRIPLE_STAGE", value);
        ASSERT_EQ(fresh.feed(loudChunks(3)), 3u);
        EXPECT_EQ(fresh.workerCalls(), 0);
        EXPECT_EQ(fresh.encoderCalls.size(), 3u);
    }
}

TEST_F(MultilingualPipeline, PrefetchForAnotherPositionOrPromptIsDiscarded) {
    install();
    const auto chunks = loudChunks(2);
    // Another prompt after the prefetch: chunk 1 is encoded again, with the new prompt, on the committed caches.
    Access::processChunk(manager, chunks[0], std::span<const float>(chunks[1]));
    ASSERT_TRUE(Access::hasPrefetch(manager));
    manager.setPromptId(7);
    Access::processChunk(manager, chunks[1], std::nullopt);
    ASSERT_EQ(encoderCalls.size(), 3u);
    EXPECT_FALSE(encoderCalls[2].worker);
    EXPECT_EQ(encoderCalls[2].prompt, 7);
    EXPECT_EQ(encoderCalls[2].counter, 1);
    EXPECT_EQ(Access::snapshot(manager).ids, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(Access::snapshot(manager).channel, 2);

    // Another stream position (the stream moved on in between): discarded as well.
    MultilingualPipeline other;
    other.SetUp();
    other.install();
    Access::processChunk(other.manager, chunks[0], std::span<const float>(chunks[1]));
    Access::frameBase(other.manager) += 14;
    Access::processChunk(other.manager, chunks[1], std::nullopt);
    ASSERT_EQ(other.encoderCalls.size(), 3u);
    EXPECT_FALSE(other.encoderCalls[2].worker);
    EXPECT_EQ(other.encoderCalls[2].counter, 1);
    EXPECT_FALSE(Access::hasPrefetch(other.manager));
}

// ---- Failures ----

TEST_F(MultilingualPipeline, FailureAtAnyStageLeavesStateAndRetryMatchesUninterruptedRun) {
    struct Case {
        std::string name;
        bool stateful;
        std::function<void(MultilingualPipeline&)> arm;
        std::function<void(MultilingualPipeline&)> disarm;
    };
    const std::vector<Case> cases = {
        // Chunk 2 encodes itself when prefetch is off for it: fail that call.
        {"encoder", false, [](MultilingualPipeline& p) { p.failActorEncoderAt = 2; }, [](MultilingualPipeline& p) { p.failActorEncoderAt = -1; }},
        {"encoder output missing", false, [](MultilingualPipeline& p) { p.dropEncoded = true; }, [](MultilingualPipeline& p) { p.dropEncoded = false; }},
        {"decode", false, [](MultilingualPipeline& p) { p.failDecodeAtFrame = 30; }, [](MultilingualPipeline& p) { p.failDecodeAtFrame = -1; }},
        {"stateful decode", true, [](MultilingualPipeline& p) { p.failDecodeAtFrame = 30; }, [](MultilingualPipeline& p) { p.failDecodeAtFrame = -1; }},
    };
    const auto chunks = loudChunks(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MultilingualPipeline p;
        p.SetUp();
        p.stateful = c.stateful;
        p.install();
        const Access::Snapshot expected = p.reference(chunks);
        // Chunks 0 and 1 pass (chunk 1 computed ahead); chunk 2 is then offered alone so it runs its own encoder.
        ASSERT_EQ(p.feed({chunks[0], chunks[1]}), 2u);
        const Access::Snapshot before = Access::snapshot(p.manager);
        c.arm(p);
        EXPECT_ANY_THROW(Access::processChunk(p.manager, chunks[2], std::span<const float>(chunks[3])));
        EXPECT_EQ(Access::snapshot(p.manager), before);
        c.disarm(p);
        ASSERT_EQ(p.feed(chunks, 2), chunks.size());
        EXPECT_EQ(Access::snapshot(p.manager), expected);
    }
}

TEST_F(MultilingualPipeline, FailedQuietChunkDoesNotLengthenTheQuietRun) {
    install();
    Access::setGate(manager, 0.01f, 3);
    const std::vector<std::vector<float>> chunks = {chunkAudio(0, false), chunkAudio(1, false)};
    ASSERT_EQ(feed({chunks[0]}), 1u);  // quiet chunks within the hangover are decoded
    failDecodeAtFrame = 14;
    EXPECT_EQ(feed({chunks[1]}), 0u);
    failDecodeAtFrame = -1;
    // Offered again it is still the second quiet chunk, decoded, not the third one skipped.
    ASSERT_EQ(feed({chunks[1]}), 1u);
    EXPECT_EQ(manager.vadSkipCount(), 0);
    EXPECT_EQ(Access::processed(manager), 2);
    EXPECT_EQ(Access::frameBase(manager), 28);
}

TEST_F(MultilingualPipeline, FailedFetchAheadIsDroppedAndNextChunkEncodesItself) {
    install();
    const auto chunks = loudChunks(3);
    failWorkerEncoder = true;
    ASSERT_EQ(feed(chunks), chunks.size());
    // Each prefetch failed on the worker; every chunk was still encoded once on the recogniser.
    int actor = 0;
    for (const EncoderCall& c : encoderCalls) actor += c.worker ? 0 : 1;
    EXPECT_EQ(actor, 3);
    const auto got = Access::snapshot(manager);
    EXPECT_EQ(got.ids, (std::vector<std::int64_t>{0, 1, 2, 0, 1}));
    EXPECT_EQ(got.processed, 3);
    EXPECT_EQ(got, reference(chunks));
}

TEST_F(MultilingualPipeline, FailureAfterUsingAPrefetchKeepsItForTheRetry) {
    install();
    const auto chunks = loudChunks(3);
    const auto expected = reference(chunks);
    Access::processChunk(manager, chunks[0], std::span<const float>(chunks[1]));
    const auto before = Access::snapshot(manager);
    failDecodeAtFrame = 15;
    EXPECT_ANY_THROW(Access::processChunk(manager, chunks[1], std::span<const float>(chunks[2])));
    EXPECT_EQ(Access::snapshot(manager), before);
    EXPECT_TRUE(Access::hasPrefetch(manager));
    failDecodeAtFrame = -1;
    ASSERT_EQ(feed(chunks, 1), chunks.size());
    EXPECT_EQ(Access::snapshot(manager), expected);
}

// ---- Decode choice and the rest of the chunk ----

TEST_F(MultilingualPipeline, SpeculativeDecodeNeedsItsGraphsProjectionAndSwitch) {
    withProjection = true;
    script.clear();
    install(true);
    ASSERT_EQ(feed(loudChunks(1)), 1u);
    EXPECT_GT(batchedCalls, 0);
    EXPECT_TRUE(b2Frames.empty());
    for (const std::string off : {"0", "FALSE", "no"}) {
        SCOPED_TRACE(off);
        ScopedEnv env("NIMBREL_ENABLE_SMART_SPECULATIVE", off);
        const int before = batchedCalls;
        b2Frames.clear();
        ASSERT_EQ(feed({chunkAudio(1)}), 1u);
        EXPECT_EQ(batchedCalls, before);
        EXPECT_EQ(b2Frames.size(), static_cast<std::size_t>(T));
    }
    ScopedEnv on("NIMBREL_ENABLE_SMART_SPECULATIVE", "yes");
    const int before = batchedCalls;
    ASSERT_EQ(feed({chunkAudio(5)}), 1u);
    EXPECT_GT(batchedCalls, before);
}

TEST_F(MultilingualPipeline, SpeculativeDecodeRefusingTheProjectionFailsTheChunkAndKeepsTheStream) {
    withProjection = true;
    script.clear();
    install(true);
    const auto chunks = loudChunks(3);
    ASSERT_EQ(feed({chunks[0]}), 1u);
    const Access::Snapshot before = Access::snapshot(manager);
    projectionWidth = 320;
    try {
        Access::processChunk(manager, chunks[1], std::span<const float>(chunks[2]));
        ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
        const auto* failed = std::get_if<ASRError::ProcessingFailed>(&e.kind());
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, "Speculative decoding needs a float encoder_proj of width 640");
    }
    EXPECT_EQ(Access::snapshot(manager), before);

    // Offered again: the stream a recogniser that never failed gives.
    projectionWidth = 640;
    ASSERT_EQ(feed(chunks, 1), chunks.size());
    MultilingualPipeline other;
    other.SetUp();
    other.withProjection = true;
    other.script.clear();
    other.install(true);
    ASSERT_EQ(other.feed(chunks), chunks.size());
    EXPECT_EQ(Access::snapshot(manager), Access::snapshot(other.manager));
    EXPECT_EQ(Access::frameBase(manager), 3 * T);
}

TEST_F(MultilingualPipeline, PartialCallbackOncePerChunkWithTokensAndNotLoadedRefused) {
    Manager bare;
    const auto chunk = chunkAudio(0);
    EXPECT_THROW(Access::processChunk(bare, chunk, std::nullopt), ASRError);
    EXPECT_EQ(bare.chunkCount(), 0);

    install();
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    ASSERT_EQ(feed(loudChunks(4)), 4u);
    // Chunk 3 emits nothing (frames 42..55 are unscripted): no call for it.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world again", "hello world again hello world"}));
}

// The chunk is committed before the callback runs: whatever the callback
// throws, the chunk is not reported as failed, offered again or decoded twice.
TEST_F(MultilingualPipeline, AThrowingPartialCallbackIsLoggedAndTheStreamGoesOn) {
    nimbrel::testsupport::LogCapture capture;
    const auto chunks = loudChunks(4);
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"std::exception", [] { throw std::runtime_error("display gone"); }, "Partial callback failed: display gone"},
        {"anything else", [] { throw 42; }, "Partial callback failed: unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.log->clear();
        MultilingualPipeline p;
        p.SetUp();
        p.install();
        const Access::Snapshot expected = p.reference(chunks);
        std::vector<std::string> partials;
        p.manager.setPartialCallback([&](const std::string& text) {
            partials.push_back(text);
            c.fail();
        });
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            std::optional<std::span<const float>> next;
            if (k + 1 < chunks.size()) next = std::span<const float>(chunks[k + 1]);
            EXPECT_NO_THROW(Access::processChunk(p.manager, chunks[k], next)) << k;
        }
        EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world again", "hello world again hello world"}));
        EXPECT_EQ(capture.log->count("Partial callback failed: "), 3u);
        EXPECT_TRUE(capture.log->has(c.log));
        // Every token once, and the chunks after the failures computed ahead as usual.
        EXPECT_EQ(Access::snapshot(p.manager), expected);
        EXPECT_EQ(p.workerCalls(), 3);
    }
}

}  // namespace StreamingNemotronMultilingualPipelineTests

// Real recordings through the real loading road and generated graphs
// (multilingual_onnx_fixtures.py). The graphs know no words: every loud
// 80 ms frame emits the token the script gives its encoder frame number,
// so what is checked is the road, not the words.
namespace StreamingNemotronMultilingualRecordingTests {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using Access = nimbrel::StreamingNemotronMultilingualPipelineTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;

constexpr std::size_t kChunk = 17920;  // 1120 ms
constexpr std::int64_t kFramesPerChunk = 14;
constexpr std::int64_t kScripted = 600;
constexpr float kGate = 0.01f;

// Encoder frame g emits 1 + g % 39: a token whose id does not match its
// time shows a lost, doubled or misplaced frame.
std::int64_t scriptedToken(std::int64_t encoderFrame) { return 1 + encoderFrame % 39; }

fs::path modelFolder() {
    std::string script = "script=";
    for (std::int64_t g = 0; g < kScripted; ++g) script += (g ? "," : "") + std::to_string(g) + ":" + std::to_string(scriptedToken(g));
    // The full set: argmax-fused steps, and the batched joint with the bare graphs it needs.
    return nimbrel::testsupport::multilingualOnnxFolder({"layout=b2", "batched=1", "k=4", "chunk_mel_frames=112", script});
}

// The folder's graphs as loading finds them, each counting its calls and,
// apart, those made off the thread that loaded them (the next-chunk prefetch).
struct CountedGraphs {
    struct Count {
        std::atomic<int> calls{0};
        std::atomic<int> offThread{0};
    };
    std::map<std::string, std::shared_ptr<Count>> counts;
    std::vector<ml::FakeModelBackend::Registration> registrations;

    explicit CountedGraphs(const fs::path& folder) {
        const auto home = std::this_thread::get_id();
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".mlmodelc") continue;
            const ml::MLModel model = ml::MLModel::load(entry.path() / "model.onnx");
            auto count = std::make_shared<Count>();
            counts[entry.path().stem().string()] = count;
            registrations.push_back(ml::FakeModelBackend::registerModel(
                entry.path().filename().string(),
                ml::FakeModel{model.modelDescription(), nullptr,
                              [model, count, home](const ml::MLFeatureProvider& input, ml::MLState* state, const ml::MLPredictionOptions& options) {
                                  ++count->calls;
                                  if (std::this_thread::get_id() != home) ++count->offThread;
                                  return state ? model.prediction(input, *state, options) : model.prediction(input, options);
                              }}));
        }
    }
    int operator[](const std::string& name) const { return counts.at(name)->calls.load(); }
    int offThread(const std::string& name) const { return counts.at(name)->offThread.load(); }
    void clear() {
        for (auto& [name, count] : counts) count->calls = count->offThread = 0;
    }
};

double rms(std::span<const float> samples) {
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The recording without its quiet ends, cut to whole chunks of speech.
std::vector<float> speechChunks(const fs::path& file) {
    auto samples = nimbrel::AudioConverter().resampleAudioFile(file);
    const auto loud = [](float x) { return std::abs(x) > 1e-3f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::vector<float> speech(first, last);
    speech.resize(speech.size() / kChunk * kChunk);
    return speech;
}

// Three silent chunks, the speech, three silent chunks, with the level gate
// on (two quiet chunks of hangover): in 20 ms blocks as a capture gives
// them, then in one block, where every chunk has its successor at hand and
// speech chunks are encoded ahead by the one before.
void streamsThroughEveryStage(const std::vector<float>& speech) {
    const auto speechChunkCount = static_cast<std::int64_t>(speech.size() / kChunk);
    ASSERT_GE(speechChunkCount, 4);
    for (std::int64_t c = 0; c < speechChunkCount; ++c) {
        // Every speech chunk clearly above the gate, so none may be skipped.
        ASSERT_GT(rms(std::span<const float>(speech).subspan(static_cast<std::size_t>(c) * kChunk, kChunk)), 2 * kGate) << "chunk " << c;
    }
    std::vector<float> stream(3 * kChunk, 0.0f);
    stream.insert(stream.end(), speech.begin(), speech.end());
    stream.resize(stream.size() + 3 * kChunk, 0.0f);

    CountedGraphs graphs(modelFolder());
    std::optional<std::pair<std::string, std::vector<nimbrel::TokenTiming>>> firstRun;
    for (const std::size_t block : {std::size_t{320}, stream.size()}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        Manager manager;
        manager.loadModels(modelFolder());
        graphs.clear();  // the warm-up's calls
        Access::setGate(manager, kGate, 2);
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        for (std::size_t at = 0; at < stream.size(); at += block) {
            manager.process(nimbrel::testsupport::monoPcm(std::span<const float>(stream).subspan(at, std::min(block, stream.size() - at))));
        }
        auto result = manager.finishWithTokenTimings();
        const auto& [text, timings] = result;

        // Silent chunks 2, 3 and the last two skipped; the first of each run
        // still decoded (hangover), every speech chunk decoded.
        EXPECT_EQ(manager.chunkCount(), speechChunkCount + 6);
        EXPECT_EQ(manager.vadSkipCount(), 4);
        EXPECT_EQ(manager.lastDecodeStats().processedChunks, speechChunkCount + 2);
        EXPECT_EQ(manager.blankRescueCount(), 0);
        // One encoder run per decoded chunk, ahead of time for the speech
        // chunks that follow speech when they were at hand; each stage in use.
        EXPECT_EQ(graphs["encoder"], speechChunkCount + 2);
        EXPECT_EQ(graphs.offThread("encoder"), block == 320 ? 0 : speechChunkCount - 1);
        EXPECT_GT(manager.specWindowsTotal(), 0);
        EXPECT_EQ(graphs["joint_noencproj_batched"], manager.specWindowsTotal());
        EXPECT_EQ(graphs["decoder"], manager.specWindowsTotal());
        EXPECT_GT(graphs["decoder_joint_argmax"], 0);
        EXPECT_GT(manager.encNanos(), 0u);
        EXPECT_GT(manager.decNanos(), 0u);

        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), text);

        // Tokens inside the speech, on stream time that counts the skipped
        // chunks, each the one its encoder frame was scripted with: the
        // encoder saw 28 frames fewer than the stream (the two skipped
        // leading chunks).
        const std::int64_t speechStart = 3 * kFramesPerChunk;
        const std::int64_t speechEnd = speechStart + speechChunkCount * kFramesPerChunk;
        std::set<std::int64_t> chunksWithTokens;
        ASSERT_FALSE(timings.empty());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            const auto frame = static_cast<std::int64_t>(std::llround(timings[i].startTime / 0.08));
            SCOPED_TRACE("token " + std::to_string(i) + " at frame " + std::to_string(frame));
            EXPECT_GE(frame, speechStart);
            EXPECT_LT(frame, speechEnd);
            EXPECT_NEAR(timings[i].endTime - timings[i].startTime, 0.08, 1e-9);
            EXPECT_EQ(timings[i].tokenId, scriptedToken(frame - 2 * kFramesPerChunk));
            if (i > 0) {
                EXPECT_GT(timings[i].startTime, timings[i - 1].startTime);
            }
            chunksWithTokens.insert(frame / kFramesPerChunk);
        }
        // One partial, the whole text so far, for each chunk that emitted
        // (the graphs find few of a recording's frames loud enough).
        EXPECT_EQ(partials.size(), chunksWithTokens.size());
        EXPECT_GE(chunksWithTokens.size(), 3u);

        // Encoded ahead or not, the same tokens at the same times.
        if (!firstRun) {
            firstRun = std::move(result);
            continue;
        }
        EXPECT_EQ(text, firstRun->first);
        ASSERT_EQ(timings.size(), firstRun->second.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].tokenId, firstRun->second[i].tokenId);
            EXPECT_DOUBLE_EQ(timings[i].startTime, firstRun->second[i].startTime);
        }
    }
}

TEST(MultilingualRealRecording, FrenchVoiceStreamsThroughEveryStage) {
    const orvanta::testing::TempDir dir;
    const auto file = orvanta::testing::speak(dir / "fr.wav", "fr",
                                              "Bonjour à tous. Aujourd'hui nous parlons du temps qu'il fera demain sur la côte atlantique, "
                                              "avec des averses le matin et quelques éclaircies l'après-midi.");
    streamsThroughEveryStage(speechChunks(file));
}

TEST(MultilingualRealRecording, EnglishReadingStreamsThroughEveryStage) {
    streamsThroughEveryStage(speechChunks(orvanta::testing::pocketsphinxRecordings().back()));
}

}  // namespace StreamingNemotronMultilingualRecordingTests
