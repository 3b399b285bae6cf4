#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2ModelSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace styleTTS2SynthesizerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using C = StyleTTS2Constants;

// Gives the message of the StyleTTS2Error that f throws. When nothing is thrown it gives the text
// \"nothing thrown\", which one test below compares against.
std::string errorText(const std::function<void()>& f) { return testsupport::errorText<StyleTTS2Error>(f); }

// The models of a generated repository folder, with any of them replaced by a
// test's own model. Records which BERT and sampler sizes were asked for.
class FolderModels final : public StyleTTS2ModelSource {
public:
    explicit FolderModels(fs::path folder) : folder_(std::move(folder)) {}

    // Keyed by the full file stem, so \"bert_fp16\" and \"bert_fp16_t64\" are replaced separately.
    // Tests fill it without the lock, so it must be set before synthesis starts.
    std::map<std::string, ml::MLModel> replaced;
    // Holds stems in the order they were asked for, and only for the two models that come in
    // several token sizes.
    std::vector<std::string> requests;

    ml::MLModel textEncoder() override { return model("text_encoder_fp16"); }
    ml::MLModel refEncoder() override { return model("ref_encoder_fp16"); }
    ml::MLModel durationPredictor() override { return model("duration_predictor_fp16"); }
    ml::MLModel fusedF0nHarSource() override { return model("fused_f0n_har_source"); }
    ml::MLModel decoderPre() override { return model("decoder_pre_fp16"); }
    ml::MLModel decoderUpsample() override { return model("decoder_upsample_fp16"); }
    ml::MLModel bertModel(int tokenCount) override { return sized("bert_fp16", tokenCount); }
    ml::MLModel samplerModel(int tokenCount) override { return sized("fused_diffusion_sampler_fp16", tokenCount); }
    // Returns the first size that fits, which is the smallest only while bucketTokenSizes stays in
    // ascending order. 65 tokens give 128.
    int resolveBucket(int tokenCount) override {
        for (const int size : C::bucketTokenSizes) {
            if (size >= tokenCount) return size;
        }
        throw StyleTTS2Error(StyleTTS2Error::NoBucketAvailable{tokenCount});
    }

private:
    // Up to the default size the plain stem is used, above it the bucket is added: 57 tokens give
    // \"bert_fp16\", 58 give \"bert_fp16_t64\". The name is settled before anything is recorded,
    // so a count that fits no bucket throws and leaves requests untouched.
    ml::MLModel sized(const std::string& stem, int tokenCount) {
        const std::string name =
            tokenCount <= C::defaultBertTokens ? stem : stem + "_t" + std::to_string(resolveBucket(tokenCount));
        {
            // The inner block releases the mutex before model() takes it again. It is not
            // recursive, so holding it across that call would deadlock.
            std::lock_guard lock(mutex_);
            requests.push_back(name);
        }
        return model(name);
    }
    // A replacement wins over the file on disk. Otherwise the model is loaded on first use and
    // kept, with the lock held throughout so that concurrent callers load it once.
    ml::MLModel model(const std::string& stem) {
        std::lock_guard lock(mutex_);
        if (const auto it = replaced.find(stem); it != replaced.end()) return it->second;
        auto it = loaded_.find(stem);
        if (it == loaded_.end()) it = loaded_.emplace(stem, ml::MLModel::load(folder_ / (stem + ".mlmodelc"))).first;
        return it->second;
    }

    fs::path folder_;
    std::mutex mutex_;
    std::map<std::string, ml::MLModel> loaded_;
};

// A test's model standing in for a stage: calls `run` (which may call the
// generated model) and keeps what it was given.
struct Stand {
    std::vector<ml::FakeModelBackend::Registration> registrations;
    std::map<std::string, std::vector<std::map<std::string, ml::MLMultiArray>>> seen;

