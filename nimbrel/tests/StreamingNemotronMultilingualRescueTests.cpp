#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/MultilingualTestConfig.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <stdexcept>

namespace nimbrel {

// Reaches the rescue's private state and operations.
struct StreamingNemotronMultilingualRescueTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using MLModel = orvanta::platform::ml::MLModel;
    static void install(Manager& m, const NemotronMultilingualStreamingConfig& config, std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer,
                        std::optional<MLModel> encoder) {
        m.models_.config = config;
        m.frontEnd_.melExtractor.emplace(config.melFeatures);
        // The scripted pipeline needs no decoder; a stand-in opens the decode path.
        m.models_.decoder = encoder;
        m.models_.joint = encoder;
        m.models_.encoder = std::move(encoder);
        m.models_.tokenizer = std::move(tokenizer);
        m.resetStates();
    }
    static void update(Manager& m, std::span<const float> chunk, std::int64_t startFrame) { m.updateRescueSpans(chunk, startFrame); }
    static void close(Manager& m) { m.closeSpanAndMaybeRescue(); }
    static void setVocabulary(Manager& m, std::vector<NemotronBiasTerm> terms) {
        m.vocabulary_.terms = std::move(terms);
        m.vocabulary_.rebuild(m.models_, m.logger);
    }
    static NemotronVocabularyBias* bias(Manager& m) { return m.vocabulary_.bias.get(); }
    static std::vector<std::int64_t>& ids(Manager& m) { return m.transcript_.accumulatedTokenIds; }
    static std::vector<TokenTiming>& timings(Manager& m) { return m.transcript_.accumulatedTokenTimings; }
    static std::int64_t& frameBase(Manager& m) { return m.transcript_.absoluteFrameBase; }
    static std::int64_t& processedChunks(Manager& m) { return m.transcript_.processedChunks; }
    static std::int64_t& vadLow(Manager& m) { return m.gate_.lowRun; }
    static std::int32_t& lastToken(Manager& m) { return m.decoderState_.lastToken; }
    static std::optional<orvanta::platform::ml::MLMultiArray>& hState(Manager& m) { return m.decoderState_.hState; }
    static std::optional<orvanta::platform::ml::MLMultiArray>& cacheChannel(Manager& m) { return m.caches_.cacheChannel; }
    static std::optional<orvanta::platform::ml::MLMultiArray>& prefetchedEncoded(Manager& m) { return m.caches_.prefetchedEncoded; }
    static bool inRescue(const Manager& m) { return m.rescue_.inRescue; }
    static bool spanOpen(const Manager& m) { return m.rescue_.spanOpen; }
    static bool overflowed(const Manager& m) { return m.rescue_.spanOverflowed; }
    static std::int64_t spanStart(const Manager& m) { return m.rescue_.spanStartFrame; }
    static std::int64_t lastSpeech(const Manager& m) { return m.rescue_.spanLastSpeechFrame; }
    static std::int64_t speechWindows(const Manager& m) { return m.rescue_.spanSpeechWindows; }
    static std::int64_t preRollFrames(const Manager& m) { return m.rescue_.spanPreRollFrames; }
    static std::int64_t silentRun(const Manager& m) { return m.rescue_.silentWindowRun; }
    static const std::vector<float>& spanAudio(const Manager& m) { return m.rescue_.spanAudio; }
    static const std::vector<float>& preRoll(const Manager& m) { return m.rescue_.preRollTail; }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualRescueTests {

using Access = nimbrel::StreamingNemotronMultilingualRescueTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
using nimbrel::TokenTiming;
namespace ml = orvanta::platform::ml;

constexpr std::size_t W = 1280;   // one window, one encoder frame
constexpr std::size_t N = 2 * W;  // one chunk of the small configuration

nimbrel::NemotronMultilingualStreamingConfig smallConfig() { return nimbrel::testsupport::smallMultilingualConfig(8); }

// Window k of a level: speech windows are loud, quiet ones stay under the
// threshold; every window's value is distinct, so stored audio can be traced.
std::vector<float> speechWindow(int k) { return std::vector<float>(W, 0.25f + 0.001f * static_cast<float>(k)); }
std::vector<float> quietWindow(int k) {
    return std::vector<float>(W, Manager::rescueRmsThreshold() * (0.1f + 0.05f * static_cast<float>(k % 8)));
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TokenTiming timingAt(const std::string& token, std::int64_t id, std::int64_t frame) {
    return TokenTiming{token, id, static_cast<double>(frame) * 0.08, static_cast<double>(frame + 1) * 0.08, 1.0f};
}

struct Rerun {
    std::vector<float> samples;
    std::int64_t frameBase = 0;
    bool inRescue = false;
    std::vector<float> hState;
    std::u32string biasTail;
};

// A manager whose chunk pipeline is scripted: each call takes the next entry
// of `script` (blank when it runs out) and records what it was given.
class Rescue : public ::testing::Test {
protected:
    void SetUp() override {
        if (Manager::rescueRmsThreshold() <= 0) GTEST_SKIP() << "rescue threshold switched off";
        {
            std::ofstream vocab(dir / "vocab.json");
            vocab << R"({"0":"▁hello","1":"▁world","2":"▁again","3":"<fr>","4":"<en>","5":",","6":"▁","7":"▁42"})";
        }
        tokenizer = std::make_shared<nimbrel::NemotronMultilingualTokenizer>(dir / "vocab.json", std::set<std::int64_t>{3, 4});
        ml::FakeModel plain;
        plain.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
        registrations.push_back(ml::FakeModelBackend::registerModel("mlrescue_encoder.mlmodelc", plain));
        Access::install(manager, smallConfig(), tokenizer, ml::MLModel::load("mlrescue_encoder.mlmodelc"));
        manager.setChunkProcessorForTesting([this](std::span<const float> chunk, std::optional<std::span<const float>>) {
            Rerun r{{chunk.begin(), chunk.end()}, Access::frameBase(manager), Access::inRescue(manager), {}, {}};
            for (std::int64_t i = 0; i < Access::hState(manager)->count(); ++i) r.hState.push_back(static_cast<float>(Access::hState(manager)->value(i)));
            if (auto* bias = Access::bias(manager)) r.biasTail = bias->tail();
            calls.push_back(std::move(r));
            if (failAtCall && static_cast<int>(calls.size()) == *failAtCall) throw std::runtime_error("chunk failed");
            std::vector<std::int64_t> ids;
            if (!script.empty()) {
                ids = script.front();
                script.pop_front();
            }
            // The real pipeline reports every emitted token to the bias.
            if (auto* bias = Access::bias(manager)) {
                for (auto id : ids) bias->observe(static_cast<int>(id));
            }
            return ids;
        });
    }

    void feedWindows(const std::vector<std::vector<float>>& windows, std::int64_t firstFrame = 0) {
        for (std::size_t k = 0; k < windows.size(); ++k) Access::update(manager, windows[k], firstFrame + static_cast<std::int64_t>(k));
    }

    orvanta::testing::TempDir dir;
    std::shared_ptr<const nimbrel::NemotronMultilingualTokenizer> tokenizer;
    std::vector<ml::FakeModelBackend::Registration> registrations;
    Manager manager;
    std::deque<std::vector<std::int64_t>> script;
    std::vector<Rerun> calls;
    std::optional<int> failAtCall;
};

TEST(MultilingualRescueLexical, Table) {
    for (const auto& [text, lexical] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {",", false}, {"\u2581", false}, {"?!.", false}, {"<|>", false}, {"\u2581a", true}, {"7", true},
             {"\u00E9", true}, {"\u0301", true}, {"\u4E2D", true}, {"\u0663", true}, {"\xFF\xFE", false}}) {
        EXPECT_EQ(Manager::containsLexicalContent(text), lexical) << text;
    }
}

TEST_F(Rescue, ShortChunksAndPreRoll) {
    // Less than a window: nothing at all.
    Access::update(manager, std::vector<float>(W - 1, 0.5f), 0);
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_TRUE(Access::preRoll(manager).empty());
    // 2000 samples: one window, the remainder ignored.
    Access::update(manager, std::vector<float>(2000, 0.0f), 0);
    EXPECT_EQ(Access::preRoll(manager).size(), W);

    // Four quiet windows then speech: three windows of pre-roll, the latest ones.
    Manager other;
    Access::install(other, smallConfig(), tokenizer, std::nullopt);
    for (int k = 0; k < 4; ++k) Access::update(other, quietWindow(k), k);
    Access::update(other, speechWindow(0), 4);
    EXPECT_TRUE(Access::spanOpen(other));
    EXPECT_EQ(Access::spanStart(other), 4);
    EXPECT_EQ(Access::preRollFrames(other), 3);
    EXPECT_EQ(Access::spanAudio(other), join({quietWindow(1), quietWindow(2), quietWindow(3), speechWindow(0)}));
    EXPECT_FALSE(Access::preRoll(other).empty());  // kept until the span closes

    // One quiet window gives one frame of pre-roll.
    Manager third;
    Access::install(third, smallConfig(), tokenizer, std::nullopt);
    Access::update(third, join({quietWindow(5), speechWindow(1)}), 10);
    EXPECT_EQ(Access::spanStart(third), 11);
    EXPECT_EQ(Access::preRollFrames(third), 1);
    EXPECT_EQ(Access::spanAudio(third), join({quietWindow(5), speechWindow(1)}));

    // A window exactly at the threshold is speech.
    Manager fourth;
    Access::install(fourth, smallConfig(), tokenizer, std::nullopt);
    Access::update(fourth, std::vector<float>(W, Manager::rescueRmsThreshold()), 0);
    EXPECT_TRUE(Access::spanOpen(fourth));
}

TEST_F(Rescue, SpanOpensCountsAndCloses) {
    // One speech window then two quiet ones: closed, too short to count.
    feedWindows({speechWindow(0), quietWindow(0), quietWindow(1)});
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_TRUE(Access::preRoll(manager).empty());
    EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
    EXPECT_TRUE(calls.empty());

    // Speech, quiet, speech, quiet, quiet: one span of two speech windows,
    // the quiet run reset in between, closed by the last window.
    Access::update(manager, join({quietWindow(2), speechWindow(1), quietWindow(3), speechWindow(2)}), 10);
    EXPECT_TRUE(Access::spanOpen(manager));
    EXPECT_EQ(Access::silentRun(manager), 0);
    EXPECT_EQ(Access::speechWindows(manager), 2);
    EXPECT_EQ(Access::spanStart(manager), 11);
    EXPECT_EQ(Access::lastSpeech(manager), 13);
    Access::update(manager, quietWindow(4), 14);
    EXPECT_TRUE(Access::spanOpen(manager));
    EXPECT_EQ(Access::silentRun(manager), 1);
    Access::update(manager, quietWindow(5), 15);
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_TRUE(Access::preRoll(manager).empty());
    EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager.blankRescueCount(), 0);  // the scripted re-decode stays blank
    // Re-decoded: pre-roll, every window of the span, zeros to whole chunks, one silent chunk.
    std::vector<float> expected = join({quietWindow(2), speechWindow(1), quietWindow(3), speechWindow(2), quietWindow(4), quietWindow(5)});
    expected.resize(3 * N + N, 0.0f);
    std::vector<float> seen;
    for (const auto& c : calls) {
        EXPECT_TRUE(c.inRescue);
        seen.insert(seen.end(), c.samples.begin(), c.samples.end());
    }
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].frameBase, 10);  // the pre-roll's first frame
    EXPECT_FALSE(Access::inRescue(manager));
}

