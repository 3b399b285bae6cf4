/*
 * Runs the Orbenne pass from token ids and reference audio to 48 kHz samples, against generated or
 * fake models whose output can be worked out in advance. A loaded store supplies the models, and
 * the synthesizer calls the text encoder once, the decoder four times and one vocoder. The
 * fixture's tests compare the samples with tones computed from the ids, or expect bad input to be
 * refused. The later tests register fakes that return odd layouts or record what they are given;
 * they do so before the store loads, since loading is what picks the models up.
 */
#include "nimbrel/TTS/Orbenne/OrbenneSynthesizer.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneMelExtractor.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSolver.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/OrbenneFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace orbenneSynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using Ids = std::vector<std::int64_t>;

// Turns the outcome of a call into a string, so that tables can compare whole messages. A call
// that succeeds yields a text that matches no expected error and shows up as an ordinary mismatch.
template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

// A store over a copy of the generated repository, loaded.
std::shared_ptr<OrbenneModelStore> loadedStore(const fs::path& root) {
    // The store is given the parent directory and finds the models in its "orbenne" folder, so the
    // copy has to carry that name.
    fs::copy(testsupport::orbenneRepository(), root / "orbenne", fs::copy_options::recursive);
    auto store = std::make_shared<OrbenneModelStore>(root, "gpu");
    store->loadIfNeeded();
    return store;
}

// `frames` mel frames of reference: (frames x 256 - 128) samples of a square
// wave of the given level (its RMS).
std::vector<float> reference(int frames, float level = 0.3f) {
    // 94 frames make 94 x 256 - 128 = 23936 samples. One frame makes 128, and the 127 samples used
    // further down are refused as too short for a frame.
    std::vector<float> out(static_cast<std::size_t>(frames * 256 - 128));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i / 40) % 2 ? level : -level;
    return out;
}

// Consecutive ids, so spoken(3) is 9, 10, 11. Neighbouring tokens then have different tones, and a
// frame that reads the wrong token shows up in the samples.
Ids spoken(std::size_t n, std::int64_t first = 9) {
    Ids ids(n);
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

std::vector<float> expectedSamples(const Ids& prompt, const Ids& text, int promptFrames, int featuresLength,
                                   float amplitude) {
    return testsupport::orbenneExpectedSamples(prompt, text, promptFrames, featuresLength, amplitude);
}

// A length mismatch is recorded as a failure without stopping the test, and the loop then keeps to
// the shorter vector so that it never reads past either one.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// The order of the members matters: each is initialised from those above it, so root must come
// before store and store before synthesizer. Destruction runs the other way, which keeps the
// directory in place until the store is gone. The log is set up last, after the models have
// loaded.
class OrbenneSynthesizerTest : public ::testing::Test {
protected:
    TempDir root;
    std::shared_ptr<OrbenneModelStore> store = loadedStore(root.path());
    OrbenneSynthesizer synthesizer{store};
    testsupport::LogCapture log;
};

// Token ids to samples through the three generated models: every sample of
// every generated frame is the tone of the token the frame reads, the
// reference frames are not voiced, the last hop is dropped; the WAV written
// from it reads back as those tones.
TEST_F(OrbenneSynthesizerTest, TokenIdsBecomeTheirTonesSampleBySample) {
    const Ids prompt = spoken(10);
    // Ids 1 and 2 stand among spoken ids so that silent tokens are covered between voiced ones.
    const Ids text{20, 21, 1, 22, 2, 23, 24, 25, 26, 27};
    const auto result = synthesizer.synthesize(prompt, text, reference(94), 1.0f, 7);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 94);
    EXPECT_EQ(result.generatedFrames, 94);
    EXPECT_EQ(result.featuresLength, 188);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    // 188 frames over 20 tokens give 9 frames each, which leaves 8 frames at the end for the pad
    // slot. The sample count is (94 - 1) x 512 = 47616, as in the log line below.
    EXPECT_LT(maxDifference(result.samples, expectedSamples(prompt, text, 94, 188, 0.5f)), 1e-3f);
    EXPECT_TRUE(log.log->has("Orbenne synth: prompt 94 frames, generated 94 frames (bucket 282), 47616 samples @48kHz"));

    TempDir out;
    const fs::path wav = out.path() / "speech.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(result.samples, 48000, false));
    const auto read = nimbrel::testing::readWav(wav);
    ASSERT_EQ(read.sampleRate, 48000);
    // Features frame f reads token f / 9 (188 frames over 20 tokens); frame
    // 94 is the first generated one. Tokens 11..19 fill whole 9-frame stretches.
    Ids all = prompt;
    all.insert(all.end(), text.begin(), text.end());
    // Token 10 covers frames 90 to 98 and so begins inside the 94 reference frames; 11 is the
    // first token heard in full.
    for (int token = 11; token < 20; ++token) {
        // Token 11 starts at frame 99, the sixth generated one, so at sample 5 x 512 = 2560. Token
        // 19 ends at (180 - 94) x 512 = 44032, still within the 47616 samples.
        const std::size_t start = static_cast<std::size_t>((token * 9 - 94) * 512);
        const std::span<const float> stretch(read.samples.data() + start, 9 * 512);
        const double hz = nimbrel::testing::dominantFrequency(stretch, 48000);
        const std::int64_t id = all[static_cast<std::size_t>(token)];
        // Tones of neighbouring ids lie 20 Hz apart, so a tolerance of 3 Hz cannot take one for
        // the other.
        if (id < testsupport::kOrbenneFirstSpokenId) EXPECT_EQ(hz, 0.0) << token;
        else EXPECT_NEAR(hz, 200.0 + 20.0 * static_cast<double>(id), 3.0) << token;
    }
}

