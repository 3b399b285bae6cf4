/*
 * Tests the Supertonic-3 synthesizer from text to samples, then its latent sampler and array
 * helpers on their own. The generated models turn each character of the tagged text into one
 * 3072-sample frame with a tone set by the character's id, so the audio can be read back and
 * compared with the text. A rig loads a store and hands it to the synthesizer, whose result passes
 * through duration, text, estimator and vocoder stages. Other tests replace single stages with
 * fakes or feed fixed random numbers, so that errors and lengths can be predicted exactly.
 */
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/Supertonic3Fixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace supertonic3SynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::caughtCase;
using E = Supertonic3Error;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Samples per latent frame: a base chunk of 512 times a compression factor of 6.
constexpr int kFrame = 3072;
// Width in Hz of one frequency bin over a frame, 44100 / 3072 = about 14.36. A tone at a whole
// multiple of it completes whole cycles within a frame.
constexpr double kBin = 44100.0 / kFrame;

// A base folder holding the generated model folder "supertonic-3".
struct GeneratedBase {
    TempDir dir;
    // `options` alter the generated folder, such as "sample_rate=24000". A test that needs them
    // builds its own base and leaves the shared one as it is.
    explicit GeneratedBase(const std::vector<std::string>& options = {}) {
        testsupport::writeSupertonic3Repo(dir.path() / "supertonic-3", options);
    }
    fs::path repo() const { return dir.path() / "supertonic-3"; }
};

// One generated folder serves many tests, so they must only read it. The object is made on first
// use and never deleted, which also means the TempDir destructor never runs for it.
const GeneratedBase& shared() {
    static const GeneratedBase* base = new GeneratedBase();
    return *base;
}

std::vector<std::int64_t> indexerOf(const fs::path& repo) {
    return nlohmann::json::parse(orvanta::platform::files::readFile(repo / "unicode_indexer.json"))
        .get<std::vector<std::int64_t>>();
}

Supertonic3VoiceStyle voice(const fs::path& repo, const std::string& name) {
    return Supertonic3VoiceStyle::load(repo / "voice_styles" / (name + ".json"));
}

// A store and a synthesizer over the same base folder. `store` must stay declared before
// `synthesizer`, because members are initialized in that order and the synthesizer is built from
// it. Sharing the store lets a test unload it underneath the synthesizer.
struct Rig {
    std::shared_ptr<Supertonic3ModelStore> store;
    Supertonic3Synthesizer synthesizer;

    // The store is given the base and adds "supertonic-3" itself, while the indexer path has to
    // spell it out. Any fake model must be registered before this runs, since the models are
    // loaded here.
    Rig(const fs::path& base, VE build, Supertonic3LatentSampler::Rng rng = {})
        : store(std::make_shared<Supertonic3ModelStore>(base, ml::MLComputeUnits::cpuOnly, build)),
          synthesizer(AppLogger("Supertonic3Synthesizer"), store,
                      Supertonic3UnicodeProcessor{indexerOf(base / "supertonic-3")}, std::move(rng)) {
        store->loadIfNeeded();
    }
};

// The id a scalar has in the generated table (negative entries read as 0).
int idOf(char32_t scalar) {
    if (scalar == U'~' || scalar >= 0x3100) return 0;
    return 1 + static_cast<int>(scalar % 80);
}

// The generated vocoder's tone for a frame value.
double toneFor(double v) { return (10 + 2 * v) * kBin; }

// Frame t of the audio, one frame per latent position.
std::vector<double> frameTones(const std::vector<float>& samples, std::size_t frames) {
    std::vector<double> out;
    for (std::size_t t = 0; t < frames && (t + 1) * kFrame <= samples.size(); ++t)
        out.push_back(nimbrel::testing::dominantFrequency(std::span(samples).subspan(t * kFrame, kFrame), 44100.0));
    return out;
}