TEST_F(Rescue, OverlongSpanIsDroppedAndNeverRedecoded) {
    // 187 windows (239360 samples) still fit; the 188th overflows.
    for (int k = 0; k < 187; ++k) Access::update(manager, speechWindow(k % 50), k);
    EXPECT_FALSE(Access::overflowed(manager));
    EXPECT_EQ(Access::spanAudio(manager).size(), 187 * W);
    Access::update(manager, speechWindow(0), 187);
    EXPECT_TRUE(Access::overflowed(manager));
    EXPECT_TRUE(Access::spanAudio(manager).empty());
    Access::update(manager, speechWindow(0), 188);
    EXPECT_TRUE(Access::spanAudio(manager).empty());
    EXPECT_EQ(Access::speechWindows(manager), 189);
    feedWindows({quietWindow(0), quietWindow(1)}, 189);
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_FALSE(Access::overflowed(manager));
    EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
    EXPECT_TRUE(calls.empty());

    // With three windows of pre-roll the cap is reached three windows sooner.
    feedWindows({quietWindow(0), quietWindow(1), quietWindow(2)}, 200);
    for (int k = 0; k < 184; ++k) Access::update(manager, speechWindow(0), 203 + k);
    EXPECT_FALSE(Access::overflowed(manager));
    Access::update(manager, speechWindow(0), 387);
    EXPECT_TRUE(Access::overflowed(manager));
}

