#include "nimbrel/TTS/Orbenne/OrbenneManager.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Nimbrel.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneContinuation.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/OrbenneFixtures.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <thread>

namespace orbenneManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using testsupport::HubHome;
using Ids = std::vector<std::int64_t>;

template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

Ids spoken(std::size_t n, std::int64_t first = 9) {
    Ids ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = first + static_cast<std::int64_t>(i % 26);
    return ids;
}

// One call of a scripted pass, as the manager made it.
struct Call {
    Ids promptIds, textIds;
    std::size_t promptSamples = 0;
    float promptPeak = 0;
    std::size_t promptLoud = 0;  // samples above 0.1
    float speed = 0;
    std::uint64_t seed = 0;
};

// `pauses` silent gaps of 100 ms between 100 ms bursts at 48 kHz; the level
// marks which pass the samples came from.
std::vector<float> bursts(int pauses, float level) {
    std::vector<float> out;
    for (int i = 0; i <= pauses; ++i) {
        out.insert(out.end(), 4800, level);
        if (i < pauses) out.insert(out.end(), 4800, 0.0f);
    }
    return out;
}

class OrbenneManagerTest : public ::testing::Test, protected HubHome {
protected:
    void SetUp() override {
        ModelRegistry::resetForTesting();
        fs::copy(testsupport::orbenneRepository(), root.path() / "orbenne", fs::copy_options::recursive);
    }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // A manager over the cached generated repository whose passes are
    // scripted: `pausesForSeed` gives a pass's inner pauses (none by default).
    std::unique_ptr<OrbenneManager> scripted(std::map<std::uint64_t, int> pausesForSeed = {},
                                             std::function<void()> duringPass = {}, bool withG2p = false) {
        OrbenneManager::Hooks hooks;
        hooks.pass = [this, pausesForSeed, duringPass](std::span<const std::int64_t> promptIds, std::span<const std::int64_t> ids,
                                              std::span<const float> audio, float speed, std::uint64_t seed) {
                float peak = 0;
                for (float v : audio) peak = std::max(peak, std::abs(v));
                const auto loud = static_cast<std::size_t>(
                    std::count_if(audio.begin(), audio.end(), [](float v) { return std::abs(v) > 0.1f; }));
                calls.push_back(Call{Ids(promptIds.begin(), promptIds.end()), Ids(ids.begin(), ids.end()),
                                     audio.size(), peak, loud, speed, seed});
                if (duringPass) duringPass();
                const auto it = pausesForSeed.find(seed);
                OrbenneSynthesisResult result;
                result.samples = bursts(it == pausesForSeed.end() ? 0 : it->second,
                                        0.2f + 0.01f * static_cast<float>(calls.size()));
                result.samples.insert(result.samples.begin(), leadSilence, 0.0f);
                result.samples.insert(result.samples.end(), tailSilence, 0.0f);
                result.promptFrames = static_cast<int>((audio.size() + 128) / 256);
                result.generatedFrames = static_cast<int>(result.samples.size() / 512 + 1);
                result.featuresLength = result.promptFrames + result.generatedFrames;
                return result;
            };
        if (withG2p) hooks.makeG2p = cmuG2p();
        auto manager = std::make_unique<OrbenneManager>(root.path(), "gpu", std::nullopt, std::move(hooks));
        manager->initialize();
        return manager;
    }

    // The G2P over the lexicon converted from the CMU dictionary; counts how often it is made.
    std::function<std::shared_ptr<const OrbenneG2p>()> cmuG2p() {
        return [this] {
            ++g2pMade;
            return std::make_shared<const OrbenneG2p>(testsupport::cmuOrbenneG2p());
        };
    }

    // Phoneme strings of n spoken letters.
    static std::string letters(std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + i % 26);
        return out;
    }

    TempDir root;
    TempDir clips;
    fs::path clip = testsupport::writeReferenceWav(clips.path(), 1.0, 0.3f);  // 94 frames
    std::vector<Call> calls;
    // Silence around each scripted pass's bursts.
    std::size_t leadSilence = 0, tailSilence = 0;
    int g2pMade = 0;
    testsupport::LogCapture log;
};