// The vocoder is the first bucket that holds the generated frames; the
// output keeps (G - 1) x 512 samples.
TEST_F(OrbenneSynthesizerTest, VocoderBucketAndLengthFollowTheGeneratedFrames) {
    struct Case {
        int promptFrames, promptTokens, textTokens, generated;
        float amplitude;  // 0.5 from the 282 vocoder, 0.4 from the 555 one
    };
    // The counts sit on the edges of the buckets: 94 x 3 = 282 just fits the smaller vocoder, 283
    // needs the larger one, and 111 x 5 = 555 fills that. The last case, 94 / 94 x 2 = 2 frames,
    // is the shortest output tried; its 96 frames over 96 tokens leave exactly one frame per
    // token.
    for (const Case& c : {Case{94, 1, 3, 282, 0.5f}, Case{283, 1, 1, 283, 0.4f}, Case{111, 1, 5, 555, 0.4f},
                          Case{94, 94, 2, 2, 0.5f}}) {
        const Ids prompt = spoken(static_cast<std::size_t>(c.promptTokens), 10);
        const Ids text = spoken(static_cast<std::size_t>(c.textTokens), 30);
        const auto result = synthesizer.synthesize(prompt, text, reference(c.promptFrames), 1.0f, 1);
        EXPECT_EQ(result.generatedFrames, c.generated);
        // Stops here on a wrong length, before the samples are compared one by one.
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>((c.generated - 1) * 512)) << c.generated;
        EXPECT_LT(maxDifference(result.samples, expectedSamples(prompt, text, c.promptFrames,
                                                                c.promptFrames + c.generated, c.amplitude)),
                  1e-3f)
            << c.generated;
    }
}

// Quiet references are raised to RMS 0.1 for the model and the output is
// lowered by the same factor; a reference at exactly 0.1 is left alone;
// only the first 5 s count.
TEST_F(OrbenneSynthesizerTest, QuietReferencesGiveQuietOutput) {
    const Ids prompt = spoken(10), text = spoken(10, 30);
    // All three runs share ids, seed and reference length, so the level is the only thing that
    // differs.
    const auto loud = synthesizer.synthesize(prompt, text, reference(94, 0.3f), 1.0f, 3);
    const auto exact = synthesizer.synthesize(prompt, text, reference(94, 0.1f), 1.0f, 3);
    const auto quiet = synthesizer.synthesize(prompt, text, reference(94, 0.02f), 1.0f, 3);
    const auto peak = [](const std::vector<float>& s) {
        float p = 0;
        for (float v : s) p = std::max(p, std::abs(v));
        return p;
    };
    EXPECT_NEAR(peak(loud.samples), 0.5f, 1e-3f);
    // Exact equality holds only if the gain at 0.1 is precisely 1; a tolerance would hide a tiny
    // rescaling.
    EXPECT_EQ(exact.samples, loud.samples);
    // 0.02 is raised by 0.1 / 0.02 = 5, so the 0.5 tone comes out at 0.5 / 5 = 0.1.
    EXPECT_NEAR(peak(quiet.samples), 0.1f, 1e-3f);

    // A tail past 120000 samples changes nothing, loud as it is.
    std::vector<float> longer = reference(469, 0.02f);
    // 469 frames make 119936 samples; 64 more at the same level reach the limit exactly, and the
    // loud part begins right after it.
    longer.resize(120000, 0.02f);
    longer.resize(130000, 0.9f);
    auto cut = longer;
    cut.resize(120000);
    const auto a = synthesizer.synthesize(spoken(50), spoken(20, 30), longer, 1.0f, 3);
    const auto b = synthesizer.synthesize(spoken(50), spoken(20, 30), cut, 1.0f, 3);
    EXPECT_EQ(a.promptFrames, 469);
    EXPECT_EQ(a.samples, b.samples);
    // Had the tail counted, the RMS would be about 0.25, the reference would not be raised and the
    // peak would stay at 0.5. With 469 x 20 / 50 = 187.6, rounded up to 188 generated frames, the
    // pass stays on the 282 vocoder and its 0.5 amplitude.
    EXPECT_NEAR(peak(a.samples), 0.1f, 1e-3f);
}