// Existing output near the span (1 frame before to 5 after) stops the re-decode
// when it is word-like; punctuation does not.
TEST_F(Rescue, NearbyWordLikeOutputPreventsTheRedecode) {
    struct Case {
        std::string token;
        std::int64_t frame;
        bool redecoded;
    };
    // Span: speech windows at frames 20 and 21, closed at 23.
    for (const Case& c : std::vector<Case>{{"\u2581hello", 19, false},
                                           {"\u2581hello", 18, true},
                                           {"\u2581hello", 26, false},
                                           {"\u2581hello", 27, true},
                                           {"\u2581", 20, true},
                                           {",", 21, true},
                                           {"\u2581", 21, true},
                                           {"42", 22, false}}) {
        SCOPED_TRACE(c.token + " at " + std::to_string(c.frame));
        calls.clear();
        manager.reset();
        Access::timings(manager) = {timingAt(c.token, 0, c.frame)};
        Access::ids(manager) = {0};
        feedWindows({speechWindow(0), speechWindow(1), quietWindow(0), quietWindow(1)}, 20);
        EXPECT_EQ(manager.detectedBlankSpanCount(), c.redecoded ? 1 : 0);
        EXPECT_EQ(calls.empty(), !c.redecoded);
    }
}

// The recovered tokens go in by time, after language tags already there,
// timed within the span; the stream's state is as it was before.
TEST_F(Rescue, RecoveredTokensMergeByTimeAndStateIsRestored) {
    nimbrel::testsupport::LogCapture capture;
    Access::setVocabulary(manager, {{"hello again", std::nullopt, std::nullopt}});
    auto* bias = Access::bias(manager);
    ASSERT_NE(bias, nullptr);
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });

    // The stream so far: "hello" at frame 2, a comma at frame 5 (as early as
    // the first recovered token), a language tag, "world" at frame 20.
    Access::ids(manager) = {0, 5, 3, 1};
    Access::timings(manager) = {timingAt("\u2581hello", 0, 2), timingAt(",", 5, 5), timingAt("\u2581world", 1, 20)};
    for (int id : {0, 5, 3, 1}) bias->observe(id);
    const std::u32string tailBefore = bias->tail();
    Access::frameBase(manager) = 30;
    Access::processedChunks(manager) = 15;
    Access::vadLow(manager) = 2;
    Access::lastToken(manager) = 1;
    Access::hState(manager)->setValue(std::int64_t{0}, 0.5);
    Access::cacheChannel(manager)->setValue(std::int64_t{1}, 0.75);
    ml::MLMultiArray pending({1, 4, 2}, ml::MLMultiArrayDataType::float32);
    Access::prefetchedEncoded(manager) = pending;
    const auto hBefore = Access::hState(manager)->dataPointer();
    const std::int64_t chunksBefore = manager.chunkCount();

    // Span: pre-roll at frame 5, speech at 6..8, closed at 10 (end frame 9).
    // Re-run chunks start at frames 5, 7, 9, 11 (flush).
    script = {{3, 2}, {}, {0}, {2}};
    feedWindows({quietWindow(0), speechWindow(0), speechWindow(1), speechWindow(2), quietWindow(1), quietWindow(2)}, 5);

    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].frameBase, 5);
    EXPECT_EQ(calls[0].hState, std::vector<float>(2, 0.0f));  // a fresh decoder state
    EXPECT_TRUE(calls[0].biasTail.empty());                   // and a fresh match
    EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager.blankRescueCount(), 1);
    // Language tag dropped; inserted after the comma (not later than the
    // first recovered token) and before "world", after the tag that precedes it.
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{0, 5, 3, 2, 0, 2, 1}));
    const auto& t = Access::timings(manager);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[1].token, ",");
    EXPECT_EQ(t[2].tokenId, 2);
    EXPECT_DOUBLE_EQ(t[2].startTime, 5 * 0.08);
    EXPECT_DOUBLE_EQ(t[3].startTime, 9 * 0.08);
    // The flush chunk's token came after the end frame: clamped to it, one frame long.
    EXPECT_EQ(t[4].tokenId, 2);
    EXPECT_DOUBLE_EQ(t[4].startTime, 9 * 0.08);
    EXPECT_DOUBLE_EQ(t[4].endTime, 10 * 0.08);
    EXPECT_EQ(t[5].token, "\u2581world");
    EXPECT_TRUE(capture.log->has("Blank-span rescue recovered 3 token(s) from a 0.48s span at frame 5"));
    EXPECT_EQ(partials, (std::vector<std::string>{manager.getPartialTranscript()}));

    EXPECT_FALSE(Access::inRescue(manager));
    EXPECT_EQ(Access::frameBase(manager), 30);
    EXPECT_EQ(Access::processedChunks(manager), 15);
    EXPECT_EQ(manager.chunkCount(), chunksBefore);
    EXPECT_EQ(Access::vadLow(manager), 2);
    EXPECT_EQ(Access::lastToken(manager), 1);
    EXPECT_EQ(Access::hState(manager)->dataPointer(), hBefore);
    EXPECT_EQ(Access::hState(manager)->value(std::int64_t{0}), 0.5);
    EXPECT_EQ(Access::cacheChannel(manager)->value(std::int64_t{1}), 0.75);
    ASSERT_TRUE(Access::prefetchedEncoded(manager));
    EXPECT_EQ(Access::prefetchedEncoded(manager)->dataPointer(), pending.dataPointer());
    EXPECT_EQ(bias->tail(), tailBefore);  // the re-decoded words do not leak into the match
}