// Not ready until initialised; initialisation fetches what is missing into
// the given root once, also for concurrent callers; cleanup drops the
// models until the next initialisation.
TEST_F(OrbenneManagerTest, LifecycleFromDownloadToCleanup) {
    TempDir fresh;
    testsupport::serveOrbenne(hub);
    OrbenneManager manager(fresh.path(), "gpu");
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorText([&] { (void)manager.synthesizePhonemes("abc", clip, "abc"); }),
              "Orbenne is not initialized. Call initialize() first.");

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { manager.initialize(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.log->count("Orbenne ready (variant: gpu)"), 1u);
    EXPECT_EQ(log.log->count("Downloading Orbenne CoreML assets (gpu/)"), 1u);
    EXPECT_TRUE(fs::exists(fresh.path() / "orbenne" / "config.json"));
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorText([&] { (void)manager.synthesizeTokenIds({9}, clip, {10}); }),
              "Orbenne is not initialized. Call initialize() first.");
    hub.clearRequests();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen&) { return true; }), 0u);
    EXPECT_EQ(log.log->count("Orbenne ready (variant: gpu)"), 2u);

    EXPECT_THROW(OrbenneManager(fresh.path(), "../gpu"), std::invalid_argument);
    EXPECT_TRUE(OrbenneManager::downloadAndCreate(fresh.path(), "ane")->isAvailable());
}

// Phonemes to WAV through the generated models: one pass, every sample the
// tone of the token its frame reads; the WAV reads back as those tones.
TEST_F(OrbenneManagerTest, PhonemesBecomeTonesInAWav) {
    OrbenneManager manager(root.path(), "gpu");
    manager.initialize();
    const auto result = manager.synthesizePhonemes("klm, nop", clip, "abcdefghij", 1.0f, 5, 0);
    // k l m , space n o p: ids 19 20 21 2 1 22 23 24 after the prompt's 9..18.
    const Ids prompt = spoken(10), text{19, 20, 21, 2, 1, 22, 23, 24};
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 94);
    EXPECT_EQ(result.generatedFrames, 76);  // ceil(94 / 10 x 8)
    const auto expected = testsupport::orbenneExpectedSamples(prompt, text, 94, 170, 0.5f);
    ASSERT_EQ(result.samples.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
    EXPECT_LT(worst, 1e-3f);

    const fs::path wav = clips.path() / "speech.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(result.samples, result.sampleRate, false));
    const auto read = nimbrel::testing::readWav(wav);
    EXPECT_EQ(read.sampleRate, 48000);
    std::vector<double> tones;
    for (const auto& run : nimbrel::testing::toneRuns(read.samples, 48000, 1024, 10.0))
        if (run.frequency > 0 && run.length >= 2048) tones.push_back(run.frequency);
    // The tokens that own whole runs in the generated part, in order.
    ASSERT_GE(tones.size(), 4u);
    EXPECT_NEAR(tones.front(), 200 + 20 * 19, 5.0);  // "k"
    EXPECT_NEAR(tones.back(), 200 + 20 * 24, 5.0);   // "p"
    EXPECT_TRUE(std::is_sorted(tones.begin(), tones.end()));
}

