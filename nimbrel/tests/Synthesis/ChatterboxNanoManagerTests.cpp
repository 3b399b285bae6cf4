#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ChatterboxNanoFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"

namespace ChatterboxNanoManagerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport::chatterbox_nano;
namespace ml = orvanta::platform::ml;
namespace K = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;

// The generated repository: three condition rows and four prompt tokens; for
// "hi" (ids of "Hi.", T = 7) five speech tokens, then the stop token.
constexpr int stopPosition = 11;
const std::string prefillName = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";

std::filesystem::path root() { return repoRoot({"stop=" + std::to_string(stopPosition)}); }

class ChatterboxNanoManagerTest : public ::testing::Test {
protected:
    nimbrel::testsupport::LogCapture log_;
};

TEST_F(ChatterboxNanoManagerTest, SynthesizeLoadsOnFirstUseThenSpeaks) {
    ChatterboxNanoManager manager(Capacity::standard, root());
    const auto audio = manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 42);
    EXPECT_EQ(audio.sampleRate, 24000);

    VoiceSpec spec;
    spec.stop = stopPosition;
    auto tokens = expectedChain(spec, byteIds("Hi.")).speech;
    ASSERT_EQ(tokens.size(), 5u);
    tokens.insert(tokens.end(), 3, 4299);
    ASSERT_EQ(audio.samples.size(), 960 * tokens.size());
    for (std::size_t frame = 1; frame < 2 * tokens.size(); ++frame) {
        const std::span<const float> window(audio.samples.data() + frame * 480, 480);
        EXPECT_NEAR(nimbrel::testing::dominantFrequency(window, 24000), frameFrequency(tokens[frame / 2], frame), 20.0)
            << frame;
    }
    EXPECT_TRUE(log_.log->has("Chatterbox Nano models ready (standard capacity)"));
    EXPECT_TRUE(log_.log->find("Synthesized ").starts_with("Synthesized 0.32s (8 tokens): prefill ")) << log_.log->find("Synthesized ");

    // Loaded once: later calls neither reload nor log readiness again, and
    // overlapping calls each keep their own state and generator.
    std::vector<float> first, second;
    std::thread other([&] { first = manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 42).samples; });
    second = manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 42).samples;
    other.join();
    EXPECT_EQ(first, audio.samples);
    EXPECT_EQ(second, audio.samples);
    EXPECT_EQ(log_.log->count("Chatterbox Nano models ready"), 1u);
    EXPECT_EQ(log_.log->count("Synthesized "), 3u);
}

// Overlapping first calls wait for the one load in flight; later calls return
// at once. A stand-in prefill counts the loads.
// Through the synthesiser face: the default sampling values, the request's seed.
TEST_F(ChatterboxNanoManagerTest, SpeaksThroughTheSynthesizerFace) {
    ChatterboxNanoManager manager(Capacity::standard, root());
    const auto family = manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 42);
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::chatterboxNano, {.text = "hi", .seed = 42},
                                          {family.samples, family.sampleRate});
}

TEST_F(ChatterboxNanoManagerTest, ConcurrentFirstInitialisationsShareOneLoad) {
    const auto registration = ml::FakeModelBackend::registerModel(prefillName, ml::FakeModel{});
    ChatterboxNanoManager manager(Capacity::standard, root());
    const int before = ml::FakeModelBackend::loadCount(prefillName);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                manager.initialize();
            } catch (...) {
                ++failures;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ml::FakeModelBackend::loadCount(prefillName), before + 1);
    manager.initialize([](const DownloadProgress&) { ADD_FAILURE() << "no download once loaded"; });
    EXPECT_EQ(ml::FakeModelBackend::loadCount(prefillName), before + 1);
    EXPECT_EQ(log_.log->count("Chatterbox Nano models ready"), 1u);
}

// A failed load keeps nothing: every caller sees the error, the next call
// loads again, and once the model loads the manager speaks.
TEST_F(ChatterboxNanoManagerTest, FailedLoadIsRetriedByTheNextCall) {
    ChatterboxNanoManager manager(Capacity::standard, root());
    // Counts run from the name's first registration in this process.
    const int before = ml::FakeModelBackend::loadCount(prefillName);
    {
        const auto broken = ml::FakeModelBackend::registerLoadFailure(prefillName, "prefill will not load");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            EXPECT_THROW(manager.initialize(), ml::MLModelError);
            EXPECT_EQ(ml::FakeModelBackend::loadCount(prefillName), before + attempt);
        }
        EXPECT_THROW(manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 1), ml::MLModelError);
        EXPECT_EQ(ml::FakeModelBackend::loadCount(prefillName), before + 3);
    }
    EXPECT_EQ(log_.log->count("Chatterbox Nano models ready"), 0u);
    const auto audio = manager.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 1);
    EXPECT_EQ(audio.samples.size(), 960u * 8);
}

TEST(ChatterboxNanoManagerSummary, TimingLine) {
    ChatterboxNanoSynthesizer::Result result;
    result.samples.assign(57600, 0.0F);
    result.speechTokenCount = 60;
    result.prefillSeconds = 0.0859;
    result.decodeSeconds = 0.672;
    result.decodeSteps = 60;
    result.flowSeconds = 0.3105;
    result.vocoderSeconds = 0.1409;
    EXPECT_EQ(ChatterboxNanoManager::timingSummary(result),
              "Synthesized 2.40s (60 tokens): prefill 85ms, decode 11.2ms/token, flow 310ms, vocoder 140ms");
    // Fewer than two draws: the whole decode time is the per-token figure.
    for (const std::int64_t steps : {0, 1}) {
        result.decodeSteps = steps;
        result.decodeSeconds = 0.0123;
        EXPECT_NE(ChatterboxNanoManager::timingSummary(result).find(", decode 12.3ms/token,"), std::string::npos) << steps;
    }
    result.decodeSteps = 2;
    result.decodeSeconds = 0.0124;
    EXPECT_NE(ChatterboxNanoManager::timingSummary(result).find(", decode 6.2ms/token,"), std::string::npos);
}

}  // namespace ChatterboxNanoManagerTests