TEST_F(Rescue, RedecodeWithoutWordsLeavesTheTranscript) {
    nimbrel::testsupport::LogCapture capture;
    Access::ids(manager) = {1};
    Access::timings(manager) = {timingAt("\u2581world", 1, 0)};
    script = {{5}, {6, 4}};
    feedWindows({speechWindow(0), speechWindow(1), quietWindow(0), quietWindow(1)}, 40);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager.blankRescueCount(), 0);
    EXPECT_EQ(Access::ids(manager), std::vector<std::int64_t>{1});
    EXPECT_EQ(Access::timings(manager).size(), 1u);
    EXPECT_TRUE(capture.log->has("Blank-span rescue found no lexical content in a 0.32s span at frame 40"));
}

TEST_F(Rescue, FailedRedecodeIsTruncatedBackAndRestored) {
    Access::ids(manager) = {1};
    Access::timings(manager) = {timingAt("\u2581world", 1, 0)};
    Access::frameBase(manager) = 12;
    Access::hState(manager)->setValue(std::int64_t{0}, 0.5);
    script = {{0, 2}};
    failAtCall = 2;
    feedWindows({speechWindow(0), speechWindow(1), quietWindow(0)}, 40);
    EXPECT_THROW(Access::update(manager, quietWindow(1), 43), std::runtime_error);
    EXPECT_EQ(Access::ids(manager), std::vector<std::int64_t>{1});
    ASSERT_EQ(Access::timings(manager).size(), 1u);
    EXPECT_EQ(Access::timings(manager)[0].token, "\u2581world");
    EXPECT_FALSE(Access::inRescue(manager));
    EXPECT_FALSE(Access::spanOpen(manager));
    EXPECT_EQ(Access::frameBase(manager), 12);
    EXPECT_EQ(Access::hState(manager)->value(std::int64_t{0}), 0.5);
    EXPECT_EQ(manager.blankRescueCount(), 0);
}