    using Run = std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)>;

    // Builds a fake model, registers it under a name made from the stage and loads it by that
    // name. outputNames fills only the description; what run returns may differ from it, which the
    // fault tests use.
    ml::MLModel add(const std::string& stage, std::vector<std::string> outputNames, Run run) {
        ml::FakeModel fake;
        for (const auto& name : outputNames) {
            ml::MLFeatureDescription description;
            description.name = name;
            description.type = ml::MLFeatureType::multiArray;
            fake.description.outputDescriptionsByName[name] = description;
        }
        // The closure keeps a pointer to this Stand, so the Stand must stay in place for as long
        // as its models are called.
        fake.predict = [this, stage, run](const ml::MLFeatureProvider& input, ml::MLState*) {
            std::map<std::string, ml::MLMultiArray> inputs;
            // Every input must be a multi-array, since the result is dereferenced unchecked.
            for (const auto& name : input.featureNames()) inputs.emplace(name, *input.featureValue(name)->multiArrayValue());
            seen[stage].push_back(inputs);
            return run(input);
        };
        const std::string bundle = "styletts2_stand_" + stage + ".mlmodelc";
        registrations.push_back(ml::FakeModelBackend::registerModel(bundle, std::move(fake)));
        return ml::MLModel::load(bundle);
    }
    // Passes the call through to `real`, keeping the inputs.
    ml::MLModel watch(const std::string& stage, const ml::MLModel& real) {
        std::vector<std::string> names;
        for (const auto& [name, description] : real.modelDescription().outputDescriptionsByName) names.push_back(name);
        return add(stage, names, [real](const ml::MLFeatureProvider& input) { return real.prediction(input); });
    }
    // Calls count from zero. A stage that never ran, or ran fewer times, makes at() throw and
    // fails the test rather than giving an empty result.
    std::vector<float> floats(const std::string& stage, const std::string& input, std::size_t call = 0) const {
        return StyleTTS2MultiArray::extractFloats(seen.at(stage).at(call).at(input));
    }
    std::vector<std::int64_t> shape(const std::string& stage, const std::string& input, std::size_t call = 0) const {
        return seen.at(stage).at(call).at(input).shape();
    }
};

ml::MLDictionaryFeatureProvider outputs(std::map<std::string, ml::MLMultiArray> arrays) {
    ml::MLDictionaryFeatureProvider provider;
    for (auto& [name, array] : arrays) provider.set(name, ml::MLFeatureValue(array));
    return provider;
}

// The fault tests use it for arrays where the shape matters and the values do not.
ml::MLMultiArray filled(std::vector<std::int64_t> shape, float value = 0) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
    return array;
}

// What the generated models make of a token sequence (styletts2_fixtures.py).
struct Expected {
    std::vector<int> durations;
    int totalFrames = 0;
    float amplitude = 0;
};

// Repeats the arithmetic of the generated models on plain numbers. mel is the mean of the
// reference mel, since the test with a real recording passes exactly that.
Expected expectedFor(const std::vector<std::int32_t>& ids, float mel, float alpha, float beta, std::uint64_t seed) {
    StyleTTS2NoiseSource noise(seed);
    // Both blocks come from one generator, so the 256 values must be drawn before the 1024 or
    // every later number shifts.
    const auto noiseIn = noise.nextGaussianArray(256);
    const auto aux = noise.nextGaussianArray(1024);
    // The sampled style is the reference plus 1, with small traces of the noise. Those traces make
    // the seed and the order of the draws visible in the audio.
    const auto sampled = [&](int j) { return mel + 1.0f + 1e-3f * noiseIn[j] + 1e-4f * aux[j]; };
    // Element 0 stands for the decoder half of the style and element 128 for the duration half.
    // With mel 0.2, alpha 0.3 and beta 0.7, ref0 is about 0.3 x 1.2 + 0.7 x 0.2 = 0.5 and s0 about
    // 0.9.
    const float ref0 = alpha * sampled(0) + (1 - alpha) * mel;
    const float s0 = beta * sampled(128) + (1 - beta) * mel;
    Expected expected;
    for (const int id : ids) {
        // Id 43 gives 2 + 43 % 3 = 3 frames, and a fourth when s0 is above 0.5. With mel 0.2 that
        // happens for beta 0.7 but not for beta 0, where s0 stays 0.2.
        expected.durations.push_back(2 + id % 3 + (s0 > 0.5f ? 1 : 0));
        expected.totalFrames += expected.durations.back();
    }
    expected.amplitude = 0.5f * ref0;
    return expected;
}

// One decoded tone: the token id its frequency stands for and its length in samples.
struct Heard {
    int id;
    std::size_t samples;
};

// Token ids and run lengths read back from the samples written as a 24 kHz WAV file.
std::vector<Heard> hear(const std::vector<float>& samples, const fs::path& folder) {
    // Going through a real file also checks that the header carries the 24 kHz rate.
    const fs::path wav = folder / "heard.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(samples, C::sampleRate, false));
    const auto read = nimbrel::testing::readWav(wav);
    EXPECT_EQ(read.sampleRate, 24000);
    std::vector<Heard> heard;
    for (const auto& run : nimbrel::testing::toneRuns(read.samples, read.sampleRate, 150, 20)) {
        // Id n sounds at 200 + 40n Hz, so id 43 is 1920 Hz and the highest, 176, is 7240 Hz.
        // Rounding absorbs an error of just under 20 Hz.
        heard.push_back({static_cast<int>(std::lround((run.frequency - 200) / 40)), run.length});
    }
    return heard;
}