TEST_F(OrbenneSynthesizerTest, InputsAndLimitsAreCheckedBeforeAnyModelRuns) {
    const auto run = [&](const Ids& prompt, const Ids& text, const std::vector<float>& audio, float speed) {
        return errorText([&] { (void)synthesizer.synthesize(prompt, text, audio, speed, 1); });
    };
    const auto ref = reference(94);
    struct Case {
        Ids prompt, text;
        std::vector<float> audio;
        float speed;
        std::string expected;
    };
    // The order of the checks is part of what is tested, as many rows break several rules and must
    // report the first: the opening row has no ids, no audio and speed 0, yet names the prompt
    // tokens. NaN needs care, because a plain speed <= 0 test is false for it. 1 + 255 tokens plus
    // the pad slot make 257, over 256. 1 + 254 fit, but 94 + 94 x 254 = 23970 frames do not. One
    // token at 94 / 100 frames rounds up to a single frame, which is refused before the
    // frames-per-token check; 139 x 4 = 556 is one over the largest vocoder.
    const std::vector<Case> cases{
        {{}, {}, {}, 0, "Orbenne tokenizer failure: prompt produced no tokens"},
        {{9}, {}, {}, 0, "Orbenne tokenizer failure: text produced no tokens"},
        {{9}, {10}, {}, 0, "Orbenne prompt audio invalid: no samples"},
        {{9}, {10}, ref, 0.0f, "Orbenne prompt audio invalid: speed must be > 0 (got 0.0)"},
        {{9}, {10}, ref, -1.5f, "Orbenne prompt audio invalid: speed must be > 0 (got -1.5)"},
        {{9}, {10}, ref, std::nanf(""), "Orbenne prompt audio invalid: speed must be > 0 (got nan)"},
        {{9}, {std::int64_t{1} << 40}, ref, 1.0f,
         "Orbenne tokenizer failure: token id 1099511627776 does not fit the 32-bit tokens input"},
        {{9}, {10}, std::vector<float>(5000, 0.0f), 1.0f, "Orbenne prompt audio invalid: prompt audio is silent"},
        {{9}, {10}, std::vector<float>(127, 0.5f), 1.0f,
         "Orbenne prompt audio invalid: prompt too short for one mel frame"},
        {{9}, spoken(255, 9), ref, 1.0f,
         "Orbenne input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        // 255 tokens pass the token check and stop at the frame limit.
        {{9}, spoken(254, 9), ref, 1.0f,
         "Orbenne input exceeds the fixed CoreML shape bucket: features length 23970 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {spoken(100), {10}, ref, 1.0f,
         "Orbenne tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
        {{9}, {10, 11, 12, 13}, reference(139), 1.0f,
         "Orbenne input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket "
         "(555)"},
        {spoken(100), spoken(100, 9), reference(2), 1.0f,
         "Orbenne duration estimate is degenerate: features length 4 < token count 200 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.prompt, c.text, c.audio, c.speed), c.expected) << c.expected;
    // The summary line that a successful pass logs must not appear for a refused input.
    EXPECT_EQ(log.log->count("Orbenne synth: "), 0u);
}

// The noise is a SplitMix64 stream (seed 0 stands for 0xDEADBEEFCAFEBABE)
// turned into normals by the cosine branch of Box-Muller.
TEST(OrbenneSynthesizerNoise, SeededNormalsMatchAHandReading) {
    // Written out here on its own, so that the synthesizer's generator is compared with a second
    // implementation and not with itself. The state is taken by reference because successive draws
    // have to continue one stream.
    const auto splitMix = [](std::uint64_t& state) {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{42}, std::uint64_t{0xDEADBEEFCAFEBABEull}}) {
        std::uint64_t state = seed;
        const auto values = OrbenneSynthesizer::initialNoise(50, seed);
        for (float value : values) {
            // Each value uses two draws, first the radius and then the angle; swapping them would
            // change every value. The shift keeps the top 53 bits, which a double holds exactly,
            // and the factor 2^-53 brings them into [0, 1).
            const double u1 = static_cast<double>(splitMix(state) >> 11) * 0x1.0p-53;
            const double u2 = static_cast<double>(splitMix(state) >> 11) * 0x1.0p-53;
            // The comparison is exact, so the work has to be done in double and narrowed to float
            // once, at the end.
            EXPECT_EQ(value, static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2)));
        }
    }
    EXPECT_EQ(OrbenneSynthesizer::initialNoise(1000, 0), OrbenneSynthesizer::initialNoise(1000, 0xDEADBEEFCAFEBABEull));
    EXPECT_NE(OrbenneSynthesizer::initialNoise(1000, 1), OrbenneSynthesizer::initialNoise(1000, 2));
    // Sanity of the distribution over many values.
    const auto many = OrbenneSynthesizer::initialNoise(200000, 5);
    double sum = 0, squares = 0;
    for (float v : many) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    // For 200000 independent normals the mean strays by about 0.002 and the mean square by about
    // 0.003, so both tolerances leave ample room. The fixed seed makes the outcome the same on
    // each run.
    EXPECT_NEAR(sum / many.size(), 0.0, 0.01);
    EXPECT_NEAR(squares / many.size(), 1.0, 0.02);
}

// Model outputs that are missing or laid out otherwise than the pass reads
// them are errors naming the stage, never reads past the storage.
TEST(OrbenneSynthesizerModels, MissingOrMisshapenOutputsNameTheStage) {
    TempDir root;
    fs::copy(testsupport::orbenneRepository(), root.path() / "orbenne", fs::copy_options::recursive);
    // Builds a model that ignores its input and returns one array under the given name, shape and
    // type. The inner lambda captures by value because it is called long after these parameters
    // are gone.
    const auto fake = [](std::string output, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
        ml::FakeModel model;
        model.predict = [=](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            out.set(output, ml::MLFeatureValue(ml::MLMultiArray(shape, type)));
            return out;
        };
        return model;
    };
    struct Case {
        std::string bundle, output;
        std::vector<std::int64_t> shape;
        ml::MLMultiArrayDataType type;
        std::string expected;
    };
    // Each row spoils one output, and the message must name the stage, the layout and the size of
    // the read. 10 + 10 tokens and the pad slot make the 21 rows of 100 read from the encoder, 94
    // + 94 frames the 188 rows from the decoder, and 93 x 512 the 47616 samples from the vocoder.
    // The one-dimensional audio has 282 x 512 = 144384 values, more than enough, but is refused
    // for lacking the leading dimension of 1.
    const std::vector<Case> cases{
        {"TextEncoder.mlmodelc", "embeds", {1, 256, 100}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at TextEncoder: no token_embeds"},
        {"TextEncoder.mlmodelc", "token_embeds", {1, 256, 99}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at TextEncoder: unexpected output layout: shape [1, 256, 99] strides [25344, 99, 1] "
         "dtype 65568 for 21\u00d7100 read"},
        {"TextEncoder.mlmodelc", "token_embeds", {1, 256, 100}, ml::MLMultiArrayDataType::float16,
         "Orbenne inference failed at TextEncoder: unexpected output layout: shape [1, 256, 100] strides [25600, 100, "
         "1] dtype 65552 for 21\u00d7100 read"},
        {"FmDecoder.mlmodelc", "velocity", {1, 1024, 100}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at FmDecoder step 0: no v output"},
        {"FmDecoder.mlmodelc", "v", {1, 100, 100}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at FmDecoder step 0: unexpected output layout: shape [1, 100, 100] strides [10000, "
         "100, 1] dtype 65568 for 188\u00d7100 read"},
        {"Vocoder282.mlmodelc", "wave", {1, 1000}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at Vocoder282: no audio output"},
        {"Vocoder282.mlmodelc", "audio", {144384}, ml::MLMultiArrayDataType::float32,
         "Orbenne inference failed at Vocoder282: unexpected output layout: shape [144384] strides [1] dtype 65568 for "
         "1\u00d747616 read"},
    };
    for (const Case& c : cases) {
        // The registration has to end with each turn of the loop: the FmDecoder rows must get past
        // TextEncoder, which a spoiled encoder left over from an earlier row would prevent.
        const auto registration = ml::FakeModelBackend::registerModel(c.bundle, fake(c.output, c.shape, c.type));
        auto store = std::make_shared<OrbenneModelStore>(root.path(), "gpu");
        store->loadIfNeeded();
        const OrbenneSynthesizer synthesizer(store);
        EXPECT_EQ(errorText([&] { (void)synthesizer.synthesize(spoken(10), spoken(10, 30), reference(94), 1.0f, 1); }),
                  c.expected);
    }

    // A vocoder giving fewer samples than (G - 1) x 512 gives what it has.
    const auto registration = ml::FakeModelBackend::registerModel(
        "Vocoder282.mlmodelc", fake("audio", {1, 1000}, ml::MLMultiArrayDataType::float32));
    auto store = std::make_shared<OrbenneModelStore>(root.path(), "gpu");
    store->loadIfNeeded();
    // The full length would be 47616. A short array with the expected two dimensions is accepted
    // and sets the length of the output, unlike the wrong layouts above.
    EXPECT_EQ(OrbenneSynthesizer(store).synthesize(spoken(10), spoken(10, 30), reference(94), 1.0f, 1).samples.size(),
              1000u);

    // Models not loaded.
    const OrbenneSynthesizer unloaded(std::make_shared<OrbenneModelStore>(root.path(), "gpu"));
    // Synthesis does not load the models on demand; without loadIfNeeded it stops with this error.
    EXPECT_EQ(errorText([&] { (void)unloaded.synthesize(spoken(10), spoken(10, 30), reference(94), 1.0f, 1); }),
              "Orbenne is not initialized. Call initialize() first.");
}

// What the models are given: the ids with the pad slot masked like the
// padding, the reference's frames scaled by 0.1 as speech, the frame mask,
// the guidance scale, the schedule's times and the seeded noise as the
// first state.
TEST(OrbenneSynthesizerModels, ModelsReceiveTheConditionsAndTheSeededNoise) {
    TempDir root;
    fs::copy(testsupport::orbenneRepository(), root.path() / "orbenne", fs::copy_options::recursive);
    // One entry per model call, in call order, mapping input names to values.
    std::vector<std::map<std::string, std::vector<float>>> seen;
    // Copies each input into plain floats at the moment of the call, so that whatever happens to
    // the arrays between steps cannot alter what was recorded.
    const auto record = [&](const ml::MLFeatureProvider& input) {
        std::map<std::string, std::vector<float>> values;
        for (const auto& name : input.featureNames()) {
            const auto array = *input.featureValue(name)->multiArrayValue();
            std::vector<float> flat(static_cast<std::size_t>(array.count()));
            for (std::int64_t i = 0; i < array.count(); ++i) flat[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
            values[name] = std::move(flat);
        }
        seen.push_back(std::move(values));
    };
    // Zeros in the layout the pass expects let it run to the end; a zero velocity also keeps the
    // state from moving, which the checks on x rely on.
    const auto zeros = [](std::string output, std::vector<std::int64_t> shape) {
        ml::MLDictionaryFeatureProvider out;
        out.set(output, ml::MLFeatureValue(ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::float32)));
        return out;
    };
    ml::FakeModel encoder, decoder, vocoder;
    encoder.predict = [&](const ml::MLFeatureProvider& input, ml::MLState*) {
        record(input);
        return zeros("token_embeds", {1, 256, 100});
    };
    decoder.predict = [&](const ml::MLFeatureProvider& input, ml::MLState*) {
        record(input);
        return zeros("v", {1, 1024, 100});
    };
    vocoder.predict = [&](const ml::MLFeatureProvider& input, ml::MLState*) {
        record(input);
        return zeros("audio", {1, 282 * 512});
    };
    const auto encoderRegistration = ml::FakeModelBackend::registerModel("TextEncoder.mlmodelc", encoder);
    const auto vocoderRegistration = ml::FakeModelBackend::registerModel("Vocoder282.mlmodelc", vocoder);
    const auto decoderRegistration = ml::FakeModelBackend::registerModel("FmDecoder.mlmodelc", decoder);
    auto store = std::make_shared<OrbenneModelStore>(root.path(), "gpu");
    store->loadIfNeeded();

    // At level 0.3 the reference is loud enough not to be raised, so the mel frames extracted from
    // the raw audio below are the ones the pass works with.
    const auto audio = reference(94);
    const Ids prompt = spoken(10), text{30, 1, 31};
    (void)OrbenneSynthesizer(store).synthesize(prompt, text, audio, 1.0f, 99);
    ASSERT_EQ(seen.size(), 6u);  // the encoder, four decoder steps, the vocoder

    const auto& tokens = seen[0].at("tokens");
    const auto& tokenMask = seen[0].at("padding_mask");
    for (std::size_t i = 0; i < 256; ++i) {
        // 10 prompt and 3 text ids fill slots 0 to 12. Slot 13 is the pad slot: its id is 0 and
        // its mask 1, just as in the slots after it.
        const float id = i < 10 ? static_cast<float>(prompt[i]) : i < 13 ? static_cast<float>(text[i - 10]) : 0.0f;
        EXPECT_EQ(tokens[i], id) << i;
        EXPECT_EQ(tokenMask[i], i < 13 ? 0.0f : 1.0f) << i;
    }

    const int F = 94 + 29;  // ceil(9.4 x 3)
    const auto mel = OrbenneMelExtractor().extract(audio);
    const auto noise = OrbenneSynthesizer::initialNoise(static_cast<std::size_t>(F) * 100, 99);
    // The start time of each step; the closing 1.0 of the schedule is only an end point and is
    // never given to the decoder.
    const float times[] = {0.0f, 1.0f / 7.0f, 1.0f / 3.0f, 0.6f};
    for (int k = 0; k < 4; ++k) {
        const auto& step = seen[static_cast<std::size_t>(k) + 1];
        EXPECT_NEAR(step.at("t")[0], times[k], 1e-6f) << k;
        EXPECT_EQ(step.at("guidance_scale")[0], 3.0f);
        const auto& speech = step.at("speech_condition");
        const auto& mask = step.at("padding_mask");
        for (int f = 0; f < 1024; ++f) {
            EXPECT_EQ(mask[static_cast<std::size_t>(f)], f < F ? 0.0f : 1.0f) << f;
            // Steps of 33 check bands 0, 33, 66 and 99, so both edges are covered without
            // comparing all 100 bands in each of 1024 frames.
            for (int b = 0; b < 100; b += 33) {
                // Past the 94 reference frames the condition is zero even where the mask is open:
                // frames 94 to 122 are the ones to be generated.
                const float expected = f < 94 ? mel[static_cast<std::size_t>(f)][static_cast<std::size_t>(b)] * 0.1f : 0.0f;
                ASSERT_EQ(speech[static_cast<std::size_t>(f * 100 + b)], expected) << f << " " << b;
            }
        }
    }
    // v = 0 leaves the state as it started: the seeded noise, zero past F.
    const auto& x = seen[1].at("x");
    // The noise covers 123 x 100 = 12300 values, frame by frame.
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(x[i], i < noise.size() ? noise[i] : 0.0f) << i;
    const auto& last = seen[4].at("x");
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(last[i], x[i], 1e-6f) << i;

    // The vocoder hears the generated frames unscaled, then the silent frame's
    // level (not zero) to the end of its 282-frame bucket.
    const auto& mel282 = seen[5].at("mel");
    ASSERT_EQ(mel282.size(), 100u * 282);
    // 123 - 94 = 29 generated frames.
    const int G = F - 94;
    for (int b = 0; b < 100; ++b) {
        for (int j = 0; j < 282; ++j) {
            // The vocoder input is laid out band by band, the decoder state frame by frame, hence
            // the two different index formulas. The factor 10 undoes the 0.1 scaling that the mel
            // values have inside the decoder.
            const float value = mel282[static_cast<std::size_t>(b * 282 + j)];
            if (j < G)
                ASSERT_NEAR(value, noise[static_cast<std::size_t>((94 + j) * 100 + b)] * 10.0f, 1e-4f) << b << " " << j;
            else
                ASSERT_NEAR(value, -16.118095f, 1e-5f) << b << " " << j;
        }
    }
}

}  // namespace orbenneSynthesizerTests