// English text to WAV: normalised, phonemised by the G2P over the real
// lexicon, tokenised, spoken in one pass; every sample is the tone of the
// token its frame reads, also after the round trip through a WAV file.
TEST_F(OrbenneManagerTest, TextBecomesTonesInAWav) {
    OrbenneManager::Hooks hooks;
    hooks.makeG2p = cmuG2p();
    OrbenneManager manager(root.path(), "gpu", std::nullopt, std::move(hooks));
    manager.initialize();
    const std::string text = "The weather is nice today.";
    // A transcript short enough for two or more frames a token, so the
    // generated frames read the text's tokens rather than the pad.
    const std::string transcript = "Dr. Smith read 2 books.";
    const auto result = manager.synthesize(text, clip, transcript, 1.0f, 11, 0);

    const OrbenneTokenizer tokenizer(testsupport::orbenneRepository() / "tokens.txt");
    const auto& g2p = testsupport::cmuOrbenneG2p();
    const auto ids = [&](std::string_view raw) {
        return tokenizer.tokenIds(g2p.phonemizeNormalized(OrbenneEnglishNormalizer::normalize(raw)));
    };
    const Ids textIds = ids(text), promptIds = ids(transcript);
    EXPECT_GE(textIds.size(), 15u);
    EXPECT_GE(promptIds.size(), 15u);
    EXPECT_LE(promptIds.size(), 47u);
    // "two" and "doctor" were spelled out before the G2P.
    const std::string promptPhonemes = g2p.phonemizeNormalized(OrbenneEnglishNormalizer::normalize(transcript));
    EXPECT_NE(promptPhonemes.find("tˈuː"), std::string::npos) << promptPhonemes;
    EXPECT_NE(promptPhonemes.find("dˈɑːktɚ"), std::string::npos) << promptPhonemes;

    EXPECT_EQ(log.log->count("Orbenne continuation synthesis: "), 0u);
    EXPECT_EQ(result.promptFrames, 94);
    const auto expected = testsupport::orbenneExpectedSamples(promptIds, textIds, 94, result.featuresLength, 0.5f);
    ASSERT_EQ(result.samples.size(), expected.size());
    // Most of the output is the text's tones, not silence.
    const auto sounding = std::count_if(expected.begin(), expected.end(), [](float v) { return std::abs(v) > 0.05f; });
    EXPECT_GT(sounding, static_cast<std::ptrdiff_t>(expected.size() / 2));
    const fs::path wav = clips.path() / "text.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(result.samples, 48000, false));
    const auto read = nimbrel::testing::readWav(wav);
    ASSERT_EQ(read.samples.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(read.samples[i] - expected[i]));
    EXPECT_LT(worst, 2e-3f);
}

// The G2P is made once and survives cleanup; without the package's bundled
// resources, text synthesis reports that they are missing.
TEST_F(OrbenneManagerTest, TheG2pIsMadeOnceAndItsAbsenceIsReported) {
    auto manager = scripted({}, {}, true);
    (void)manager->synthesize("Hello there.", clip, "Good morning to you all.");
    manager->cleanup();
    manager->initialize();
    (void)manager->synthesize("Hello again.", clip, "Good morning to you all.");
    EXPECT_EQ(g2pMade, 1);
    EXPECT_EQ(manager->englishG2p().get(), manager->englishG2p().get());

    if (!fs::exists(moduleBundle() / OrbenneG2p::lexiconResource)) {
        OrbenneManager bare(root.path(), "gpu");
        bare.initialize();
        EXPECT_EQ(errorText([&] { (void)bare.synthesize("Hello.", clip, "Hi there."); }),
                  "Orbenne tokenizer failure: bundled G2P resources missing");
    }
}

// Through the synthesiser face: the reference and its transcript, speed and
// seed are the request's. Each scripted pass is louder than the last, so only
// the length and the pass's inputs can match the family call's.
TEST_F(OrbenneManagerTest, SpeaksThroughTheSynthesizerFace) {
    auto manager = scripted({}, {}, true);
    const auto family = manager->synthesize("Hello there.", clip, "Good morning to you all.", 1.1f, 7);
    const Call familyCall = calls.back();
    testsupport::expectFaceSpeaksAsFamily(*manager, TtsBackend::orbenne,
                                          {.text = "Hello there.", .referenceAudio = clip,
                                           .referenceText = "Good morning to you all.", .speed = 1.1f, .seed = 7},
                                          {family.samples, family.sampleRate, false});
    EXPECT_EQ(calls.back().textIds, familyCall.textIds);
    EXPECT_EQ(calls.back().promptIds, familyCall.promptIds);
    EXPECT_EQ(calls.back().speed, familyCall.speed);
    EXPECT_EQ(calls.back().seed, familyCall.seed);
    EXPECT_EQ(familyCall.speed, 1.1f);
}