// The runs the pipeline must give: frames delayed by one (the first token
// gains a frame, the last loses one), the tail trimmed.
std::vector<Heard> runsFor(const std::vector<std::int32_t>& ids, const std::vector<int>& durations) {
    std::vector<Heard> runs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Durations 3, 5 and 4 become 4, 5 and 3 frames. A single token gains and loses one, so it
        // keeps its count. Durations are at least 2, so the unsigned subtraction cannot wrap.
        std::size_t frames = static_cast<std::size_t>(durations[i]) + (i == 0 ? 1 : 0) - (i + 1 == ids.size() ? 1 : 0);
        // A frame is 300 samples and the last run also loses the 50 trimmed ones: 4, 5 and 3
        // frames give 1200, 1500 and 850 samples, in all 12 x 300 - 50 = 3550.
        std::size_t length = frames * 300 - (i + 1 == ids.size() ? 50 : 0);
        runs.push_back({ids[i], length});
    }
    return runs;
}

// Gives 3, 10, 17 and so on, wrapping inside 0 to 176 (i = 25 gives 178 % 177 = 1). Neighbours
// always differ, so their tones stay separate runs, and no id repeats within the first 177.
std::vector<std::int32_t> sequence(int count) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back((7 * i + 3) % 177);
    return ids;
}

// Each test gets a new FolderModels, so replacements and recorded requests do not carry over,
// while the generated files on disk are made once per suite.
class StyleTTS2GeneratedChain : public ::testing::Test {
protected:
    // The derived fixture below is a suite of its own, so this runs again for it. Suites run one
    // after another, which lets both use the one static pointer.
    static void SetUpTestSuite() {
        dir = new TempDir();
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/styletts2_fixtures.py"),
                                           {"models", (dir->path() / "styletts2").string()});
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { models = std::make_shared<FolderModels>(dir->path() / "styletts2"); }

    // Builds a new synthesiser for every call, so nothing carries over from an earlier one. The
    // default seed is the 42 that the tests hand to expectedFor.
    std::vector<float> speak(const std::vector<std::int32_t>& ids, float alpha = C::defaultAlpha,
                             float beta = C::defaultBeta, std::uint64_t seed = 42) {
        return StyleTTS2Synthesizer(models).synthesize(ids, mel, frames, alpha, beta, seed);
    }

    static inline TempDir* dir = nullptr;
    std::shared_ptr<FolderModels> models;
    static constexpr float melValue = 0.2f;
    static constexpr std::int64_t frames = 10;
    // A constant mel has melValue as its mean, which is why the tests can give expectedFor that
    // one number.
    std::vector<float> mel = std::vector<float>(80 * frames, melValue);
};

TEST_F(StyleTTS2GeneratedChain, TokensComeBackAsTonesOfTheirDurationsIn24kHzAudio) {
    // A pad, then ids across the symbol table.
    const std::vector<std::int32_t> ids{0, 43, 16, 44, 5, 100, 176, 1};
    // Must exist before speak runs, or the alignment line would not be captured.
    nimbrel::testsupport::LogCapture capture;
    const auto samples = speak(ids);
    const auto expected = expectedFor(ids, melValue, C::defaultAlpha, C::defaultBeta, 42);
    EXPECT_TRUE(capture.log->has("StyleTTS2 alignment: 8 tokens \u2192 " + std::to_string(expected.totalFrames) + " frames"));
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(expected.totalFrames) * 300 - 50);
    const auto heard = hear(samples, dir->path());
    const auto runs = runsFor(ids, expected.durations);
    ASSERT_EQ(heard.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(heard[i].id, runs[i].id) << "token " << i;
        EXPECT_EQ(heard[i].samples, runs[i].samples) << "token " << i;
    }
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    // The loudest sample shows the decoder half of the style, here to within a tenth of a percent.
    EXPECT_NEAR(peak, expected.amplitude, 1e-3 * expected.amplitude);
}

TEST_F(StyleTTS2GeneratedChain, StyleHalvesReachTheirStages) {
    // alpha weighs the decoder half (amplitude here), beta the duration half
    // (one more frame a token when the sampled half dominates).
    const std::vector<std::int32_t> ids{12, 50, 3};
    struct Case {
        float alpha;
        float beta;
    };
    // The mixed pairs {1, 0} and {0, 1} would expose swapped weights or halves. For these ids beta
    // 0 gives 2 + 4 + 2 = 8 frames, or 2350 samples, and beta 1 gives 11 frames, or 3250.
    for (const Case c : {Case{0.3f, 0.7f}, Case{1, 1}, Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(::testing::Message() << "alpha " << c.alpha << " beta " << c.beta);
        const auto samples = speak(ids, c.alpha, c.beta);
        const auto expected = expectedFor(ids, melValue, c.alpha, c.beta, 42);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(expected.totalFrames) * 300 - 50);
        float peak = 0;
        for (const float s : samples) peak = std::max(peak, std::abs(s));
        EXPECT_NEAR(peak, expected.amplitude, 1e-3 * expected.amplitude);
    }
}