// The generated duration predictor's answer at the default speed, in seconds.
float durationFor(std::size_t scalars, float speed) {
    return Supertonic3Synthesizer::adjustedDurations({static_cast<float>(scalars) * kFrame * 1.05f / 44100.0f}, speed)[0];
}

TEST(Supertonic3SynthesizerTest, AudioSpellsTheTaggedTextOneFramePerScalar) {
    const std::u32string tagged = U"<en>Hi~ \u4E2D.</en>";
    for (const VE build : {VE::defaultBuild(), VE::dynamic(Q::int8), VE::fp16Dynamic()}) {
        // The offset is what the voice adds to every id. Hearing it in the tones shows that the
        // style values reach the output; running it for three builds shows that padding to a
        // bucket does not change the audio.
        for (const auto& [name, offset] : std::vector<std::pair<std::string, int>>{{"M1", 0}, {"F2", 2}}) {
            Rig rig(shared().dir.path(), build);
            const auto result = rig.synthesizer.infer("Hi~ \u4E2D", "en", voice(shared().repo(), name), 8, 1.05f);
            const float d = durationFor(tagged.size(), 1.05f);
            EXPECT_FLOAT_EQ(result.duration, d);
            // The sample count is truncated, not rounded. A duration just below a frame boundary
            // therefore loses the last sample.
            EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(d * 44100.0f));
            const auto tones = frameTones(result.samples, tagged.size());
            ASSERT_EQ(tones.size(), tagged.size() - 1);  // the last frame is cut a few samples short
            for (std::size_t t = 0; t < tones.size(); ++t) {
                const int v = idOf(tagged[t]) + offset;
                // Unknown characters (the table's -1, past the table) are id 0: silent for M1.
                if (v == 0)
                    EXPECT_EQ(tones[t], 0.0) << t;
                else
                    EXPECT_NEAR(tones[t], toneFor(v), 1.0) << name << " frame " << t;
            }
        }
    }
}

TEST(Supertonic3SynthesizerTest, SpeedScalesTheDurationDownToItsFloor) {
    Rig rig(shared().dir.path(), VE::defaultBuild());
    const Supertonic3VoiceStyle m1 = voice(shared().repo(), "M1");
    const std::size_t scalars = std::u32string(U"<en>Hello there.</en>").size();
    struct Row {
        float speed;
        float duration;
    };
    // 21 scalars give 21 * 3072 * 1.05 / 44100 = 1.536 s at speed 1. Speed 2 halves that to 0.768
    // s, and the floor of 0.05 stretches it to 30.72 s, which is 441 latent frames.
    const float raw = static_cast<float>(scalars) * kFrame * 1.05f / 44100.0f;
    // Speed 0 and below count as 0.05: 20 times slower, the 256 bucket.
    for (const Row row : {Row{2.0f, raw / 2.0f}, Row{1.0f, raw}, Row{0.0f, raw / 0.05f}, Row{-3.0f, raw / 0.05f}}) {
        const auto result = rig.synthesizer.infer("Hello there", "en", m1, 2, row.speed);
        EXPECT_NEAR(result.duration, row.duration, row.duration * 1e-5) << row.speed;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.duration * 44100.0f)) << row.speed;
        // Slower speech holds the text in its first frames, then silence (256 bucket at speed 0).
        const std::u32string tagged = U"<en>Hello there.</en>";
        const auto tones = frameTones(result.samples, scalars + 2);
        // At speed 2 the audio holds just 11 whole frames for 21 scalars, so the comparison stops
        // at the shorter of the two.
        for (std::size_t t = 0; t < std::min(tones.size(), scalars); ++t)
            EXPECT_NEAR(tones[t], toneFor(idOf(tagged[t])), 1.0) << row.speed << " frame " << t;
        // The rows below speed 1 are long enough to fill both extra frames, so these two indexes
        // exist. At speed 2 they would be past the end.
        if (row.speed < 1.0f) {
            EXPECT_EQ(tones[scalars], 0.0);
            EXPECT_EQ(tones[scalars + 1], 0.0);
        }
    }
    // A style asking for a negative length gets the 0.05 s floor: one frame, cut to 2205 samples.
    Supertonic3VoiceStyle shrunk = m1;
    shrunk.dpValues[0] = -1000.0f;
    const auto shortest = rig.synthesizer.infer("Hello there", "en", shrunk, 2, 1.0f);
    EXPECT_FLOAT_EQ(shortest.duration, 0.05f);
    EXPECT_EQ(shortest.samples.size(), 2205u);
}