// Marks the G2P drops (an ellipsis here) still allow a pause where they stand.
TEST_F(OrbenneManagerTest, DroppedMarksAllowPauses) {
    auto manager = scripted({{42, 1}}, {}, true);
    const auto plain = manager->synthesize("Wait for it now please", clip, "Good morning to you all.", 1.0f, 42, 1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(plain.redraws, 1);
    calls.clear();
    const auto marked = manager->synthesize("Wait for it... now please", clip, "Good morning to you all.", 1.0f, 42, 1);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(marked.redraws, 0);
    EXPECT_EQ(marked.residualPauses, 0);
}

// A text too long for one pass is spoken as spans, each continuing the
// previous span's audio; the tones still come in the text's order.
TEST_F(OrbenneManagerTest, LongTextsAreSpokenAsContinuedSpans) {
    OrbenneManager manager(root.path(), "gpu");
    manager.initialize();
    // 25 words of one repeated letter each: "aaaaa bbbbb ... yyyyy" (149 tokens).
    std::string text;
    for (int w = 0; w < 25; ++w) {
        if (w) text += ' ';
        text += std::string(5, static_cast<char>('a' + w));
    }
    const auto result = manager.synthesizePhonemes(text, clip, "abcdefghij", 1.0f, 5, 0);
    EXPECT_TRUE(log.log->has("Orbenne continuation synthesis: 149 target tokens in 4 balanced spans (\u2264 49 tokens "
                             "each)"));
    EXPECT_EQ(result.promptFrames, 94);
    EXPECT_EQ(result.featuresLength, result.promptFrames + result.generatedFrames);
    EXPECT_GT(result.generatedFrames, 4 * 100);

    // Tones in time order name the words in text order (id 9 + word).
    std::vector<int> words;
    for (const auto& run : nimbrel::testing::toneRuns(result.samples, 48000, 2048, 10.0)) {
        if (run.frequency <= 0 || run.length < 4096) continue;
        const int word = static_cast<int>(std::lround((run.frequency - 200.0) / 20.0)) - 9;
        if (words.empty() || words.back() != word) words.push_back(word);
    }
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end())) << ::testing::PrintToString(words);
    EXPECT_GE(words.size(), 20u) << ::testing::PrintToString(words);
    EXPECT_EQ(words.back(), 24);
}

// Planning: up to 102 tokens next to a plausible reference take one pass;
// more, or a transcript that leaves no room for the pad slot, take spans;
// spans below 8 tokens or more than 12 frames per token are refused.
TEST_F(OrbenneManagerTest, PlanningBetweenOnePassAndSpans) {
    auto manager = scripted();
    // One frame per reference token: 102 tokens fit one pass, 103 do not.
    (void)manager->synthesizeTokenIds(spoken(102), clip, spoken(94));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(log.log->count("Orbenne continuation synthesis: "), 0u);

    calls.clear();
    (void)manager->synthesizeTokenIds(spoken(103), clip, spoken(94));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(log.log->has("Orbenne continuation synthesis: 103 target tokens in 2 balanced spans (\u2264 102 "
                             "tokens each)"));

    // 9.4 frames per token: 102 tokens would need 959 generated frames.
    calls.clear();
    (void)manager->synthesizeTokenIds(spoken(102), clip, spoken(10));
    EXPECT_EQ(calls.size(), 3u);  // spans of at most floor(468 / 9.4) = 49

    // 102 + 154 + 1 > 256: spans of at most 255 - 154 = 101.
    const fs::path longClip = testsupport::writeReferenceWav(clips.path(), 5.0, 0.3f);  // 469 frames
    calls.clear();
    (void)manager->synthesizeTokenIds(spoken(102), longClip, spoken(153));
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();
    (void)manager->synthesizeTokenIds(spoken(102), longClip, spoken(154));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(errorText([&] { (void)manager->synthesizeTokenIds(spoken(102), longClip, spoken(248)); }),
              "Orbenne input exceeds the fixed CoreML shape bucket: prompt yields 1.9 mel frames per token (plausible "
              "\u2264 12) at speed 1.0, leaving spans of 7 tokens (minimum 8); trim prompt silence or check that the "
              "transcript matches the clip");

    // 94 frames over 5 tokens (18.8 per token): refused for spans, fine for one pass.
    calls.clear();
    EXPECT_EQ(errorText([&] { (void)manager->synthesizeTokenIds(spoken(60), clip, spoken(5), 2.0f); }),
              "Orbenne input exceeds the fixed CoreML shape bucket: prompt yields 18.8 mel frames per token (plausible "
              "\u2264 12) at speed 2.0, leaving spans of 49 tokens (minimum 8); trim prompt silence or check that the "
              "transcript matches the clip");
    EXPECT_TRUE(calls.empty());
    (void)manager->synthesizeTokenIds(spoken(20), clip, spoken(5));
    EXPECT_EQ(calls.size(), 1u);
}

