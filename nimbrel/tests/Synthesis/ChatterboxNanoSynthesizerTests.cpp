/*
 * Runs the synthesiser from text to audio on fake models with predictable answers, then tests its
 * token sampler alone. A VoiceSpec scripts which positions give a stop or special token, and
 * expectedChain works out the tokens that should follow. The fake flow and vocoder turn tokens
 * into tones, so a test can read the tokens back from the pitch of each audio frame. Two tests
 * swap in models that record their inputs, to check what is fed at each stage. The arithmetic
 * throughout rests on T, the prefill length: conditioning rows plus text ids plus one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/ChatterboxNanoFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace ChatterboxNanoSynthesizerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport::chatterbox_nano;
namespace ml = orvanta::platform::ml;
namespace K = ChatterboxNanoConstants;
using Capacity = ChatterboxNanoOutputCapacity;
using Synth = ChatterboxNanoSynthesizer;

// Its negative marks a score that a sampler filter has removed: its softmax weight is 0.
constexpr float inf = std::numeric_limits<float>::infinity();

class ChatterboxNanoSynthesizerTest : public ::testing::Test {
protected:
    // Has to come before models(), which passes this folder on for the tokenizer to be read from.
    void SetUp() override { writeTokenizer(dir_ / "tokenizer"); }

    std::shared_ptr<const ChatterboxNanoModels> models(const VoiceSpec& spec, Capacity capacity = Capacity::standard) {
        return makeModels(capacity, makeVoice(spec), dir_ / "tokenizer");
    }

    // Builds a new synthesiser for each run over the shared, read-only models, so two runs can
    // differ only by text, seed or model set. The seed is fixed by default to make failures
    // repeatable.
    static Synth::Result run(const std::shared_ptr<const ChatterboxNanoModels>& set, const std::string& text,
                             std::uint64_t seed = 7) {
        return Synth(set).synthesize(text, K::temperature, K::topK, K::topP, K::repetitionPenalty, seed);
    }

    // The samples through a 16-bit WAV file, as a caller would store them.
    std::vector<float> throughWav(const std::vector<float>& samples) {
        const auto path = dir_ / "out.wav";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before it is read back below.
        std::ofstream(path, std::ios::binary) << AudioWAV::data(samples, K::sampleRate, false);
        const auto wav = nimbrel::testing::readWav(path);
        EXPECT_EQ(wav.sampleRate, K::sampleRate);
        return wav.samples;
    }

    // Checks every mel frame's tone against the tokens given to the flow model.
    void expectTones(const std::vector<float>& samples, const std::vector<std::int32_t>& tokens) {
        // Each token is 960 samples, or two mel frames of 480. The length is checked first because
        // the loop below takes windows at fixed offsets without a bounds check.
        ASSERT_EQ(samples.size(), tokens.size() * 960);
        // Starts at 1 because the first frame is silenced and has no tone. Frame 5, for example,
        // covers samples 2400 to 2879 and belongs to token 2.
        for (std::size_t frame = 1; frame < 2 * tokens.size(); ++frame) {
            const std::span<const float> window(samples.data() + frame * 480, 480);
            const double found = nimbrel::testing::dominantFrequency(window, K::sampleRate);
            EXPECT_NEAR(found, frameFrequency(tokens[frame / 2], frame), 20.0)
                << "frame " << frame << " of token " << tokens[frame / 2] << " (#" << frame / 2 << ")";
        }
    }

    orvanta::testing::TempDir dir_;
};

// The synthesiser adds three 4299 tokens after the speech, and they are rendered like the rest, so
// five spoken tokens come out as eight tokens of audio.
std::vector<std::int32_t> withSilence(std::vector<std::int32_t> speech) {
    speech.insert(speech.end(), 3, 4299);
    return speech;
}

// Returns the thrown ChatterboxError's alternative of type Case, so a test can check its numbers
// and not only its text.
template <typename Case>
Case errorCase(const std::function<void()>& call) {
    return testsupport::caughtCase<ChatterboxError, Case>(call);
}

// Tokens are chosen from the prefill rows, then from the fed token and the two
// cache rows before it, so a wrong row, position, cache layer or cache kind
// changes every token after it; the tones of the written WAV give them back.
TEST_F(ChatterboxNanoSynthesizerTest, TokensFollowPrefillRowsAndCacheAndComeBackAsTones) {
    struct Case {
        std::string text;
        std::string normalised;
        int speechTokens;
    };
    // The first two cases cover text clean-up: runs of spaces shrink to one, the first letter is
    // raised, a period is added, and empty text is replaced by a fixed sentence. An empty
    // `normalised` marks the third case, whose ids are put together by hand.
    const std::vector<Case> cases{
        {"hello   world", "Hello world.", 6},
        {"", "You need to add some text for me to talk.", 3},
        {"Wait… [laugh] now", "", 4},  // the added token: its own id between the byte ids
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::int64_t> ids;
        if (c.normalised.empty()) {
            // The ellipsis turns into a comma and a space, and the space that followed it stays,
            // hence two spaces before the tag's id.
            ids = byteIds("Wait,  ");
            ids.push_back(900);
            const auto rest = byteIds(" now.");
            ids.insert(ids.end(), rest.begin(), rest.end());
        } else {
            ids = byteIds(c.normalised);
        }
        VoiceSpec spec;
        const int t = spec.cond + static_cast<int>(ids.size()) + 1;
        // The first draw is made from the prefill's last row, position T - 1. "Hello world." has
        // 12 ids and 3 conditioning rows, so T is 16: six tokens are drawn at positions 15 to 20
        // and the stop at 21.
        spec.stop = t - 1 + c.speechTokens;  // that many tokens, then the stop token
        const auto expected = expectedChain(spec, ids);
        // Checks the script itself, so that a mistake in the positions is not reported as a
        // synthesiser error.
        ASSERT_EQ(static_cast<int>(expected.speech.size()), c.speechTokens);

        const auto result = run(models(spec), c.text);
        // The step count includes the draw that gave the stop token. The token count leaves that
        // out but includes the three silence tokens.
        EXPECT_EQ(result.decodeSteps, c.speechTokens + 1);
        EXPECT_EQ(result.speechTokenCount, c.speechTokens + 3);
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(960 * (c.speechTokens + 3)));
        // The tone check skips the first frame, so its silence is checked here, and on the
        // unrounded samples.
        EXPECT_TRUE(std::all_of(result.samples.begin(), result.samples.begin() + 480, [](float s) { return s == 0.0F; }));
        expectTones(throughWav(result.samples), withSilence(expected.speech));
    }
}

TEST_F(ChatterboxNanoSynthesizerTest, StartOfSpeechTokensAreFedBackButNotSpoken) {
    VoiceSpec spec;
    const auto ids = byteIds("Hi.");
    const int t = spec.cond + 3 + 1;
    // With T = 7 the draws fall on positions 6, 7, 8 and so on, so positions 8 and 9 are the third
    // and fourth. The end is exclusive.
    spec.special = t + 1;  // the 3rd and 4th draws are 6561
    spec.specialEnd = t + 3;
    spec.stop = t + 5;
    const auto expected = expectedChain(spec, ids);
    ASSERT_EQ(expected.drawn.size(), 7u);
    ASSERT_EQ(expected.drawn[2], 6561);
    ASSERT_EQ(expected.speech.size(), 4u);

    const auto result = run(models(spec), "hi");
    // The two sevens are different sums: 4 spoken, 2 special and 1 stop drawn here, then 4 spoken
    // and 3 silence tokens in the next line.
    EXPECT_EQ(result.decodeSteps, 7);
    EXPECT_EQ(result.speechTokenCount, 7);
    // The tokens after the 6561s depend on them through the fed rows and the cache.
    expectTones(throughWav(result.samples), withSilence(expected.speech));
}

// The three silence tokens do not count as speech. Without this error the caller would get a short
// clip of silence as if it had worked.
TEST_F(ChatterboxNanoSynthesizerTest, FirstTokenStopMeansNoSpeech) {
    VoiceSpec spec;
    spec.stop = spec.cond + 3;  // the prefill's own position, T - 1
    const auto error = errorCase<ChatterboxError::ProcessingFailed>([&] { run(models(spec), "hi"); });
    EXPECT_EQ(error.message, "no speech tokens generated");
}

// The budget is the flow bucket less the prompt and the three silence
// tokens; one speech token more fails, whichever capacity is loaded.
TEST_F(ChatterboxNanoSynthesizerTest, SpeechBeyondTheFlowBudgetFails) {
    struct Case {
        Capacity capacity;
        int prompt;
        int budget;
    };
    for (const auto& c : {Case{Capacity::standard, 490, 7}, Case{Capacity::extended, 990, 7},
                          Case{Capacity::extended, 495, 502}}) {
        SCOPED_TRACE(c.prompt);
        ASSERT_EQ(generationBudget(c.capacity, c.prompt), c.budget);
        if (c.budget > 10) continue;  // only the budget's value; the run is the same rule
        VoiceSpec spec;
        spec.prompt = c.prompt;
        // No stop is set, so the run goes on until a speech token goes over the budget. With a
        // budget of 7 the eighth is reported, and no shortened audio is returned.
        const auto error = errorCase<ChatterboxError::GenerationTooLong>([&] { run(models(spec, c.capacity), "hi"); });
        EXPECT_EQ(error.tokens, c.budget + 1);
        EXPECT_EQ(error.max, c.budget);

        // Exactly the budget is spoken.
        spec.stop = spec.cond + 3 + c.budget;
        const auto result = run(models(spec, c.capacity), "hi");
        EXPECT_EQ(result.speechTokenCount, c.budget + 3);
        expectTones(throughWav(result.samples), withSilence(expectedChain(spec, byteIds("Hi.")).speech));
    }
    VoiceSpec none;
    // 500 - 497 - 3 = 0. The error comes with the first token drawn and not from the size of the
    // prompt alone.
    none.prompt = 497;  // no room at all: the first speech token fails
    const auto error = errorCase<ChatterboxError::GenerationTooLong>([&] { run(models(none), "hi"); });
    EXPECT_EQ(error.tokens, 1);
    EXPECT_EQ(error.max, 0);
}

TEST_F(ChatterboxNanoSynthesizerTest, PrefillLengthLimit) {
    VoiceSpec spec;
    // Two conditioning rows, so that 2 + 509 + 1 is exactly 512, the longest prefill.
    spec.cond = 2;
    // 508 letters and the period: 509 ids, T = 512.
    const std::string fits = std::string(508, 'a') + ".";
    // T - 1 is 511, so two speech tokens are drawn before the stop.
    spec.stop = 511 + 2;
    const auto result = run(models(spec), fits);
    EXPECT_EQ(result.speechTokenCount, 2 + 3);
    std::string normalised = fits;
    // Clean-up raises the first letter and, as the text already ends in a period, adds nothing.
    // The id count therefore stays at 509.
    normalised[0] = 'A';
    expectTones(throughWav(result.samples), withSilence(expectedChain(spec, byteIds(normalised)).speech));

    // One letter more makes 510 ids. The limit reported is what the conditioning leaves of 512:
    // 512 - 2 - 1 = 509.
    const auto error = errorCase<ChatterboxError::TextTooLong>([&] { run(models(spec), std::string(509, 'a') + "."); });
    EXPECT_EQ(error.tokens, 510);
    EXPECT_EQ(error.max, 509);
}

// 1000 draws at most; a run that reaches them speaks what it has. A
// stand-in decoder (always 6561, never a stop) keeps the thousand steps quick
// and records what each step was fed.
TEST_F(ChatterboxNanoSynthesizerTest, RunReachingMaxStepsSpeaksItsTokens) {
    VoiceSpec spec;
    const int t = spec.cond + 3 + 1;
    std::vector<std::int32_t> positions;
    std::vector<float> fedRows;
    // The description names the inputs, output and cache states that the synthesiser uses on a
    // decoder, with the shapes of the real one, so that it can take the decoder's place.
    ml::FakeModel decode;
    const ml::MLMultiArrayConstraint row{{1, 1, 768}, ml::MLMultiArrayDataType::float32};
    decode.description.inputDescriptionsByName["inputs_embeds"] = {"inputs_embeds", ml::MLFeatureType::multiArray, false, row};
    decode.description.inputDescriptionsByName["cur_len"] = {
        "cur_len", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{1}, ml::MLMultiArrayDataType::int32}};
    decode.description.outputDescriptionsByName["logits"] = {
        "logits", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{1, 6563}, ml::MLMultiArrayDataType::float32}};
    // Twelve layers with two kinds of cache each, 24 states in all. They are declared although the
    // predict function below ignores its state.
    for (int layer = 0; layer < 12; ++layer)
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            const std::string name = kind + std::to_string(layer);
            decode.description.stateDescriptionsByName[name] = {
                name, ml::MLFeatureType::state, false,
                ml::MLMultiArrayConstraint{{1, 12, 1536, 64}, ml::MLMultiArrayDataType::float16}};
        }
    decode.predict = [&](const ml::MLFeatureProvider& input, ml::MLState*) {
        positions.push_back(input.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0]);
        const auto fed = *input.featureValue("inputs_embeds")->multiArrayValue();
        // The fixture spreads a token id over the first two values of its embedding row, and this
        // puts it together again: 102 and 33 would give 64 x 102 + 33 = 6561.
        fedRows.push_back(64 * fed.data<float>()[0] + fed.data<float>()[1]);
        ml::MLMultiArray logits({1, 6563}, ml::MLMultiArrayDataType::float32);
        // This score stands far above the rest, so the draws made from this decoder give 6561, a
        // token that is fed back but not spoken.
        logits.data<float>()[6561] = 40;
        return ml::MLDictionaryFeatureProvider({{"logits", ml::MLFeatureValue(logits)}});
    };
    // Must live until the model has been loaded by name below. The predict function holds
    // references to `positions` and `fedRows`, so those have to outlive the run as well.
    const auto registration = ml::FakeModelBackend::registerModel("FakeNanoDecode.mlmodelc", decode);
    const auto real = models(spec);
    // Only the decoder is replaced. The values are matched to members by position, so their order
    // must follow the struct.
    const auto set = std::make_shared<const ChatterboxNanoModels>(ChatterboxNanoModels{
        real->prefill, ml::MLModel::load("FakeNanoDecode.mlmodelc"), real->flow, real->vocoder, Capacity::standard,
        real->tokenizer, real->tables, real->voice, real->repoDir});

    const auto result = run(set, "hi");
    EXPECT_EQ(result.decodeSteps, 1000);
    // Just the first draw, made from the real prefill, is a speech token. The other 999 are 6561
    // and are dropped.
    EXPECT_EQ(result.speechTokenCount, 1 + 3);
    // Every draw is fed, the last one too, at positions T, T + 1, ...
    ASSERT_EQ(positions.size(), 1000u);
    for (std::size_t i = 0; i < positions.size(); ++i) ASSERT_EQ(positions[i], t + static_cast<int>(i)) << i;
    // The last argument ends the expected chain after one draw, since what follows comes from the
    // fake decoder and not from the script.
    const auto first = expectedChain(spec, byteIds("Hi."), 1).speech;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(fedRows.front(), static_cast<float>(first[0]));
    EXPECT_TRUE(std::all_of(fedRows.begin() + 1, fedRows.end(), [](float id) { return id == 6561.0F; }));
    expectTones(throughWav(result.samples), withSilence(first));
}

TEST_F(ChatterboxNanoSynthesizerTest, SeedDecidesNoiseAndPhasesExactly) {
    VoiceSpec spec;
    spec.stop = spec.cond + 3 + 4;
    const auto set = models(spec);
    const auto first = run(set, "hi", 1);
    const auto again = run(set, "hi", 1);
    const auto other = run(set, "hi", 2);
    // Exact equality of floats: the same seed must repeat the noise and phases bit for bit, even
    // in a new synthesiser.
    EXPECT_EQ(first.samples, again.samples);
    ASSERT_EQ(other.samples.size(), first.samples.size());
    EXPECT_NE(other.samples, first.samples);
    // Only the small noise terms differ: the tokens are the same.
    float largest = 0;
    for (std::size_t i = 0; i < first.samples.size(); ++i)
        largest = std::max(largest, std::abs(first.samples[i] - other.samples[i]));
    // A different token would change the tone of its frames and so the samples by far more than
    // this.
    EXPECT_LT(largest, 0.05F);
}

// The flow and vocoder inputs, seen by stand-in models: prompt then speech
// tokens, noise only over the frames in use, the generated frames moved to
// the start, the first harmonic's phase 0; the output trimmed, silenced and
// faded in.
TEST_F(ChatterboxNanoSynthesizerTest, FlowAndVocoderInputsAndOutputShaping) {
    VoiceSpec spec;
    spec.stop = spec.cond + 3 + 2;
    const auto expected = expectedChain(spec, byteIds("Hi."));
    // Holds the inputs of both fakes by name. The flow model's "mel" is an output and is not
    // recorded, so the entry of that name is what the vocoder was given.
    std::map<std::string, ml::MLMultiArray> seen;
    std::mutex mutex;
    // Builds a model description with a single output. Inputs listed in `ints` are int32 and the
    // rest take `type`.
    auto describe = [](std::map<std::string, std::vector<std::int64_t>> inputs, ml::MLMultiArrayDataType type,
                       std::vector<std::string> ints, std::string output, std::vector<std::int64_t> outShape) {
        ml::MLModelDescription d;
        for (auto& [name, shape] : inputs) {
            const bool isInt = std::find(ints.begin(), ints.end(), name) != ints.end();
            d.inputDescriptionsByName[name] = {name, ml::MLFeatureType::multiArray, false,
                                               ml::MLMultiArrayConstraint{shape, isInt ? ml::MLMultiArrayDataType::int32 : type}};
        }
        d.outputDescriptionsByName[output] = {output, ml::MLFeatureType::multiArray, false,
                                              ml::MLMultiArrayConstraint{outShape, type}};
        return d;
    };
    auto capture = [&](const ml::MLFeatureProvider& input) {
        std::lock_guard lock(mutex);
        for (const auto& name : input.featureNames()) seen.insert_or_assign(name, *input.featureValue(name)->multiArrayValue());
    };
    ml::FakeModel flow{describe({{"tokens", {1, 500}}, {"token_len", {1}}, {"prompt_len", {1}}, {"prompt_feat", {1, 1000, 80}},
                                 {"embedding", {1, 192}}, {"z", {1, 80, 1000}}},
                                ml::MLMultiArrayDataType::float32, {"tokens", "token_len", "prompt_len"}, "mel", {1, 80, 1000}),
                       [&](const ml::MLFeatureProvider& input, ml::MLState*) {
                           capture(input);
                           // mel[c][j] = 1000 c + j
                           ml::MLMultiArray mel({1, 80, 1000}, ml::MLMultiArrayDataType::float32);
                           // Each value tells its channel and frame, so a moved or swapped frame
                           // is visible later. The largest is 79999, which a float holds exactly.
                           for (int i = 0; i < 80000; ++i) mel.data<float>()[i] = static_cast<float>(1000 * (i / 1000) + i % 1000);
                           return ml::MLDictionaryFeatureProvider({{"mel", ml::MLFeatureValue(mel)}});
                       }};
    ml::FakeModel vocoder{describe({{"mel", {1, 80, 1000}}, {"phase_vec", {1, 9, 1}}, {"noise", {1, 9, 480000}}},
                                   ml::MLMultiArrayDataType::float32, {}, "audio", {1, 480000}),
                          [&](const ml::MLFeatureProvider& input, ml::MLState*) {
                              capture(input);
                              ml::MLMultiArray audio({1, 480000}, ml::MLMultiArrayDataType::float32);
                              // A constant signal, so anything other than 1 in the result comes
                              // from the synthesiser's own shaping.
                              std::fill_n(audio.data<float>(), 480000, 1.0F);
                              return ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(audio)}});
                          }};
    const auto flowRegistration = ml::FakeModelBackend::registerModel("FakeNanoFlow.mlmodelc", flow);
    const auto vocoderRegistration = ml::FakeModelBackend::registerModel("FakeNanoVocoder.mlmodelc", vocoder);
    const auto real = models(spec);
    const auto set = std::make_shared<const ChatterboxNanoModels>(ChatterboxNanoModels{
        real->prefill, real->decode, ml::MLModel::load("FakeNanoFlow.mlmodelc"), ml::MLModel::load("FakeNanoVocoder.mlmodelc"),
        Capacity::standard, real->tokenizer, real->tables, real->voice, real->repoDir});

    const auto result = run(set, "hi");
    // Prompt tokens, then generated tokens with their silence, then both together. Each token is
    // two mel frames, which gives the bounds 2p, 2k and 2l used below.
    const std::int64_t p = spec.prompt, k = 2 + 3, l = p + k;
    ASSERT_EQ(result.speechTokenCount, k);

    const auto& tokens = seen.at("tokens");
    const auto speech = withSilence(expected.speech);
    for (std::int64_t i = 0; i < 500; ++i) {
        // The fixture's prompt is 7, 9, 11 and so on. Speech must follow with no gap, and the rest
        // of the fixed 500 slots must be 0.
        const std::int32_t want = i < p ? 7 + 2 * static_cast<std::int32_t>(i) : i < l ? speech[i - p] : 0;
        ASSERT_EQ(tokens.data<std::int32_t>()[i], want) << i;
    }
    EXPECT_EQ(seen.at("token_len").data<std::int32_t>()[0], l);
    EXPECT_EQ(seen.at("prompt_len").data<std::int32_t>()[0], p);
    const float* feat = seen.at("prompt_feat").data<float>();
    // Frames come first in this array, 80 values to each, while the noise and mel arrays have
    // channels first. That is why the index here is f * 80 and further down c * 1000 + j.
    for (std::int64_t f = 0; f < 1000; ++f) EXPECT_EQ(feat[f * 80], f < 2 * p ? static_cast<float>(f + 1) : 0.0F) << f;
    EXPECT_EQ(seen.at("embedding").data<float>()[0], 0.25F);
    const float* z = seen.at("z").data<float>();
    double sum = 0, squares = 0;
    for (std::int64_t c = 0; c < 80; ++c)
        for (std::int64_t j = 0; j < 1000; ++j) {
            const float v = z[c * 1000 + j];
            if (j >= 2 * l) ASSERT_EQ(v, 0.0F) << c << "," << j;
            else {
                sum += v;
                squares += double(v) * v;
            }
        }
    const double n = 80.0 * 2 * l;
    // The noise should have mean 0 and variance 1. At least 800 values are summed, so chance alone
    // moves the mean by about 0.035 and the variance by about 0.05, well inside these limits.
    EXPECT_NEAR(sum / n, 0.0, 0.15);
    EXPECT_NEAR(squares / n, 1.0, 0.2);

    const float* mel = seen.at("mel").data<float>();
    // Looks at every thirteenth channel. Frame j of the vocoder's input must be frame 2p + j of
    // the flow output, so the prompt is not spoken again, and the frames past 2k must be 0.
    for (std::int64_t c = 0; c < 80; c += 13)
        for (std::int64_t j = 0; j < 1000; ++j)
            ASSERT_EQ(mel[c * 1000 + j], j < 2 * k ? static_cast<float>(1000 * c + 2 * p + j) : 0.0F) << c << "," << j;
    const float* phases = seen.at("phase_vec").data<float>();
    EXPECT_EQ(phases[0], 0.0F);
    for (int h = 1; h < 9; ++h) {
        EXPECT_GE(phases[h], -std::numbers::pi_v<float>);
        EXPECT_LT(phases[h], std::numbers::pi_v<float>);
        // Compares each phase with another harmonic's, so one draw copied to all of them would
        // fail.
        EXPECT_NE(phases[h], phases[h == 1 ? 2 : 1]);
    }

    // A constant 1 from the vocoder: cut to 960 K, zero, a raised-cosine rise, then 1.
    const auto& s = result.samples;
    ASSERT_EQ(s.size(), static_cast<std::size_t>(960 * k));
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(s[i], 0.0F) << i;
    EXPECT_EQ(s[480], 0.0F);
    // The rise lasts 480 samples, so sample 239 is just short of its middle: (1 - cos(239/479 x
    // pi)) / 2 is about 0.498.
    EXPECT_NEAR(s[480 + 239], 0.5F, 0.01F);
    EXPECT_EQ(s[959], 1.0F);
    for (std::size_t i = 481; i < 960; ++i) ASSERT_GE(s[i], s[i - 1]) << i;
    EXPECT_TRUE(std::all_of(s.begin() + 960, s.end(), [](float v) { return v == 1.0F; }));
}

// With plain settings the draw walks the softmax: the first id whose running
// weight reaches Z u, u being the generator's next uniform.
TEST(ChatterboxNanoSampler, PlainSettingsDrawFromTheSoftmax) {
    // The softmax weights are in the ratio 1, 2, 0, 3, 4, with a total of 10 and running sums of
    // 1, 3, 3, 6, 10. With u = 0.45 the target is 4.5, first reached at id 3. Id 2 has no weight
    // and must not be drawn.
    const std::vector<float> base{0.0F, std::log(2.0F), -inf, std::log(3.0F), std::log(4.0F)};
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        SplitMix64 probe(seed);
        const float u = static_cast<float>(probe.nextUniform());
        const float r = 10.0F * u;
        const std::int32_t want = r <= 1.0F ? 0 : r <= 3.0F ? 1 : r <= 6.0F ? 3 : 4;
        auto logits = base;
        SplitMix64 rng(seed);
        // Top-k above the vocabulary size, top-p of 1 and a penalty of 1 each switch their filter
        // off, though id 1 is in the history.
        EXPECT_EQ(Synth::sample(logits, std::vector<std::int32_t>{1}, 1.0F, 6563, 1.0F, 1.0F, rng), want) << seed;
        // Exactly one uniform is used per call. A further draw would shift everything the
        // generator gives afterwards.
        EXPECT_EQ(rng.state, probe.state) << "one draw per call";
        EXPECT_EQ(logits[1], base[1]);
    }
}

TEST(ChatterboxNanoSampler, FiltersRunInOrderAndEditScoresInPlace) {
    struct Case {
        const char* name;
        std::vector<float> logits;
        std::vector<std::int32_t> history;
        float temperature;
        int topK;
        float topP;
        float penalty;
        std::vector<float> after;
    };
    // The two order cases are built so that a penalty applied too early changes the winner. At 2.0
    // and 1.9 the first id has a share of about 0.525, which already reaches a top-p of 0.5, so it
    // alone is kept and then divided to 0.2. Penalised first, it would enter at 0.2 against 1.9
    // and lose. For repeats in the history, -2 becomes -4 and not -8.
    const std::vector<Case> cases{
        {"temperature scales by its inverse", {1, -2, 4}, {}, 0.5F, 0, 1.0F, 1.0F, {2, -4, 8}},
        {"temperature 0 and below change nothing", {1, -2, 4}, {}, 0.0F, 0, 1.0F, 1.0F, {1, -2, 4}},
        {"negative temperature too", {1, -2, 4}, {}, -1.0F, 0, 1.0F, 1.0F, {1, -2, 4}},
        {"top-k keeps ties with the k-th", {3, 2, 2, 1}, {}, 1.0F, 2, 1.0F, 1.0F, {3, 2, 2, -inf}},
        {"top-k of the whole size or more is off", {3, 2, 1}, {}, 1.0F, 3, 1.0F, 1.0F, {3, 2, 1}},
        {"top-p keeps ids up to the one reaching it, equal weights by id", {1, 1, 1, 1}, {}, 1.0F, 0, 0.5F, 1.0F,
         {1, 1, -inf, -inf}},
        {"penalty divides positive, multiplies negative, once per id", {2, -2, 3}, {0, 1, 1, 0}, 1.0F, 0, 1.0F, 2.0F,
         {1, -4, 3}},
        // Penalised first, id 1 would win top-p; the penalty comes last.
        {"penalty after top-p", {2.0F, 1.9F, -9.0F}, {0}, 1.0F, 0, 0.5F, 10.0F, {0.2F, -inf, -inf}},
        {"penalty after top-k", {5, 4, 1}, {0}, 1.0F, 1, 1.0F, 10.0F, {0.5F, -inf, -inf}},
        // The top-p cut lands on the last id still in play (it once never ended).
        {"top-k leaves one, then a top-p cut", {3, 2, 1}, {}, 1.0F, 1, 0.5F, 1.0F, {3, -inf, -inf}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logits = c.logits;
        SplitMix64 rng(3);
        const std::int32_t id = Synth::sample(logits, c.history, c.temperature, c.topK, c.topP, c.penalty, rng);
        ASSERT_EQ(logits.size(), c.after.size());
        for (std::size_t i = 0; i < logits.size(); ++i) EXPECT_FLOAT_EQ(logits[i], c.after[i]) << i;
        EXPECT_GE(id, 0);
        // Whatever the generator gives, the id drawn must be one that the filters left in.
        EXPECT_NE(logits[static_cast<std::size_t>(id)], -inf);
    }
}

// Over a full vocabulary with many equal scores, top-p keeps exactly the
// head of the stable largest-first order that reaches topP.
TEST(ChatterboxNanoSampler, TopPOverTheWholeVocabularyMatchesAStableSort) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0F, 2.0F);
    for (const float topP : {0.05F, 0.5F, 0.95F, 0.999F}) {
        std::vector<float> logits(6563);
        for (auto& v : logits) v = std::round(normal(random) * 2.0F) / 2.0F;  // many ties
        // Scores are taken relative to the largest, so the top weight is 1 and exp cannot
        // overflow.
        const float top = *std::max_element(logits.begin(), logits.end());
        std::vector<float> weights(logits.size());
        float total = 0;
        // Summed as floats in id order. The comparison at the end is exact, so another precision
        // or order could move the cut by an id when the sum lands close to topP.
        for (std::size_t i = 0; i < logits.size(); ++i) total += weights[i] = std::exp(logits[i] - top);
        std::vector<std::size_t> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
        std::vector<bool> keep(logits.size(), false);
        float running = 0;
        for (const std::size_t id : order) {
            // Marked before the sum is tested, so the id that reaches topP is kept and at least
            // one id is left.
            keep[id] = true;
            running += weights[id] / total;
            if (running >= topP) break;
        }
        auto filtered = logits;
        SplitMix64 rng(1);
        // Everything but top-p is off here, so a score can only stay as it was or become -inf.
        Synth::sample(filtered, {}, 1.0F, 0, topP, 1.0F, rng);
        for (std::size_t i = 0; i < logits.size(); ++i)
            ASSERT_EQ(filtered[i], keep[i] ? logits[i] : -inf) << "topP " << topP << " id " << i;
    }
}

// With no usable weight there is nothing to choose from, so id 0 is returned instead of an index
// out of range. The generator still moves on by one, which keeps later draws in step with a run
// where a choice was possible.
TEST(ChatterboxNanoSampler, NothingLeftGivesIdZeroAndStillDraws) {
    std::vector<float> logits{-inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    SplitMix64 rng(9), probe(9);
    probe.next();
    EXPECT_EQ(Synth::sample(logits, {}, 1.0F, 0, 1.0F, 1.0F, rng), 0);
    EXPECT_EQ(rng.state, probe.state);
}

}  // namespace ChatterboxNanoSynthesizerTests