// With no steps the noise itself is vocoded; its draws come u1 then u2.
TEST(Supertonic3SynthesizerTest, ZeroStepsVocodeTheMaskedNoise) {
    std::vector<float> draws;
    int k = 0;
    // The generator is called by the synthesizer during infer and refers to `draws` and `k`, so
    // both are declared before the rig and outlive it.
    Rig rig(shared().dir.path(), VE::defaultBuild(), [&] {
        // Even calls supply u1 = 0.5 and odd calls u2 = 0. If the order were swapped, u1 would be
        // 0 and the tone would come out different.
        const float u = (k++ % 2 == 0) ? 0.5f : 0.0f;
        draws.push_back(u);
        return u;
    });
    const auto result = rig.synthesizer.infer("Hi", "en", voice(shared().repo(), "M1"), 0, 1.05f);
    const std::size_t frames = std::u32string(U"<en>Hi.</en>").size();
    // Two draws for each of 144 channels and 12 frames make 3456. The count follows the real
    // length, not the 128 positions of the padded bucket.
    EXPECT_EQ(draws.size(), 2u * 144 * frames);
    // sqrt(-2 * ln 0.5) is about 1.177, which puts the tone at bin 12.35, or about 177 Hz. This
    // lies between two bins, unlike the tones of whole ids.
    const double v = std::sqrt(-2.0 * std::log(0.5));  // cos(0) = 1 in every channel
    for (const double tone : frameTones(result.samples, frames - 1)) EXPECT_NEAR(tone, toneFor(v), 3.0);

    // Any steps land on the text whatever the noise.
    const auto noisy = Rig(shared().dir.path(), VE::defaultBuild()).synthesizer.infer("Hi", "en", voice(shared().repo(), "M1"), 3, 1.05f);
    // A constant 0.25 makes the cosine of a quarter turn, about 0, so this run starts from almost
    // no noise. The other run uses the default generator, and both must still end on the same
    // samples.
    const auto calm = Rig(shared().dir.path(), VE::defaultBuild(), [] { return 0.25f; })
                          .synthesizer.infer("Hi", "en", voice(shared().repo(), "M1"), 3, 1.05f);
    ASSERT_EQ(noisy.samples.size(), calm.samples.size());
    for (std::size_t i = 0; i < calm.samples.size(); ++i) ASSERT_NEAR(noisy.samples[i], calm.samples[i], 1e-4) << i;
}

// The configuration's rate sets the latent length and the cut.
TEST(Supertonic3SynthesizerTest, TheConfiguredRateDrivesLengths) {
    const GeneratedBase slow({"sample_rate=24000"});
    // Two uniforms are drawn per latent value: the draws count the latent frames.
    std::size_t draws = 0;
    Rig rig(slow.dir.path(), VE::fp16Dynamic(), [&] {
        ++draws;
        return 0.25f;
    });
    ASSERT_EQ(rig.store->config().ae.sampleRate, 24000);
    const std::size_t scalars = std::u32string(U"<en>Hello there.</en>").size();
    const auto result = rig.synthesizer.infer("Hello there", "en", voice(slow.repo(), "M1"), 1, 1.05f);
    // The generated predictor always answers in terms of 44100, so the duration stays about 1.463
    // s. Only the conversion into samples uses 24000, giving 35108.
    const float d = durationFor(scalars, 1.05f);
    const auto w = static_cast<std::size_t>(d * 24000.0f);
    EXPECT_EQ(result.samples.size(), w);
    // 12 latent frames where 44.1 kHz needs 21.
    EXPECT_EQ((w + kFrame - 1) / kFrame, 12u);
    EXPECT_EQ(draws, 2u * 144 * 12);
    // The frames spell the text's first scalars.
    const std::u32string tagged = U"<en>Hello there.</en>";
    // 35108 samples hold 11 whole frames and a partial twelfth. The tones are still measured as if
    // at 44100 because the generated vocoder shapes a frame by its samples, whatever rate is
    // configured.
    const auto tones = frameTones(result.samples, 11);
    ASSERT_EQ(tones.size(), 11u);
    for (std::size_t t = 0; t < tones.size(); ++t) EXPECT_NEAR(tones[t], toneFor(idOf(tagged[t])), 1.0) << t;
}