TEST_F(StyleTTS2GeneratedChain, SeedFixesTheSampledStyle) {
    const std::vector<std::int32_t> ids{0, 20, 40};
    // With both weights at 1 the reference has no share left, so the output rests on the sampled
    // style alone.
    const auto first = speak(ids, 1, 1, 7);
    EXPECT_EQ(speak(ids, 1, 1, 7), first);
    // The durations are the same for both seeds, so the difference comes from the small noise term
    // in the amplitude.
    EXPECT_NE(speak(ids, 1, 1, 8), first);
    // Seed 0 stands for its documented substitute.
    EXPECT_EQ(speak(ids, 1, 1, 0), speak(ids, 1, 1, StyleTTS2NoiseSource::zeroSeedSubstitute));
}

TEST_F(StyleTTS2GeneratedChain, ConcurrentCallsShareOnlyTheModels) {
    // One object serves all four threads, so whatever it keeps between calls is put to the test as
    // well.
    const StyleTTS2Synthesizer synthesizer(models);
    std::vector<std::vector<std::int32_t>> inputs;
    std::vector<std::vector<float>> alone;
    for (int k = 0; k < 4; ++k) {
        // Lengths 5, 25, 45 and 65. The last is past the 64 bucket, so models of two sizes are in
        // use at the same time.
        inputs.push_back(sequence(5 + 20 * k));
        alone.push_back(synthesizer.synthesize(inputs.back(), mel, frames, 0.3f, 0.7f, static_cast<std::uint64_t>(k)));
    }
    // Sized in advance so that each thread writes its own element and nothing is reallocated.
    std::vector<std::vector<float>> together(4);
    {
        // The threads join when this block ends, so the comparison below sees finished results.
        std::vector<std::jthread> threads;
        for (int k = 0; k < 4; ++k) {
            threads.emplace_back([&, k] {
                together[static_cast<std::size_t>(k)] = synthesizer.synthesize(
                    inputs[static_cast<std::size_t>(k)], mel, frames, 0.3f, 0.7f, static_cast<std::uint64_t>(k));
            });
        }
    }
    EXPECT_EQ(together, alone);
}

TEST_F(StyleTTS2GeneratedChain, LaterCallsOnOneSynthesizerMatchFreshOnes) {
    // The frame-level inputs reuse buffers across calls: a shorter call after
    // a longer one (and the reverse) must give what a fresh synthesiser gives.
    const StyleTTS2Synthesizer synthesizer(models);
    // The counts fall, rise and return to one used before. 120 and 200 also take larger token
    // buckets than the rest.
    for (const int count : {120, 8, 40, 8, 200}) {
        SCOPED_TRACE(count);
        auto ids = sequence(count);
        // Every sequence() starts with the same ids, so leftovers of an earlier call could look
        // right. Reversed, sequences of different lengths start with different ids.
        std::reverse(ids.begin(), ids.end());
        EXPECT_EQ(synthesizer.synthesize(ids, mel, frames, 0.3f, 0.7f, 5), speak(ids, 0.3f, 0.7f, 5));
    }
}

TEST_F(StyleTTS2GeneratedChain, InputsAModelKeepsAreNotOverwrittenByLaterCalls) {
    // A model may keep its input arrays (handles share storage): a later call
    // must not write into them.
    Stand stand;
    for (const std::string stage : {"duration_predictor_fp16", "fused_f0n_har_source", "decoder_pre_fp16"}) {
        // The real model is loaded straight from the folder, not through models, and then wrapped
        // so that it still does the work.
        models->replaced.emplace(stage, stand.watch(stage, ml::MLModel::load(dir->path() / "styletts2" / (stage + ".mlmodelc"))));
    }
    const StyleTTS2Synthesizer synthesizer(models);
    const std::vector<std::pair<std::string, std::string>> kept{
        {"duration_predictor_fp16", "d_en"}, {"fused_f0n_har_source", "en"}, {"decoder_pre_fp16", "asr"}};
    synthesizer.synthesize(sequence(30), mel, frames, 0.3f, 0.7f, 1);
    std::vector<std::vector<float>> first;
    // extractFloats puts the values in a vector of their own, taken before the second call can
    // touch the arrays.
    for (const auto& [stage, input] : kept) first.push_back(stand.floats(stage, input, 0));
    // The same ids in reverse give the same total of frames, so the arrays have equal shapes and a
    // reused buffer would fit exactly.
    auto other = sequence(30);
    std::reverse(other.begin(), other.end());
    synthesizer.synthesize(other, mel, frames, 0.3f, 0.7f, 1);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].first);
        // Shows that the second call really had other contents. Without this, the next check would
        // also pass on an array overwritten with equal values.
        EXPECT_NE(stand.floats(kept[i].first, kept[i].second, 1), first[i]);
        EXPECT_EQ(stand.floats(kept[i].first, kept[i].second, 0), first[i]);
    }
}

