#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/Shared/SplitMix64.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace ChatterboxSynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

// The generated repository of chatterbox_fixtures.py (see its rules): a text
// "abc" in English gives the speech tokens 804 (the "[en]" tag, id 704),
// 110, 111, 112, 137 ("." with the parity of 111), then the stop token; each
// token sounds as a tone of 200 + 100 x (token mod 40) Hz for two mel frames.
fs::path generateRepository(const orvanta::testing::TempDir& dir) {
    const auto repo = dir / "chatterbox-multilingual";
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/chatterbox_fixtures.py"),
                                       {"repo", repo.string()});
    return repo;
}

struct Chain {
    orvanta::testing::TempDir dir;
    fs::path repo = generateRepository(dir);
    ml::MLModel prefill = ml::MLModel::load(repo / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    ml::MLModel decode = ml::MLModel::load(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    ml::MLModel flow = ml::MLModel::load(repo / "Flow-N500-fp16.mlmodelc");
    ml::MLModel vocoder = ml::MLModel::load(repo / "HiFT-T1000-fp16.mlmodelc");
    std::unique_ptr<ChatterboxTokenizer> tokenizer =
        std::make_unique<ChatterboxTokenizer>(repo / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    ChatterboxTables tables = ChatterboxTables::load(repo / "tables/tables.safetensors");
    ChatterboxTables::Voice voice = ChatterboxTables::loadVoice(repo / "tables/voice-default.safetensors");

    static Chain& shared() {
        static Chain chain;
        return chain;
    }
};

struct Settings {
    float cfgWeight = 0.5F;
    float temperature = 1.0F;
    float repetitionPenalty = 1.0F;
    float minP = 0.5F;  // with the scripted logits: always the most likely token
    float topP = 1.0F;
};

ChatterboxSynthesizer::Result run(const std::string& text, const std::string& language = "en", Settings s = {},
                                  std::uint64_t seed = 7, const ChatterboxTables::Voice* voice = nullptr) {
    auto& c = Chain::shared();
    ChatterboxSynthesizer synth(c.prefill, c.decode, c.flow, c.vocoder, *c.tokenizer, c.tables,
                                voice != nullptr ? *voice : c.voice);
    return synth.synthesize(text, language, s.cfgWeight, s.temperature, s.repetitionPenalty, s.minP, s.topP, seed);
}

double toneOf(std::int32_t token) { return 200.0 + 100.0 * (token % 40); }

// The tone of each token's second mel frame, read back from a written WAV.
std::vector<double> tonesFromWav(const std::vector<float>& samples) {
    orvanta::testing::TempDir dir;
    const auto file = dir / "speech.wav";
    std::ofstream(file, std::ios::binary) << AudioWAV::data(samples, 24000, false);
    const auto wav = nimbrel::testing::readWav(file);
    EXPECT_EQ(wav.sampleRate, 24000);
    EXPECT_EQ(wav.samples.size(), samples.size());
    std::vector<double> tones;
    for (std::size_t at = 480; at + 480 <= wav.samples.size(); at += 960) {
        tones.push_back(nimbrel::testing::dominantFrequency(std::span(wav.samples).subspan(at, 480), 24000));
    }
    return tones;
}

void expectTokens(const ChatterboxSynthesizer::Result& result, const std::vector<std::int32_t>& tokens) {
    ASSERT_EQ(result.tokenCount, static_cast<int>(tokens.size()));
    ASSERT_EQ(result.samples.size(), tokens.size() * 960);
    const auto tones = tonesFromWav(result.samples);
    ASSERT_EQ(tones.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_NEAR(tones[i], toneOf(tokens[i]), 15.0) << "token " << i << " (" << tokens[i] << ")";
    }
}

template <class Case>
void expectError(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        FAIL() << "no error, expected: " << text;
    } catch (const ChatterboxError& e) {
        EXPECT_TRUE(std::holds_alternative<Case>(e.kind())) << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(ChatterboxSynthesizer, SpeaksOneToneForEachTokenTheDecoderEmits) {
    const auto result = run("abc");
    expectTokens(result, {804, 110, 111, 112, 137});
    EXPECT_EQ(result.decodeSteps, 6);
    // Trimmed to the speech frames: the first 20 ms exactly silent, then a fade-in.
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[i], 0.0F) << i;
    float early = 0;
    float late = 0;
    for (std::size_t i = 480; i < 600; ++i) early = std::max(early, std::abs(result.samples[i]));
    for (std::size_t i = 840; i < 960; ++i) late = std::max(late, std::abs(result.samples[i]));
    EXPECT_LT(early, 0.2F);
    EXPECT_GT(late, 0.3F);
    EXPECT_GE(result.prefillSeconds, 0.0);
    EXPECT_GT(result.decodeSeconds, 0.0);
}

TEST(ChatterboxSynthesizer, LanguageCodeIsLowercasedAndChecked) {
    // "[fr]" is id 707; its odd token 807 raises the token two steps on.
    expectTokens(run("abd", "FR"), {807, 110, 112, 113, 136});
    expectError<ChatterboxError::UnsupportedLanguage>([] { run("abc", "ZH"); },
                                                      ChatterboxError::unsupportedLanguage("zh").what());
}

TEST(ChatterboxSynthesizer, GuidanceWeighsTheConditionalRowAgainstTheUnconditional) {
    // Weight 2 turns every scripted speech target (10 vs 12 unconditional)
    // below its fallback (5 vs 0): each token becomes target + 1, which
    // shifts the parities fed back through the cache.
    Settings strong;
    strong.cfgWeight = 2.0F;
    expectTokens(run("abc", "en", strong), {805, 111, 113, 114, 138});
}

TEST(ChatterboxSynthesisSteering, EarlyStopIsHeldBackUntilTheTextIsSpoken) {
    // "9" asks to stop; with text left the analyser blocks it and the
    // fallback 3000 + step plays on.
    const auto result = run("ab9cd");
    expectTokens(result, {804, 110, 111, 3003, 113, 114, 137});
    EXPECT_EQ(result.decodeSteps, 8);
    // Five text ids or fewer: nothing is held back.
    const auto narrow = run("9");
    expectTokens(narrow, {804});
    EXPECT_EQ(narrow.decodeSteps, 2);
    // The "[sw]" tag asks to stop at once.
    expectError<ChatterboxError::ProcessingFailed>([] { run("a", "sw"); },
                                                   "Chatterbox synthesis failed: no speech tokens generated");
}

TEST(ChatterboxSynthesisSteering, RepeatedTokenForcesTheStopUnlessThePenaltyBreaksIt) {
    const auto repeated = run("xx");
    expectTokens(repeated, {804, 133, 133});
    EXPECT_EQ(repeated.decodeSteps, 4);
    Settings penalised;
    penalised.repetitionPenalty = 2.0F;
    expectTokens(run("xx", "en", penalised), {804, 133, 134, 137});
}

TEST(ChatterboxSynthesisSteering, RunawayPastTheTextIsCutByTheLongTail) {
    // "8" makes the decoder run on past the text, attending to its last
    // column; the fifth such row forces the stop.
    const auto result = run("ab8");
    expectTokens(result, {804, 110, 111, 105, 137, 1005, 1006, 1007, 1008, 1009});
    EXPECT_EQ(result.decodeSteps, 11);
}

TEST(ChatterboxSynthesisSteering, StartAndOutOfRangeTokensAreFedBackButNotSpoken) {
    // "7" gives 6561, "6" gives 7000: both fed back (their parities reach
    // the later tokens through the cache) and left out of the flow input.
    const auto result = run("a76b");
    expectTokens(result, {804, 110, 112, 136});
    EXPECT_EQ(result.decodeSteps, 7);
}

TEST(ChatterboxSynthesizerSeeding, SameSeedSameAudioOtherSeedOtherAudio) {
    Settings recommended{0.5F, 0.8F, 2.0F, 0.05F, 1.0F};
    const auto first = run("hello there", "en", recommended, 42);
    const auto again = run("hello there", "en", recommended, 42);
    EXPECT_EQ(first.tokenCount, again.tokenCount);
    EXPECT_EQ(first.samples, again.samples);
    const auto other = run("hello there", "en", recommended, 43);
    EXPECT_NE(first.samples, other.samples);
}

TEST(ChatterboxSynthesizerSeeding, DrawsComeInOrderTokensFlowNoisePhasesVocoderNoise) {
    // One generator per request, seeded as given: one uniform per sampled
    // token, then the flow noise (bin-major), eight phases, the vocoder
    // noise. The generated vocoder shows flow noise bin 1 in its level, the
    // first phase in its sine and noise row 0 in a faint hiss, so every
    // sample of the speech can be predicted.
    constexpr std::uint64_t seed = 0x5EED;
    const auto result = run("abc", "en", {}, seed);
    const std::vector<std::int32_t> tokens{804, 110, 111, 112, 137};
    ASSERT_EQ(result.tokenCount, 5);
    ASSERT_EQ(result.decodeSteps, 6);
    const std::int64_t prompt = 4;
    const std::int64_t total = prompt + 5;

    SplitMix64 rng(seed);
    for (int i = 0; i < result.decodeSteps; ++i) rng.nextUniform();
    std::vector<float> zBin1;
    for (std::int64_t b = 0; b < 80; ++b) {
        for (std::int64_t f = 0; f < 2 * total; ++f) {
            const float g = rng.nextGaussian();
            if (b == 1) zBin1.push_back(g);
        }
    }
    constexpr float pi = 3.14159265358979323846F;
    const float phase = 2.0F * pi * static_cast<float>(rng.nextUniform()) - pi;
    for (int i = 0; i < 7; ++i) rng.nextUniform();

    const auto frames = static_cast<std::int64_t>(2 * tokens.size());
    std::vector<float> noise(static_cast<std::size_t>(frames * 480));
    for (auto& n : noise) n = rng.nextGaussian();
    ASSERT_EQ(result.samples.size(), noise.size());
    const float step = static_cast<float>(2.0 * 3.14159265358979323846 / 24000.0);
    for (std::int64_t n = 960; n < frames * 480; ++n) {
        const auto frame = n / 480;
        const auto token = tokens[static_cast<std::size_t>(frame / 2)];
        const float frequency = 200.0F + 100.0F * static_cast<float>(token % 40);
        const float level = 0.4F + 0.05F * std::clamp(zBin1[static_cast<std::size_t>(2 * prompt + frame)], -1.0F, 1.0F);
        const float expected = level * std::sin(frequency * (static_cast<float>(n % 480) * step) + phase) +
                               1e-4F * noise[static_cast<std::size_t>(n)];
        ASSERT_NEAR(result.samples[static_cast<std::size_t>(n)], expected, 2e-6F) << "sample " << n;
    }
}

TEST(ChatterboxSynthesisLimits, PromptTokensLimitTheSpeechBudget) {
    auto voice = Chain::shared().voice;
    auto withPrompt = [&](int count) {
        voice.promptTokens.assign(static_cast<std::size_t>(count), 55);
        voice.promptFeat.rows = 2 * count;
        voice.promptFeat.values.assign(static_cast<std::size_t>(2 * count * 80), 0.0F);
        voice.promptFeat.values[0] = 0.5F;
        return voice;
    };
    // "abc" makes five speech tokens.
    const auto fits = withPrompt(495);
    expectTokens(run("abc", "en", {}, 7, &fits), {804, 110, 111, 112, 137});
    const auto over = withPrompt(496);
    expectError<ChatterboxError::GenerationTooLong>([&] { run("abc", "en", {}, 7, &over); },
                                                    ChatterboxError::generationTooLong(5, 4).what());
}

TEST(ChatterboxSynthesisLimits, TextBudgetIsCheckedBeforeAnyModelRuns) {
    auto& c = Chain::shared();
    int calls = 0;
    auto counting = [&](const std::string& name) {
        ml::FakeModel fake;
        fake.predict = [&](const ml::MLFeatureProvider&, ml::MLState*) {
            ++calls;
            return ml::MLDictionaryFeatureProvider();
        };
        return ml::FakeModelBackend::registerModel(name, fake);
    };
    const auto r1 = counting("CbBudgetPrefill.mlmodelc");
    const auto r2 = counting("CbBudgetDecode.mlmodelc");
    auto voice = c.voice;
    voice.condEmb.rows = 250;
    voice.condEmb.values.assign(250 * 1024, 0.0F);
    ChatterboxSynthesizer synth(ml::MLModel::load("CbBudgetPrefill.mlmodelc"), ml::MLModel::load("CbBudgetDecode.mlmodelc"),
                                c.flow, c.vocoder, *c.tokenizer, c.tables, voice);
    // "a" becomes "A.": start, tag, "a", ".", stop = 5 ids > 256 - 2 - 250.
    expectError<ChatterboxError::TextTooLong>(
        [&] { synth.synthesize("a", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 1); },
        ChatterboxError::textTooLong(5, 4).what());
    EXPECT_EQ(calls, 0);
    // Four ids fill the window exactly and reach the prefill, whose missing
    // outputs are reported.
    expectError<ChatterboxError::ProcessingFailed>(
        [&] { synth.synthesize(".", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 1); },
        "Chatterbox synthesis failed: prefill outputs missing");
    EXPECT_EQ(calls, 1);
    // The same window on the generated chain speaks.
    expectTokens(run(".", "en", {}, 7, &voice), {804, 136});
}

// --- scripted C++ models for the loop's limits ---

// A prefill and a stateful decoder in C++: every step asks for token
// `cur_len` (a new speech token each step, never the stop token) with blank
// attention; `decodeOutputs` false makes the decoder return nothing.
struct EndlessChain {
    int decodeCalls = 0;
    bool decodeOutputs = true;
    std::int64_t prefillLogits = 2 * 8194;
    ml::MLMultiArray cache{{30 * 2097152}, ml::MLMultiArrayDataType::float16};
    std::vector<ml::FakeModelBackend::Registration> registrations;

    static ml::MLMultiArray logitsFor(std::int64_t token, std::int64_t count = 2 * 8194) {
        ml::MLMultiArray logits({count}, ml::MLMultiArrayDataType::float32);
        if (token < count / 2) {
            logits.data<float>()[token] = 10.0F;
            logits.data<float>()[count / 2 + token] = 10.0F;
        }
        return logits;
    }

    EndlessChain() {
        ml::FakeModel prefill;
        prefill.predict = [this](const ml::MLFeatureProvider&, ml::MLState*) {
            return ml::MLDictionaryFeatureProvider(
                {{"logits", ml::MLFeatureValue(logitsFor(1, prefillLogits))},
                 {"align_attn", ml::MLFeatureValue(ml::MLMultiArray({3, 2, 1024}, ml::MLMultiArrayDataType::float32))},
                 {"kv_k", ml::MLFeatureValue(cache)},
                 {"kv_v", ml::MLFeatureValue(cache)}});
        };
        ml::FakeModel decode;
        for (int layer = 0; layer < 30; ++layer) {
            for (const char* kind : {"kv_k_", "kv_v_"}) {
                const auto name = kind + std::to_string(layer);
                decode.description.stateDescriptionsByName[name] = ml::MLFeatureDescription{
                    name, ml::MLFeatureType::state, false,
                    ml::MLMultiArrayConstraint{{2, 16, 1024, 64}, ml::MLMultiArrayDataType::float16, {}, {}}};
            }
        }
        decode.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            ++decodeCalls;
            if (!decodeOutputs) return ml::MLDictionaryFeatureProvider();
            const auto curLen = input.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0];
            return ml::MLDictionaryFeatureProvider(
                {{"logits", ml::MLFeatureValue(logitsFor(curLen))},
                 {"align_attn", ml::MLFeatureValue(ml::MLMultiArray({3, 1024}, ml::MLMultiArrayDataType::float32))}});
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("CbEndlessPrefill.mlmodelc", prefill));
        registrations.push_back(ml::FakeModelBackend::registerModel("CbEndlessDecode.mlmodelc", decode));
    }

    ChatterboxSynthesizer synthesizer(const ChatterboxTables::Voice& voice) {
        auto& c = Chain::shared();
        return ChatterboxSynthesizer(ml::MLModel::load("CbEndlessPrefill.mlmodelc"),
                                     ml::MLModel::load("CbEndlessDecode.mlmodelc"), c.flow, c.vocoder, *c.tokenizer,
                                     c.tables, voice);
    }
};

TEST(ChatterboxSynthesisLimits, DecodeStopsAtTheContextOrTokenCap) {
    struct Case {
        int condRows;
        int steps;  // min(1023 - L, 1000), L = conditioning + 7 text ids ("abc") + 2
    };
    for (const auto& c : {Case{34, 1023 - 43}, Case{0, 1000}}) {
        EndlessChain chain;
        auto voice = Chain::shared().voice;
        voice.condEmb.rows = c.condRows;
        voice.condEmb.values.assign(static_cast<std::size_t>(c.condRows) * 1024, 0.0F);
        const auto synth = chain.synthesizer(voice);
        // Every step made a speech token: far past the flow's budget.
        expectError<ChatterboxError::GenerationTooLong>(
            [&] { synth.synthesize("abc", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 1); },
            ChatterboxError::generationTooLong(c.steps, 496).what());
        EXPECT_EQ(chain.decodeCalls, c.steps) << c.condRows;
    }
}

TEST(ChatterboxSynthesisLimits, MissingOrMisshapenModelOutputsAreReported) {
    {
        EndlessChain chain;
        chain.decodeOutputs = false;
        const auto synth = chain.synthesizer(Chain::shared().voice);
        expectError<ChatterboxError::ProcessingFailed>(
            [&] { synth.synthesize("abc", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 1); },
            "Chatterbox synthesis failed: decode outputs missing");
        EXPECT_EQ(chain.decodeCalls, 1);
    }
    EndlessChain chain;
    chain.prefillLogits = 2 * 8000;
    const auto synth = chain.synthesizer(Chain::shared().voice);
    expectError<ChatterboxError::ProcessingFailed>(
        [&] { synth.synthesize("abc", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 1); },
        "Chatterbox synthesis failed: output \"logits\" holds 16000 values, expected 16388");
    EXPECT_EQ(chain.decodeCalls, 0);
}

// --- the sampler ---

std::uint64_t afterOneDraw(std::uint64_t state) {
    SplitMix64 rng(state);
    rng.next();
    return rng.state;
}

double firstUniform(std::uint64_t state) { return SplitMix64(state).nextUniform(); }

TEST(ChatterboxSampler, PlainSoftmaxDrawFollowsTheUniform) {
    // Probabilities 1/4 and 3/4: id 0 exactly when the draw is at most 1/4.
    int zeros = 0;
    for (std::uint64_t seed = 1; seed <= 64; ++seed) {
        std::vector<float> logits{0.0F, std::log(3.0F)};
        std::uint64_t state = seed;
        const auto id = ChatterboxSynthesizer::sample(logits, std::vector<std::int32_t>{}, 1.0F, 1.0F, 0.0F, 1.0F, state);
        EXPECT_EQ(state, afterOneDraw(seed));
        EXPECT_EQ(id, static_cast<float>(firstUniform(seed)) <= 0.25F ? 0 : 1) << seed;
        zeros += id == 0;
    }
    EXPECT_GT(zeros, 4);
    EXPECT_LT(zeros, 32);
}

TEST(ChatterboxSampler, FiltersKeepOnlyWhatTheyShould) {
    struct Case {
        const char* name;
        std::vector<float> logits;
        float minP;
        float topP;
        std::int32_t only;
    };
    const std::vector<Case> cases{
        {"top-p 0.0001 keeps the most likely", {1.0F, 3.0F, 2.0F, 2.9F}, 0.0F, 0.0001F, 1},
        {"top-p ties keep the lower id", {1.0F, 1.0F, 0.0F}, 0.0F, 0.4F, 0},
        {"min-p drops the unlikely", {0.0F, std::log(10.0F)}, 0.2F, 1.0F, 1},
        // The top-p cut lands on the last id still in play (it once never ended).
        {"min-p leaves one, then a top-p cut", {5.0F, 0.0F, 0.0F}, 0.9F, 0.5F, 0},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 1; seed <= 32; ++seed) {
            auto logits = c.logits;
            std::uint64_t state = seed;
            EXPECT_EQ(ChatterboxSynthesizer::sample(logits, std::vector<std::int32_t>{}, 1.0F, 1.0F, c.minP, c.topP, state),
                      c.only)
                << c.name << " seed " << seed;
        }
    }
}

TEST(ChatterboxSampler, PenaltyOncePerIdThenTemperature) {
    std::vector<float> logits{-1.0F, 1.0F, 4.0F, 2.0F};
    std::uint64_t state = 3;
    const std::vector<std::int32_t> generated{0, 1, 1, 9000};
    ChatterboxSynthesizer::sample(logits, generated, 0.5F, 2.0F, 0.0F, 1.0F, state);
    EXPECT_EQ(logits, (std::vector<float>{-4.0F, 1.0F, 8.0F, 4.0F}));
    std::vector<float> untouched{-1.0F, 1.0F};
    ChatterboxSynthesizer::sample(untouched, generated, 1.0F, 1.0F, 0.0F, 1.0F, state);
    EXPECT_EQ(untouched, (std::vector<float>{-1.0F, 1.0F}));
}

}  // namespace ChatterboxSynthesizerTests