TEST(Supertonic3SynthesizerTest, InputsAndCallerContractsAreChecked) {
    Rig rig(shared().dir.path(), VE::defaultBuild());
    const Supertonic3VoiceStyle m1 = voice(shared().repo(), "M1");
    Supertonic3VoiceStyle thin = m1;
    // The style tensor needs 50 * 256 = 12800 values. Three of them must be refused with the
    // expected shape in the error, before a model gets to see the data.
    thin.ttlValues.resize(3);
    const auto shape = caughtCase<E, E::InvalidTensorShape>([&] { rig.synthesizer.infer("Hi", "en", thin, 1, 1.0f); });
    EXPECT_EQ(shape.stage, "tensor");
    EXPECT_EQ(shape.expected, "[1, 50, 256]");
    EXPECT_TRUE(shape.got.starts_with("len=3 (Supertonic3 makeFloat32 tensor shape mismatch")) << shape.got;

    caughtCase<E, E::UnsupportedLanguage>([&] { rig.synthesizer.infer("Hi", "xx", m1, 1, 1.0f); });
    // The emoji and the spaces are removed by text cleaning. The check must come after that step,
    // since the raw string is not empty.
    caughtCase<E, E::EmptyText>([&] { rig.synthesizer.infer(" \U0001F600 ", "en", m1, 1, 1.0f); });
    // A negative step count is a caller's mistake and raises std::invalid_argument, not a
    // Supertonic3Error. Zero steps are allowed.
    EXPECT_THROW(rig.synthesizer.infer("Hi", "en", m1, -1, 1.0f), std::invalid_argument);

    // Past the largest bucket: ten times the limit's worth of text at speed 0.05.
    const std::string longText(100, 'a');
    EXPECT_EQ((caughtCase<E, E::InferenceFailed>([&] { rig.synthesizer.infer(longText, "en", m1, 1, 0.0f); }).stage),
              "vector_estimator");

    // The synthesizer holds no models of its own that outlive the store's: once unloaded, the next
    // call fails instead of running on old ones.
    rig.store->unload();
    caughtCase<E, E::NotInitialized>([&] { rig.synthesizer.infer("Hi", "en", m1, 1, 1.0f); });
}