// Spans: the caller's speed for the first only, seeds seed + 64 k, each
// later span continuing the previous one's whole output (24 kHz, cut to its
// generated frames) with its ids as the transcript; outputs joined with a
// 1440-sample crossfade.
TEST_F(OrbenneManagerTest, SpansChainSeedsSpeedReferenceAndJoin) {
    auto manager = scripted();
    const Ids text = spoken(103);
    const auto result = manager->synthesizeTokenIds(text, clip, spoken(10), 2.0f, 1000, 3);
    ASSERT_EQ(calls.size(), 2u);  // 2 x 468 / 9.4: spans of at most 99
    EXPECT_EQ(calls[0].speed, 2.0f);
    EXPECT_EQ(calls[1].speed, 1.0f);
    EXPECT_EQ(calls[0].seed, 1000u);
    EXPECT_EQ(calls[1].seed, 1064u);
    EXPECT_EQ(calls[0].promptIds, spoken(10));
    EXPECT_EQ(calls[1].promptIds, calls[0].textIds);
    EXPECT_EQ(calls[0].textIds.size() + calls[1].textIds.size(), 103u);
    EXPECT_EQ(calls[0].promptSamples, 24000u);
    // The first output is 4800 samples at 48 kHz, reported as 10 frames: 2400 at 24 kHz, padded to 10 x 256.
    EXPECT_EQ(calls[1].promptSamples, 10u * 256);
    EXPECT_NEAR(calls[1].promptPeak, 0.21f, 0.03f);
    EXPECT_NEAR(static_cast<double>(calls[1].promptLoud), 2400.0, 40.0);

    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 94);
    EXPECT_EQ(result.generatedFrames, 20);
    EXPECT_EQ(result.featuresLength, 114);
    EXPECT_EQ(result.samples.size(), 2u * 4800 - 1440);
    EXPECT_EQ(result.redraws, 0);
}

// Silence around the speech of a span is cut where spans meet: after the
// speech of a span that does not end on a pause, before the speech of a later
// span, each cut keeping one crossfade's worth. A span ending on a pause mark
// keeps its tail.
TEST_F(OrbenneManagerTest, SilenceWhereSpansMeetIsTrimmed) {
    leadSilence = tailSilence = 9600;  // 200 ms either side of each 100 ms burst
    auto manager = scripted();
    Ids endsOnComma = spoken(103);
    endsOnComma[51] = 2;  // the first span ends after this comma
    struct Case {
        Ids text;
        std::size_t length, gap;
    };
    // Bursts span windows 20..30 of 480 samples: a trimmed first span keeps
    // 15840 samples, the last span 15840 from 1440 before its speech; the two
    // meet in a 1440-sample crossfade.
    for (const Case& c : {Case{spoken(103), 15840 + 15840 - 1440, 1440}, Case{endsOnComma, 24000 + 15840 - 1440, 9600}}) {
        calls.clear();
        const auto result = manager->synthesizeTokenIds(c.text, clip, spoken(10), 2.0f, 1000, 0);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(result.samples.size(), c.length);
        std::vector<std::size_t> loud;
        for (std::size_t i = 0; i < result.samples.size(); ++i)
            if (std::abs(result.samples[i]) > 0.1f) loud.push_back(i);
        ASSERT_EQ(loud.size(), 2u * 4800);
        EXPECT_EQ(loud.front(), 9600u);
        // The silence between the two bursts.
        EXPECT_EQ(loud[4800] - loud[4799] - 1, c.gap);
        EXPECT_EQ(loud.back(), result.samples.size() - 9600 - 1);
        EXPECT_EQ(result.residualPauses, 0);
    }
    EXPECT_EQ(calls[0].textIds.back(), 2);  // the comma case did end its first span on the comma
}