TEST_F(Rescue, NoEncoderOrTokenizerDropsTheSpanQuietly) {
    Manager bare;
    Access::install(bare, smallConfig(), tokenizer, std::nullopt);
    bare.setChunkProcessorForTesting([&](std::span<const float>, std::optional<std::span<const float>>) -> std::vector<std::int64_t> {
        ADD_FAILURE() << "re-decoded without an encoder";
        return {};
    });
    for (int k = 0; k < 2; ++k) Access::update(bare, speechWindow(k), k);
    for (int k = 0; k < 2; ++k) Access::update(bare, quietWindow(k), 2 + k);
    EXPECT_EQ(bare.detectedBlankSpanCount(), 1);
    EXPECT_EQ(bare.blankRescueCount(), 0);
    EXPECT_FALSE(Access::inRescue(bare));
}

// Through process() and finish(), as the stream drives it.
TEST_F(Rescue, StreamClosesSpansInProcessAndFinish) {
    if (!Manager::blankRescueEnabled()) GTEST_SKIP() << "rescue switched off";
    // Chunk 0 quiet, chunk 1 speech, chunk 2 quiet: the span closes in the third chunk.
    script = {{}, {}, {}, {2}};
    manager.process(join({quietWindow(0), quietWindow(1), speechWindow(0), speechWindow(1), quietWindow(2), quietWindow(3)}));
    ASSERT_EQ(calls.size(), 3u + 4u);
    EXPECT_EQ(calls[3].frameBase, 0);
    EXPECT_EQ(manager.getPartialTranscript(), "again");
    EXPECT_EQ(manager.blankRescueCount(), 1);

    // Speech up to the end: finish() closes the open span.
    script = {{}, {0}};
    manager.process(join({speechWindow(3), speechWindow(4)}));
    EXPECT_EQ(manager.finish(), "again hello");
    EXPECT_EQ(manager.blankRescueCount(), 2);
    EXPECT_EQ(manager.detectedBlankSpanCount(), 2);
}