// Fake stages answering wrongly, one at a time, in front of the generated ones.
TEST(Supertonic3SynthesizerTest, StageFailuresNameTheStage) {
    const Supertonic3VoiceStyle m1 = voice(shared().repo(), "M1");
    // Builds a model that gives the same outputs whatever it is asked. The lambda keeps its own
    // copy of the map, so the model can be moved into a row and used later.
    const auto answering = [](std::map<std::string, ml::MLFeatureValue> outputs) {
        ml::FakeModel model;
        model.predict = [outputs](const ml::MLFeatureProvider&, ml::MLState*) {
            return ml::MLDictionaryFeatureProvider(outputs);
        };
        return model;
    };
    const auto floats = [](std::vector<float> values, std::vector<std::int64_t> shape) {
        return ml::MLFeatureValue(Supertonic3MultiArray::makeFloat32(values, std::move(shape)));
    };
    struct Row {
        std::string bundle;
        ml::FakeModel model;
        std::string message;
    };
    ml::FakeModel failing;
    failing.predict = [](const ml::MLFeatureProvider&, ml::MLState*) -> ml::MLDictionaryFeatureProvider {
        throw ml::MLModelError(ml::MLModelError::Code::generic, "engine stopped");
    };
    std::vector<Row> rows;
    rows.push_back({"DurationPredictor.mlmodelc", answering({}), "Supertonic3 duration_predictor inference failed: missing 'duration' output"});
    rows.push_back({"DurationPredictor.mlmodelc", answering({{"duration", floats({0.5f, 0.5f}, {2})}}),
                    "Supertonic3 duration_predictor tensor shape mismatch: expected 1 value(s), got count=2"});
    rows.push_back({"DurationPredictor.mlmodelc", answering({{"duration", floats({std::numeric_limits<float>::infinity()}, {1})}}),
                    "Supertonic3 duration_predictor inference failed: duration inf s is out of range"});
    // Finite but absurd lengths are refused like infinity, before a latent of that size is
    // allocated. NaN is treated differently: it becomes the 0.05 s floor, as the end of this test
    // shows.
    rows.push_back({"DurationPredictor.mlmodelc", answering({{"duration", floats({1e9f}, {1})}}),
                    "Supertonic3 duration_predictor inference failed: duration 1000000000.000000 s is out of range"});
    // An output with the right name but an integer instead of an array counts as missing.
    rows.push_back({"TextEncoder.mlmodelc", answering({{"text_emb", ml::MLFeatureValue(std::int64_t{3})}}),
                    "Supertonic3 text_encoder inference failed: missing 'text_emb' output"});
    // "Hi" becomes 12 scalars, about 12.6 frames at speed 1, so the 128 bucket is the one loaded
    // and the one to replace. Its answer must have the padded size, hence 128 in the message.
    rows.push_back({"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc", answering({{"denoised_latent", floats({1, 2, 3, 4, 5}, {5})}}),
                    "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=5"});
    rows.push_back({"VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc", answering({}),
                    "Supertonic3 vector_estimator inference failed: missing 'denoised_latent' output"});
    rows.push_back({"Vocoder.mlmodelc", answering({}), "Supertonic3 vocoder inference failed: missing 'wav' output"});
    rows.push_back({"Vocoder.mlmodelc", failing, "Supertonic3 vocoder inference failed: engine stopped"});
    for (auto& row : rows) {
        // Fakes are matched by bundle file name without the folder. The registration must end with
        // its iteration: an earlier stage's fault left in place would be reported instead of the
        // vocoder's.
        const auto registration =
            ml::FakeModelBackend::registerModel(fs::path(row.bundle).filename().string(), std::move(row.model));
        Rig rig(shared().dir.path(), VE::defaultBuild());
        try {
            rig.synthesizer.infer("Hi", "en", m1, 2, 1.0f);
            ADD_FAILURE() << "no error for " << row.message;
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }

    // A vocoder shorter than the duration is returned whole; a NaN duration is the floor.
    const auto shortVocoder = ml::FakeModelBackend::registerModel("Vocoder.mlmodelc", answering({{"wav", floats({0.1f, 0.2f}, {1, 2})}}));
    // Both registrations stay alive for this last run. The NaN duration becomes 0.05 s, which
    // would be 2205 samples, but the vocoder has two and the result is not padded.
    const auto nanDuration = ml::FakeModelBackend::registerModel(
        "DurationPredictor.mlmodelc", answering({{"duration", floats({std::nanf("")}, {1})}}));
    Rig rig(shared().dir.path(), VE::defaultBuild());
    const auto result = rig.synthesizer.infer("Hi", "en", m1, 1, 1.0f);
    EXPECT_EQ(result.samples, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_FLOAT_EQ(result.duration, 0.05f);
}

TEST(Supertonic3LatentSamplerTest, NoiseMaskAndLengthsFollowTheDurations) {
    std::vector<float> sequence;
    // Repeatable values from 0 up to just under 1. The very first is 0, which exercises the lower
    // limit on u1; without it the logarithm would be infinite.
    for (int i = 0; i < 2 * 144 * 15 * 2; ++i) sequence.push_back(static_cast<float>((i * 37) % 101) / 101.0f);
    std::size_t at = 0;
    const auto sample = Supertonic3LatentSampler::sampleNoisyLatent(std::vector<float>{1.0f, 0.1f}, 44100, 512, 6, 24,
                                                                    [&] { return sequence[at++]; });
    // 1 s at 44.1 kHz is 44100 samples: ceil(44100 / 3072) = 15 frames; 0.1 s gives 2.
    EXPECT_EQ(sample.dims, (Supertonic3LatentSampler::Dims{2, 144, 15}));
    // Masked positions use up their two draws as well. That keeps the position of a value in the
    // sequence independent of the durations.
    EXPECT_EQ(at, 2u * 144 * 15 * 2);
    for (std::size_t b = 0; b < 2; ++b)
        for (std::size_t c = 0; c < 144; c += 47)
            for (std::size_t t = 0; t < 15; ++t) {
                // Values are stored by batch, then channel, then time. For b = 1, c = 47, t = 2
                // the index is 191 * 15 + 2 = 2867, with draws 5734 and 5735; that value is masked
                // to 0 because the second item has two frames.
                const std::size_t i = (b * 144 + c) * 15 + t;
                const float u1 = sequence[2 * i], u2 = sequence[2 * i + 1];
                const float expected = (b == 1 && t >= 2) ? 0.0f
                                                          : std::sqrt(-2.0f * std::log(std::max(u1, 0.0001f))) *
                                                                std::cos(6.283185f * u2);
                EXPECT_FLOAT_EQ(sample.noisyLatent[i], expected) << b << " " << c << " " << t;
            }
    // One row of 15 for each item: the first is all ones, the second has two ones and then 13
    // zeros. The mask has a single channel that serves all 144.
    std::vector<float> mask(30, 0.0f);
    std::fill_n(mask.begin(), 15, 1.0f);
    std::fill_n(mask.begin() + 15, 2, 1.0f);
    EXPECT_EQ(sample.latentMask, mask);

    // No durations is a valid request: the batch and the length are both 0, and the channel count
    // is still reported.
    const auto empty = Supertonic3LatentSampler::sampleNoisyLatent(std::vector<float>{}, 44100, 512, 6, 24, [] { return 0.5f; });
    EXPECT_EQ(empty.dims, (Supertonic3LatentSampler::Dims{0, 144, 0}));
    // 1e6 s would mean 4.41e10 samples, so a finite value can be refused too. A chunk size of 0,
    // checked next, would make the frame size a zero divisor.
    for (const float bad : {std::numeric_limits<float>::infinity(), std::nanf(""), 1e6f})
        EXPECT_THROW(Supertonic3LatentSampler::sampleNoisyLatent(std::vector<float>{bad}, 44100, 512, 6, 24), std::invalid_argument);
    EXPECT_THROW(Supertonic3LatentSampler::sampleNoisyLatent(std::vector<float>{1.0f}, 44100, 0, 6, 24), std::invalid_argument);
    // Lengths are limited to the width: 0 gives an empty row, 2 a partial one, and 9 fills its
    // three places without running into the next row.
    EXPECT_EQ(Supertonic3LatentSampler::mask(std::vector<std::int64_t>{0, 2, 9}, 3),
              (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1}));

    // The range includes 0 and excludes 1. Random draws can only sample this, so a pass is
    // evidence rather than proof.
    for (int i = 0; i < 1000; ++i) {
        const float u = Supertonic3LatentSampler::systemUniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Supertonic3MultiArrayTest, ArraysAreCheckedAndReadInOrder) {
    const auto a = Supertonic3MultiArray::makeFloat32(std::vector<float>{1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(a.shape(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(a), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // An empty shape describes a scalar: the product of no dimensions is 1, so exactly one value
    // is required.
    EXPECT_EQ(Supertonic3MultiArray::makeFloat32(std::vector<float>{7}, {}).count(), 1);
    EXPECT_EQ(std::string(caughtCase<E, E::InvalidTensorShape>([] {
                  Supertonic3MultiArray::makeFloat32(std::vector<float>{1, 2, 3, 4, 5}, {2, 3});
              }).expected),
              "6 (shape [2, 3])");
    EXPECT_STREQ(E(E::InvalidTensorShape{"makeInt32", "6 (shape [2, 3])", "5"}).what(),
                 "Supertonic3 makeInt32 tensor shape mismatch: expected 6 (shape [2, 3]), got 5");
    // A negative dimension must be reported as a shape error under the name of the function
    // called, and not slip through into a size calculation.
    EXPECT_EQ((caughtCase<E, E::InvalidTensorShape>([] {
                  Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>{1}, {1, -1});
              }).stage),
              "makeInt32");

    // Half floats, integers, and a padded layout read logically.
    ml::MLMultiArray half({3}, ml::MLMultiArrayDataType::float16);
    // 0, 0.5 and 1 are exact in half precision, so the values can be compared for equality after
    // conversion.
    for (int i = 0; i < 3; ++i) half.setValue(i, 0.5 * i);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(half), (std::vector<float>{0.0f, 0.5f, 1.0f}));
    const auto ints = Supertonic3MultiArray::makeInt32(std::vector<std::int32_t>{-2, 9}, {2});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(ints), (std::vector<float>{-2, 9}));
    std::vector<float> storage{1, 2, 99, 3, 4, 99};
    // Rows start three values apart but are two wide. Element [1][0] is at storage index 3, and
    // the 99s at indexes 2 and 5 are padding that must not show up in the result.
    const ml::MLMultiArray padded(storage.data(), {2, 2}, ml::MLMultiArrayDataType::float32, {3, 1}, nullptr);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(padded), (std::vector<float>{1, 2, 3, 4}));

    // reshape: as it is when it already fits, converted otherwise.
    const auto flat = Supertonic3MultiArray::makeFloat32(std::vector<float>{1, 2, 3, 4, 5, 6}, {6});
    // Equal data pointers prove that a matching array is handed back without a copy.
    EXPECT_EQ(Supertonic3Synthesizer::reshape(a, {2, 3}).dataPointer(), a.dataPointer());
    const auto reshaped = Supertonic3Synthesizer::reshape(flat, {1, 2, 3});
    EXPECT_EQ(reshaped.shape(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(reshaped), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(Supertonic3Synthesizer::reshape(half, {1, 3})),
              (std::vector<float>{0.0f, 0.5f, 1.0f}));
    // The shape asks for 1 * 144 * 5 = 720 values and the array has 6. Reshape does not pad or cut
    // to make them fit.
    EXPECT_EQ((caughtCase<E, E::InvalidTensorShape>([&] { Supertonic3Synthesizer::reshape(flat, {1, 144, 5}); }).got),
              "count=6");

    // At speed 2, 1 s becomes 0.5 s, while 0.01 s would be 0.005 and is raised to 0.05. NaN ends
    // at the same floor, whether it is the duration or, as in the last check, the speed.
    EXPECT_EQ(Supertonic3Synthesizer::adjustedDurations({1.0f, 0.01f, std::nanf("")}, 2.0f),
              (std::vector<float>{0.5f, 0.05f, 0.05f}));
    EXPECT_EQ(Supertonic3Synthesizer::adjustedDurations({1.0f}, 0.05f), (std::vector<float>{20.0f}));
    EXPECT_EQ(Supertonic3Synthesizer::adjustedDurations({1.0f}, std::nanf("")), (std::vector<float>{0.05f}));
}

}  // namespace supertonic3SynthesizerTests