TEST_F(StyleTTS2GeneratedChain, TokenAxisPicksTheDefaultOrTheSmallestBucket) {
    struct Case {
        int count;
        std::string model;
    };
    // The counts sit on both sides of the limits: 57 is the last for the default model, 64 the
    // last for the first larger bucket, 256 the last of all.
    for (const Case& c : {Case{1, "bert_fp16"}, Case{57, "bert_fp16"}, Case{58, "bert_fp16_t64"},
                          Case{64, "bert_fp16_t64"}, Case{65, "bert_fp16_t128"}, Case{256, "bert_fp16_t256"}}) {
        SCOPED_TRACE(c.count);
        models->requests.clear();
        const auto ids = sequence(c.count);
        const auto samples = speak(ids);
        // The generated BERT and sampler take exactly their own token axis.
        ASSERT_EQ(models->requests.size(), 2u);
        EXPECT_EQ(models->requests[0], c.model);
        // \"bert_fp16\" has nine characters, so substr(9) leaves nothing or the suffix, such as
        // \"_t64\". The sampler must use the same size as BERT.
        EXPECT_EQ(models->requests[1], "fused_diffusion_sampler_fp16" + c.model.substr(9));
        const auto expected = expectedFor(ids, melValue, C::defaultAlpha, C::defaultBeta, 42);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(expected.totalFrames) * 300 - 50);
        // Decoding the longest input shows that a full bucket, with no padding at all, loses no
        // token.
        if (c.count == 256) {
            const auto heard = hear(samples, dir->path());
            const auto runs = runsFor(ids, expected.durations);
            ASSERT_EQ(heard.size(), runs.size());
            for (std::size_t i = 0; i < runs.size(); ++i) {
                ASSERT_EQ(heard[i].id, runs[i].id) << "token " << i;
                ASSERT_EQ(heard[i].samples, runs[i].samples) << "token " << i;
            }
        }
    }
    models->requests.clear();
    EXPECT_EQ(errorText([&] { speak(sequence(257)); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // The bucket lookup throws before a name is recorded, so neither sized model was asked for.
    EXPECT_TRUE(models->requests.empty());
}

TEST_F(StyleTTS2GeneratedChain, ModelsSeeTheDocumentedInputs) {
    Stand stand;
    // 40 tokens fit the default size, so the plain stems are the ones that get used.
    for (const std::string stage : {"text_encoder_fp16", "bert_fp16", "fused_diffusion_sampler_fp16",
                                    "duration_predictor_fp16", "decoder_upsample_fp16"}) {
        models->replaced.emplace(stage, stand.watch(stage, ml::MLModel::load(dir->path() / "styletts2" / (stage + ".mlmodelc"))));
    }
    const auto ids = sequence(40);
    speak(ids, 0.3f, 0.7f, 99);

    const std::vector<float> idValues(ids.begin(), ids.end());
    EXPECT_EQ(stand.floats("text_encoder_fp16", "tokens"), idValues);
    // Braces make one element with the value 40, whereas the parentheses in the next line make
    // forty zeros.
    EXPECT_EQ(stand.floats("text_encoder_fp16", "input_lengths"), std::vector<float>{40});
    // All zeros here means that no position is masked. BERT's attention mask works the other way
    // round, with 1 on the real tokens.
    EXPECT_EQ(stand.floats("text_encoder_fp16", "text_mask"), std::vector<float>(40, 0));

    // 40 ids then 17 pads; the mask covers the ids only.
    auto padded = idValues;
    padded.resize(57, 0);
    std::vector<float> mask(57, 0);
    std::fill_n(mask.begin(), 40, 1);
    EXPECT_EQ(stand.floats("bert_fp16", "tokens"), padded);
    EXPECT_EQ(stand.floats("bert_fp16", "attention_mask"), mask);

    // d_en cut back to the 40 real columns.
    EXPECT_EQ(stand.shape("duration_predictor_fp16", "d_en"), (std::vector<std::int64_t>{1, 4, 40}));
    const auto dEn = stand.floats("duration_predictor_fp16", "d_en");
    for (int c = 0; c < 4; ++c) {
        // The generated BERT puts id + 1000c in channel c. Simply taking the first 160 values of
        // the 57-column array would put padding of channel 0 at index 40, where channel 1 has to
        // begin.
        for (int t = 0; t < 40; ++t) ASSERT_EQ(dEn[static_cast<std::size_t>(c * 40 + t)], idValues[t] + 1000.0f * c);
    }

    // Noise: 256 values, then four blocks of 256, from one generator of the seed.
    StyleTTS2NoiseSource noise(99);
    EXPECT_EQ(stand.floats("fused_diffusion_sampler_fp16", "noise_in"), noise.nextGaussianArray(256));
    EXPECT_EQ(stand.floats("fused_diffusion_sampler_fp16", "noises_aux"), noise.nextGaussianArray(1024));
    EXPECT_EQ(stand.shape("fused_diffusion_sampler_fp16", "noises_aux"), (std::vector<std::int64_t>{4, 1, 1, 256}));
    // The embedding keeps the padded axis of 57, unlike d_en, which is cut to 40.
    EXPECT_EQ(stand.shape("fused_diffusion_sampler_fp16", "embedding"), (std::vector<std::int64_t>{1, 57, 8}));

    const auto expected = expectedFor(ids, melValue, 0.3f, 0.7f, 99);
    EXPECT_EQ(stand.shape("decoder_upsample_fp16", "x_pre"),
              (std::vector<std::int64_t>{1, 512, 2 * expected.totalFrames}));
}

// A chain of the generated models with one stage replaced by a model that
// returns the given outputs.
class StyleTTS2StageFaults : public StyleTTS2GeneratedChain {
protected:
    // emplace does not overwrite an existing entry, so replaced must be cleared before the same
    // stage is replaced a second time.
    void replace(const std::string& stage, std::vector<std::string> described, Stand::Run run) {
        models->replaced.emplace(stage, stand.add(stage, std::move(described), std::move(run)));
    }
    Stand stand;
    // Three tokens, which is where the 3 in the expected shape messages comes from.
    std::vector<std::int32_t> ids{0, 43, 16};
};

TEST_F(StyleTTS2StageFaults, WrongOutputsFailWithTheStageName) {
    // described lists the outputs the model announces, while make builds those it returns. The
    // first case lets the two disagree.
    struct Case {
        std::string stage;
        std::vector<std::string> described;
        std::function<std::map<std::string, ml::MLMultiArray>()> make;
        std::string message;
    };
    // The text and duration stages are checked against the 3 real tokens, BERT against its padded
    // axis of 57.
    const std::vector<Case> cases{
        {"text_encoder_fp16", {"t_en"}, [] { return std::map<std::string, ml::MLMultiArray>{{"other", filled({1, 4, 3})}}; },
         "StyleTTS2 text_encoder inference failed: no output value"},
        {"text_encoder_fp16", {"t_en"}, [] { return std::map<std::string, ml::MLMultiArray>{{"t_en", filled({1, 4})}}; },
         "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 3], got 4 values"},
        {"bert_fp16", {"bert_dur"}, [] { return std::map<std::string, ml::MLMultiArray>{{"bert_dur", filled({1, 57, 8})}}; },
         "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
        {"bert_fp16", {"a", "b"},
         [] { return std::map<std::string, ml::MLMultiArray>{{"a", filled({1, 57, 8})}, {"b", filled({1, 4, 56})}}; },
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 4, 56]"},
        {"ref_encoder_fp16", {"ref_s"}, [] { return std::map<std::string, ml::MLMultiArray>{{"ref_s", filled({1, 255})}}; },
         "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 255 values"},
        {"fused_diffusion_sampler_fp16", {"s"}, [] { return std::map<std::string, ml::MLMultiArray>{{"s", filled({1, 128})}}; },
         "StyleTTS2 fused_diffusion_sampler tensor shape mismatch: expected 256 values, got 128 values"},
        {"duration_predictor_fp16", {"d", "l"},
         [] { return std::map<std::string, ml::MLMultiArray>{{"d", filled({1, 3, 4})}, {"l", filled({3, 8})}}; },
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 8]"},
        {"duration_predictor_fp16", {"d", "l"},
         [] { return std::map<std::string, ml::MLMultiArray>{{"d", filled({1, 3, 4})}, {"l", filled({1, 2, 8})}}; },
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, 3, C], got [1, 2, 8]"},
        {"fused_f0n_har_source", {"a", "b"},
         [] { return std::map<std::string, ml::MLMultiArray>{{"a", filled({1, 2})}, {"b", filled({1, 2})}}; },
         "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
        {"decoder_pre_fp16", {"x_pre"}, [] { return std::map<std::string, ml::MLMultiArray>{{"x_pre", filled({1, 512, 3})}}; },
         "StyleTTS2 decoder_pre tensor shape mismatch: expected [1, 512, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        models->replaced.clear();
        replace(c.stage, c.described, [make = c.make](const ml::MLFeatureProvider&) { return outputs(make()); });
        const auto text = errorText([&] { speak(ids); });
        // Only the beginning is compared, because the decoder_pre message goes on with a frame
        // count that the table leaves out.
        EXPECT_EQ(text.substr(0, c.message.size()), c.message);
        // Frees the stage's bundle name before the next case registers it again.
        stand.registrations.clear();
    }
}

TEST_F(StyleTTS2StageFaults, MissingValuesAndModelFailuresAreInferenceFailures) {
    replace("bert_fp16", {"a", "b"}, [](const ml::MLFeatureProvider&) {
        ml::MLDictionaryFeatureProvider provider;
        provider.set("a", ml::MLFeatureValue(filled({1, 57, 8})));
        // Both outputs are present, so the count of two is met, but this one is an integer and
        // yields no array.
        provider.set("b", ml::MLFeatureValue(std::int64_t{3}));
        return provider;
    });
    EXPECT_EQ(errorText([&] { speak(ids); }), "StyleTTS2 bert inference failed: missing output value(s)");

    models->replaced.clear();
    replace("ref_encoder_fp16", {"ref_s"}, [](const ml::MLFeatureProvider&) -> ml::MLDictionaryFeatureProvider {
        // The error of the model layer must come out as a StyleTTS2Error that names the stage and
        // keeps the original text.
        throw ml::MLModelError(ml::MLModelError::Code::generic, "runtime refused");
    });
    EXPECT_EQ(errorText([&] { speak(ids); }), "StyleTTS2 ref_encoder inference failed: runtime refused");
}

TEST_F(StyleTTS2StageFaults, DecoderTailIsTrimmed) {
    // Pairs of samples produced and samples kept. Output of 50 or fewer must end up empty instead
    // of the count going below zero, and 51 leaves exactly one.
    for (const auto& [produced, kept] : std::vector<std::pair<int, std::size_t>>{{0, 0}, {50, 0}, {51, 1}, {400, 350}}) {
        SCOPED_TRACE(produced);
        models->replaced.clear();
        std::vector<float> values(static_cast<std::size_t>(produced));
        // A rising ramp shows which end was cut: of 400 samples, the values 0 to 349 must remain.
        for (int i = 0; i < produced; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i);
        replace("decoder_upsample_fp16", {"audio"}, [values](const ml::MLFeatureProvider&) {
            return outputs({{"audio", StyleTTS2MultiArray::makeFloat32(values, {1, static_cast<std::int64_t>(values.size())})}});
        });
        const auto samples = speak(ids);
        EXPECT_EQ(samples, std::vector<float>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(kept)));
        stand.registrations.clear();
    }
}

TEST_F(StyleTTS2GeneratedChain, BadCallsAreRefusedBeforeAnyModelRuns) {
    Stand stand;
    // Watching the text encoder shows whether a refused call got as far as running it.
    models->replaced.emplace("text_encoder_fp16", stand.watch("text_encoder_fp16", ml::MLModel::load(
                                                                  dir->path() / "styletts2" / "text_encoder_fp16.mlmodelc")));
    StyleTTS2Synthesizer synthesizer(models);
    EXPECT_EQ(errorText([&] { synthesizer.synthesize({}, mel, frames, 0.3f, 0.7f, 1); }),
              "StyleTTS2 text_encoder.tokens tensor shape mismatch: expected [1, N] with N >= 1, got [1, 0]");
    const std::vector<std::int32_t> ids{1, 2};
    // The mel holds 80 x 10 = 800 values, but 11 frames would need 880.
    EXPECT_EQ(errorText([&] { synthesizer.synthesize(ids, mel, frames + 1, 0.3f, 0.7f, 1); }),
              "StyleTTS2 ref_encoder.mel tensor shape mismatch: expected [1, 1, 80, F] with F >= 1 and 80 x F values, "
              "got [1, 1, 80, 11] with 800 values");
    // Checks only that an empty mel is refused, not the wording.
    EXPECT_NE(errorText([&] { synthesizer.synthesize(ids, {}, 0, 0.3f, 0.7f, 1); }), "nothing thrown");
    // The nearest ids outside the valid range of 0 to 176. The reported position counts from zero.
    for (const std::int32_t bad : {-1, 177}) {
        const std::vector<std::int32_t> outside{0, 5, bad};
        EXPECT_EQ(errorText([&] { synthesizer.synthesize(outside, mel, frames, 0.3f, 0.7f, 1); }),
                  "StyleTTS2 text_encoder.tokens tensor shape mismatch: expected ids from 0 to 176, got " +
                      std::to_string(bad) + " at position 2");
    }
    // None of the refused calls reached the text encoder.
    EXPECT_TRUE(stand.seen.empty());
    // The last symbol is accepted, and the watched encoder sees that call.
    const std::vector<std::int32_t> lastSymbol{176};
    // Shows that the watch does record calls, without which the empty record above would prove
    // nothing.
    EXPECT_NO_THROW(synthesizer.synthesize(lastSymbol, mel, frames, 0.3f, 0.7f, 1));
    EXPECT_EQ(stand.seen["text_encoder_fp16"].size(), 1u);
}

TEST_F(StyleTTS2GeneratedChain, PhonemesAndARealRecordingBecomeTheirTonesAt24kHz) {
    // A real recording as the reference: resampled to 24 kHz, its mel as the
    // manager makes it.
    const auto recordings = orvanta::testing::pocketsphinxRecordings();
    ASSERT_FALSE(recordings.empty());
    const auto audio = AudioConverter::withSampleRate(C::sampleRate).resampleAudioFile(recordings.front());
    const StyleTTS2MelExtractor extractor(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                          C::melFilterSampleRate, C::melLogMean, C::melLogStd, C::melLogEpsilon);
    const auto reference = extractor.compute(audio);
    ASSERT_GT(reference.frames, 1);
    double sum = 0;
    // The chain's result depends on the mel through its mean, so a real mel is reduced to the one
    // number expectedFor takes.
    for (const float v : reference.mel) sum += v;
    const auto melMean = static_cast<float>(sum / static_cast<double>(reference.mel.size()));

    const auto ids = StyleTTS2TextCleaner::encode("h\u0259l\u02c8o\u028a w\u025d\u02d0ld!", true);
    // The string has 13 symbols, and encoding it with the flag set must give one id more.
    ASSERT_EQ(ids.size(), 14u);
    const auto samples = StyleTTS2Synthesizer(models).synthesize(ids, reference.mel, reference.frames, C::defaultAlpha,
                                                                 C::defaultBeta, 5);
    const auto expected = expectedFor(ids, melMean, C::defaultAlpha, C::defaultBeta, 5);
    // Neighbouring equal ids would sound as one run.
    std::vector<std::int32_t> distinct;
    std::vector<int> durations;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // runsFor expects one run per token, so the test stops if two neighbours are equal.
        ASSERT_TRUE(i == 0 || ids[i] != ids[i - 1]);
        distinct.push_back(ids[i]);
        durations.push_back(expected.durations[i]);
    }
    const auto heard = hear(samples, dir->path());
    const auto runs = runsFor(distinct, durations);
    ASSERT_EQ(heard.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(heard[i].id, runs[i].id) << "symbol " << i;
        EXPECT_EQ(heard[i].samples, runs[i].samples) << "symbol " << i;
    }
    float peak = 0;
    for (const float s : samples) peak = std::max(peak, std::abs(s));
    // A real mel can have a mean near or below zero, and the amplitude is about half of that mean
    // plus alpha. Hence the absolute value, and a fixed part in the tolerance that keeps it from
    // shrinking to nothing.
    EXPECT_NEAR(peak, std::abs(expected.amplitude), 2e-3 + 2e-3 * std::abs(expected.amplitude));
}

TEST(StyleTTS2Synthesizer, MissingModelsReportNotInitialized) {
    struct Empty final : StyleTTS2ModelSource {
        // The noreturn mark lets the overrides below do without a return statement although they
        // declare a result.
        [[noreturn]] static ml::MLModel none() { throw StyleTTS2Error(StyleTTS2Error::NotInitialized{}); }
        ml::MLModel textEncoder() override { none(); }
        ml::MLModel refEncoder() override { none(); }
        ml::MLModel durationPredictor() override { none(); }
        ml::MLModel fusedF0nHarSource() override { none(); }
        ml::MLModel decoderPre() override { none(); }
        ml::MLModel decoderUpsample() override { none(); }
        ml::MLModel bertModel(int) override { none(); }
        ml::MLModel samplerModel(int) override { none(); }
        int resolveBucket(int) override { none(); }
    };
    const std::vector<std::int32_t> ids{0, 1};
    // 80 zeros form a valid mel of one frame, so the argument checks pass and the failure comes
    // from the model source.
    const std::vector<float> mel(80, 0);
    // The source's own error must reach the caller as it is, not reworded as the failure of a
    // stage.
    EXPECT_EQ(errorText([&] { StyleTTS2Synthesizer(std::make_shared<Empty>()).synthesize(ids, mel, 1, 0.3f, 0.7f, 1); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace styleTTS2SynthesizerTests