// The recovered tokens are merged before the callback runs: a callback that
// throws neither stops the stream nor has the span decoded again.
TEST_F(Rescue, AThrowingPartialCallbackAfterAMergeIsLoggedAndTheStreamGoesOn) {
    if (!Manager::blankRescueEnabled()) GTEST_SKIP() << "rescue switched off";
    nimbrel::testsupport::LogCapture capture;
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
        calls.clear();
        manager.reset();
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& text) {
            partials.push_back(text);
            c.fail();
        });
        // The span closes in the third chunk; its re-decode recovers "again".
        script = {{}, {}, {}, {2}};
        EXPECT_NO_THROW(manager.process(join({quietWindow(0), quietWindow(1), speechWindow(0), speechWindow(1), quietWindow(2), quietWindow(3)})));
        EXPECT_EQ(calls.size(), 3u + 4u);
        EXPECT_EQ(manager.blankRescueCount(), 1);
        EXPECT_EQ(partials, std::vector<std::string>{"again"});
        EXPECT_TRUE(capture.log->has(c.log));

        // The next chunk is decoded once, the span not again, and the stream's
        // own callback failure is handled the same way.
        // A second scripted token would show the chunk offered again.
        script = {{0}, {0}};
        EXPECT_NO_THROW(manager.process(join({quietWindow(4), quietWindow(5)})));
        EXPECT_EQ(calls.size(), 3u + 4u + 1u);
        EXPECT_EQ(partials, (std::vector<std::string>{"again", "again hello"}));
        EXPECT_EQ(capture.log->count("Partial callback failed: "), 2u);
        EXPECT_EQ(manager.blankRescueCount(), 1);
        EXPECT_EQ(manager.finish(), "again hello");
        EXPECT_EQ(calls.size(), 3u + 4u + 1u);
    }
}

// The switches are read once per process: each case runs in a new process.
class RescueSwitchedOff : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int redecodesWithEnvironment() {
    Manager manager;
    std::vector<std::int64_t> log;
    orvanta::testing::TempDir dir;
    {
        std::ofstream vocab(dir / "vocab.json");
        vocab << R"({"0":"▁hello"})";
    }
    auto tokenizer = std::make_shared<nimbrel::NemotronMultilingualTokenizer>(dir / "vocab.json", std::set<std::int64_t>{});
    ml::FakeModel plain;
    plain.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
    const auto registration = ml::FakeModelBackend::registerModel("mlrescue_off_encoder.mlmodelc", plain);
    Access::install(manager, smallConfig(), tokenizer, ml::MLModel::load("mlrescue_off_encoder.mlmodelc"));
    int calls = 0;
    manager.setChunkProcessorForTesting([&](std::span<const float>, std::optional<std::span<const float>>) {
        ++calls;
        return std::vector<std::int64_t>{};
    });
    std::vector<float> audio(2 * N, 0.0f);
    std::fill(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(N), 0.5f);
    manager.process(audio);
    manager.finish();
    return calls > 2 ? 1 : 0;  // two stream chunks; more means a re-decode ran
}

TEST_F(RescueSwitchedOff, EnvironmentTurnsTheRescueOff) {
    struct Case {
        const char* name;
        const char* value;
        int redecodes;
    };
    for (const Case& c : std::vector<Case>{{"NIMBREL_DISABLE_BLANK_RESCUE", "yes", 0},
                                           {"NIMBREL_DISABLE_BLANK_RESCUE", "", 0},
                                           {"NIMBREL_DISABLE_BLANK_RESCUE", "NO", 1},
                                           {"NIMBREL_RESCUE_RMS_THRESHOLD", "0", 0},
                                           {"NIMBREL_RESCUE_RMS_THRESHOLD", "-0.5", 0}}) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        orvanta::testing::ScopedEnv other(std::string(c.name) == "NIMBREL_DISABLE_BLANK_RESCUE" ? "NIMBREL_RESCUE_RMS_THRESHOLD"
                                                                                               : "NIMBREL_DISABLE_BLANK_RESCUE",
                                          std::nullopt);
        orvanta::testing::ScopedEnv env(c.name, std::string(c.value));
        EXPECT_EXIT(std::exit(redecodesWithEnvironment()), ::testing::ExitedWithCode(c.redecodes), "");
    }
}

}  // namespace StreamingNemotronMultilingualRescueTests