// Redraws: a noisy span is drawn again with seed + 64 k + a until it is
// clean or maxRedraws passes were spent; the cleanest pass is kept (the
// earlier on a tie) and every attempt counts.
TEST_F(OrbenneManagerTest, RedrawsKeepTheCleanestPass) {
    struct Case {
        std::map<std::uint64_t, int> pauses;
        int maxRedraws;
        std::vector<std::uint64_t> seeds;
        int redraws, residual;
        std::size_t keptCall;  // 1-based: which pass's samples came back
    };
    const std::vector<Case> cases{
        {{{7, 2}, {8, 3}, {9, 1}, {10, 1}}, 3, {7, 8, 9, 10}, 3, 1, 3},
        {{{7, 2}, {8, 0}}, 3, {7, 8}, 1, 0, 2},
        {{{7, 2}}, 0, {7}, 0, 2, 1},
        {{{7, 1}, {8, 1}}, 1, {7, 8}, 1, 1, 1},
    };
    for (const Case& c : cases) {
        calls.clear();
        auto manager = scripted(c.pauses);
        const auto result = manager->synthesizeTokenIds(spoken(20), clip, spoken(10), 1.0f, 7, c.maxRedraws);
        std::vector<std::uint64_t> seeds;
        for (const auto& call : calls) seeds.push_back(call.seed);
        EXPECT_EQ(seeds, c.seeds);
        EXPECT_EQ(result.redraws, c.redraws);
        EXPECT_EQ(result.residualPauses, c.residual);
        EXPECT_NEAR(result.samples.front(), 0.2f + 0.01f * static_cast<float>(c.keptCall), 1e-6f);
    }
    EXPECT_TRUE(log.log->has("Orbenne span 1/1: 2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"));
    EXPECT_TRUE(log.log->has("Orbenne span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"));
}

// Pauses the text allows are not spurious: commas inside a span, and the
// caller's extra allowance.
TEST_F(OrbenneManagerTest, AllowedPausesAreNotRedrawn) {
    auto manager = scripted({{7, 2}});
    // "a, b, c" has two commas inside the span.
    const auto withCommas = manager->synthesizeTokenIds({9, 2, 1, 10, 2, 1, 11}, clip, spoken(10), 1.0f, 7);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(withCommas.residualPauses, 0);
    calls.clear();
    const auto allowance = manager->synthesizeTokenIds(spoken(20), clip, spoken(10), 1.0f, 7, 3, 2);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(allowance.residualPauses, 0);
}

// A stop asked for during a pass ends the synthesis before the next one.
TEST_F(OrbenneManagerTest, CancellationIsHonouredBetweenPasses) {
    std::stop_source source;
    auto manager = scripted({{7, 2}}, [&] { source.request_stop(); });
    EXPECT_THROW((void)manager->synthesizeTokenIds(spoken(20), clip, spoken(10), 1.0f, 7, 3, 0, source.get_token()),
                 orvanta::platform::CancellationError);
    EXPECT_EQ(calls.size(), 1u);
}

// Caller input that cannot be used is refused with the reason.
TEST_F(OrbenneManagerTest, BadCallerInputIsRefused) {
    auto manager = scripted();
    EXPECT_EQ(errorText([&] { (void)manager->synthesizeTokenIds({9, 4096}, clip, {10}); }),
              "Orbenne tokenizer failure: token id 4096 is not in the vocabulary");
    EXPECT_EQ(errorText([&] { (void)manager->synthesizeTokenIds({9}, clip, {-1}); }),
              "Orbenne tokenizer failure: token id -1 is not in the vocabulary");
    const fs::path missing = clips.path() / "missing.wav";
    EXPECT_TRUE(errorText([&] { (void)manager->synthesizeTokenIds({9}, missing, {10}); })
                    .starts_with("Orbenne prompt audio invalid: cannot load " + missing.string() + ": "));
    EXPECT_TRUE(calls.empty());

    // A clip longer than 5 s is used whole, with a warning.
    const fs::path longClip = testsupport::writeReferenceWav(clips.path(), 6.0, 0.3f);
    (void)manager->synthesizeTokenIds(spoken(10), longClip, spoken(10));
    EXPECT_EQ(calls.back().promptSamples, 144000u);
    EXPECT_TRUE(log.log->has("Orbenne prompt is 6.0 s; only the first 5.0 s condition the model while the whole "
                             "transcript sets the duration ratio \u2014 trim the clip and transcript to match"));
}

}  // namespace orbenneManagerTests
