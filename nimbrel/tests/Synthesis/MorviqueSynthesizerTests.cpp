/*
 * Tests the stage that turns token ids into samples. A text model gives a duration and feature
 * tracks for each token; the durations become whole frame counts, the tracks are repeated frame by
 * frame, and an acoustic model turns them and seeded noise into 600 samples a frame. Two kinds of
 * models are used: generated ones, whose audio shows by its tones which token sounded and for how
 * long, and fakes written here, which record their inputs or return outputs of the wrong form.
 * Fakes are found by the name they registered, for as long as the registration lives.
 */
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Morvique/Pipeline/MorviqueSynthesizer.hpp"
#include "nimbrel/tests/support/MorviqueFixtures.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morviqueSynthesizerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace ml = orvanta::platform::ml;
using Ids = std::vector<std::int32_t>;
using Counts = std::vector<std::int64_t>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Runs `call`, which must throw a MorviqueError of case C; returns its text.
template <typename C>
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const MorviqueError& error) {
        EXPECT_TRUE(error.is<C>()) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no MorviqueError";
    return {};
}

// The generated models (see morvique_fixtures.py), loaded once.
struct GeneratedModels {
    ml::MLModel text;
    ml::MLModel acoustic;
};
const GeneratedModels& generated() {
    static const GeneratedModels models{ml::MLModel::load(morviqueRepoFolder() / "MorviqueText.mlmodelc"),
                                        ml::MLModel::load(morviqueRepoFolder() / "MorviqueAcoustic.mlmodelc")};
    return models;
}
// Tests that look only at tones need not name a seed; those about the noise pass their own.
std::vector<float> speak(const Ids& ids, float speed = 1.0f, std::uint64_t seed = 7) {
    return MorviqueSynthesizer::synthesize(ids, speed, seed, generated().text, generated().acoustic);
}

// The first noise values of three seeds, worked out apart from the code
// (SplitMix64 into Box-Muller in single precision).
const std::map<std::uint64_t, std::vector<float>> goldenNoise{
    {0, {1.27863347530365f, 0.21434099972248077f, 0.1908240169286728f, 0.15062165260314941f, 0.687954306602478f, 1.326769471168518f}},
    {0x9E3779B97F4A7C15ull,
     {1.27863347530365f, 0.21434099972248077f, 0.1908240169286728f, 0.15062165260314941f, 0.687954306602478f, 1.326769471168518f}},
    {42, {0.41471952199935913f, 0.652681291103363f, -0.8918859958648682f, 1.326833724975586f, 1.7295928001403809f, -1.8834166526794434f}},
};

// The duration is divided by the speed, rounded with ties to even, then raised to 1. So 5 at speed
// 2 gives 2.5 and 2 frames, and 0.2 at speed 0.5 gives 0.4, 0 and then 1. Large negative values
// also end at 1, and an infinite speed makes the quotient 0 and the count 1.
TEST(MorviqueFrameCounts, RoundHalfToEvenAfterTheSpeedAndLastAtLeastOneFrame) {
    const struct {
        std::vector<float> durations;
        float speed;
        Counts counts;
    } rows[] = {
        {{0.2f, 1.5f, 2.5f, 3.5f}, 1.0f, {1, 2, 2, 4}},
        {{0.2f, 1.5f, 2.5f, 3.5f}, 0.5f, {1, 3, 5, 7}},
        {{3.0f, 5.0f, 9.0f, 2.9f}, 2.0f, {2, 2, 4, 1}},
        {{0.0f, -3.0f, -1e30f, 0.49f}, 1.0f, {1, 1, 1, 1}},
        {{1e18f}, 1.0f, {static_cast<std::int64_t>(1e18f)}},
        {{5.0f}, inf, {1}},
    };
    for (const auto& r : rows) EXPECT_EQ(MorviqueSynthesizer::frameCounts(r.durations, r.speed), r.counts) << r.speed;
}

// The quotient must be finite and fit a signed 64-bit count. 9.3e18 is just above that limit of
// about 9.22e18, and 3 divided by 1e-45 overflows a float to infinity. Minus infinity is refused
// although -1e30 is accepted as one frame.
TEST(MorviqueFrameCounts, DurationsThatGiveNoCountAreInputErrors) {
    const struct {
        float duration;
        float speed;
        const char* text;
    } rows[] = {
        {nan, 1.0f, "duration nan of token 1 at speed 1.0 is not a frame count"},
        {inf, 1.0f, "duration inf of token 1 at speed 1.0 is not a frame count"},
        {-inf, 1.0f, "duration -inf of token 1 at speed 1.0 is not a frame count"},
        {1e30f, 1.0f, "duration 1e+30 of token 1 at speed 1.0 is not a frame count"},
        {9.3e18f, 1.0f, "duration 9.3e+18 of token 1 at speed 1.0 is not a frame count"},
        {3.0f, 1e-45f, "duration 3.0 of token 1 at speed 1e-45 is not a frame count"},
    };
    // The bad duration stands second, after a good 0.0, so the message must name token 1. It
    // quotes the duration as given, not the quotient.
    for (const auto& r : rows)
        EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>([&] { MorviqueSynthesizer::frameCounts({0.0f, r.duration}, r.speed); }),
                  std::string("Morvique input processing failed: ") + r.text);
}

TEST(MorviqueExpand, RepeatsEachTokenPerChannelInOrder) {
    // Two channels, three tokens; the middle token lasts no frame.
    const std::vector<float> values{1, 2, 3, 10, 20, 30};
    // Values lie channel by channel: 1, 2, 3 and then 10, 20, 30. With counts 2, 0 and 3 the first
    // channel becomes 1, 1, 3, 3, 3, and the second follows the same pattern.
    EXPECT_EQ(MorviqueSynthesizer::expand(values, 2, {2, 0, 3}), (std::vector<float>{1, 1, 3, 3, 3, 10, 10, 30, 30, 30}));
    // The same six values read as three channels of two tokens; a count of 1 everywhere leaves
    // them unchanged.
    EXPECT_EQ(MorviqueSynthesizer::expand(values, 3, {1, 1}), (std::vector<float>{1, 2, 3, 10, 20, 30}));
    // Channels times tokens must equal the number of values: here 2 × 2 is 4 and below 4 × 2 is 8,
    // while there are 6.
    EXPECT_THROW(MorviqueSynthesizer::expand(values, 2, {1, 1}), std::invalid_argument);
    EXPECT_THROW(MorviqueSynthesizer::expand(values, 4, {1, 1}), std::invalid_argument);
}

TEST(MorviqueSynthesizer, EachTokenSoundsForItsFramesInOrder) {
    // Frames at speed 1: id 0 -> 1, 21 -> 2, 35 -> 4, 30 -> 3, 23 -> 4.
    const auto audio = speak({0, 21, 35, 30, 23, 0});
    expectMorviqueTones(audio, {{0, 1}, {21, 2}, {35, 4}, {30, 3}, {23, 4}, {0, 1}});
    // The three ids the front end can least do without are accepted.
    expectMorviqueTones(speak({0, 24, 0}), {{0, 1}, {24, 1}, {0, 1}});
}

// Whether the tone check passes, its failures kept out of the test's own.
bool tonesPass(const std::vector<float>& audio, const std::vector<MorviqueTone>& tones) {
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                             &failures);
        // While the reporter lives, failures raised on this thread go into the array and not into
        // the running test. The inner block ends it before the result is read.
        expectMorviqueTones(audio, tones);
    }
    return failures.size() == 0;
}

TEST(MorviqueSynthesizer, TheToneCheckCatchesSilenceClicksOrderAndDurations) {
    // Low tones, so that a jump of half the amplitude stands out.
    const std::vector<MorviqueTone> tones{{0, 1}, {4, 1}, {6, 3}, {5, 2}, {0, 1}};
    const auto audio = speak({0, 4, 6, 5, 0});
    // The untouched audio has to pass first; otherwise the rejections below would prove nothing.
    ASSERT_TRUE(tonesPass(audio, tones));

    // Frames: 0 | 4 | 6 6 6 | 5 5 | 0, 600 samples each.
    const auto frame = [](std::vector<float>& samples, std::size_t k) { return samples.begin() + std::ptrdiff_t(k * 600); };
    auto silent = audio;
    // Frame 3 is the middle one of token 6, so the sound on both sides of the gap is still right.
    std::fill(frame(silent, 3), frame(silent, 4), 0.0f);
    EXPECT_FALSE(tonesPass(silent, tones)) << "a silent frame";
    // The same tokens with the same counts last 8 frames in either order, so the length cannot
    // give the swap away.
    EXPECT_FALSE(tonesPass(speak({0, 5, 6, 4, 0}), tones)) << "the reverse order";
    auto longer = audio;
    // Frame 5, the first of token 5, replaces frame 4, the last of token 6. Token 6 now has two
    // frames and token 5 has three, with the total unchanged.
    std::copy(frame(longer, 5), frame(longer, 6), frame(longer, 4));
    EXPECT_FALSE(tonesPass(longer, tones)) << "one frame moved from one token to the next";
    // A frame that starts a quarter cycle late jumps at its start.
    auto click = audio;
    // The frequency and the amplitude of 0.5 stay right for token 6; only the phase at the start
    // of frame 2 is wrong, because a cosine begins at its peak.
    const double f = morviqueToneOf(6);
    for (std::size_t m = 0; m < 600; ++m)
        click[2 * 600 + m] = static_cast<float>(0.5 * std::cos(2 * std::numbers::pi * f * double(m) / 24000.0));
    EXPECT_FALSE(tonesPass(click, tones)) << "a click";
}

TEST(MorviqueSynthesizer, TheSpeedScalesEveryTokenBeforeRounding) {
    const Ids ids{0, 21, 35, 30, 0};
    // The order of steps shows at speed 0.25: a duration of 1.25 for id 0 gives 5 frames, while
    // rounding it to 1 first would give 4. At speed 2 the same duration gives 0.625 and so 1
    // frame.
    const struct {
        float speed;
        std::int64_t frames[4];  // of ids 0, 21, 35, 30
    } rows[] = {
        {1.0f, {1, 2, 4, 3}},
        // 2.5, 4.5, 8.5 and 6.5 frames: ties go to the even count.
        {0.5f, {2, 4, 8, 6}},
        {2.0f, {1, 1, 2, 2}},
        {0.25f, {5, 9, 17, 13}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        // The first count appears twice because the sequence ends with id 0 again.
        expectMorviqueTones(speak(ids, r.speed),
                            {{0, r.frames[0]}, {21, r.frames[1]}, {35, r.frames[2]}, {30, r.frames[3]}, {0, r.frames[0]}});
    }
}

TEST(MorviqueSynthesizer, TheSeedDrivesOnlyTheNoise) {
    const Ids ids{0, 22, 29, 0};
    const auto a = speak(ids, 1.0f, 42);
    // Equal seeds must give equal samples, bit for bit.
    EXPECT_EQ(speak(ids, 1.0f, 42), a);
    // Seed 0 draws the same noise as this constant, so the two share one set of golden values.
    EXPECT_EQ(speak(ids, 1.0f, 0), speak(ids, 1.0f, 0x9E3779B97F4A7C15ull));
    const auto b = speak(ids, 1.0f, 43);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_NE(b, a);
    // The noise rides on the tones at one thousandth: sample i carries noise value i.
    const auto clean = morviqueCleanSignal({{0, 1}, {22, 3}, {29, 2}, {0, 1}});
    ASSERT_EQ(clean.size(), a.size());
    double largest = 0;
    // The tones cancel out and leave the difference of two noise tracks. In units of the noise
    // level it has a standard deviation of about 1.4, so over these 4200 samples the largest
    // difference belongs between the bounds of 2 and 12 units below.
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(double(a[i]) - b[i]));
    EXPECT_LT(largest, 0.012);
    EXPECT_GT(largest, 0.002);
    // Subtracting the clean tones and dividing by the noise level recovers the raw noise. The
    // division enlarges the rounding error of the samples about a thousandfold, hence a wider
    // tolerance than where the noise input is read directly.
    const auto& golden = goldenNoise.at(42);
    for (std::size_t i = 0; i < golden.size(); ++i)
        EXPECT_NEAR((a[i] - clean[i]) / morviqueNoiseLevel, golden[i], 2e-3) << i;
}

TEST(MorviqueSynthesizer, RefusesTokenCountsAndSpeedsBeforeRunningAModel) {
    const ml::MLModel& text = generated().text;
    const ml::MLModel& acoustic = generated().acoustic;
    const struct {
        // Parentheses in Ids(513, 0) make 513 zeros; braces, as in Ids{0, 0}, list the elements
        // themselves.
        Ids ids;
        // NaN compares false with everything, so a test for "not greater than 0" refuses it where
        // a test for "0 or less" would let it pass.
        float speed;
        const char* text;
    } rows[] = {
        {Ids{0, 0}, 1.0f, "token count 2 out of range (3...512)"},
        {Ids{}, 1.0f, "token count 0 out of range (3...512)"},
        {Ids(513, 0), 1.0f, "token count 513 out of range (3...512)"},
        {Ids{0, 21, 0}, 0.0f, "speed must be > 0, got 0.0"},
        {Ids{0, 21, 0}, -1.5f, "speed must be > 0, got -1.5"},
        {Ids{0, 21, 0}, nan, "speed must be > 0, got nan"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>(
                      [&] { MorviqueSynthesizer::synthesize(r.ids, r.speed, 1, text, acoustic); }),
                  std::string("Morvique input processing failed: ") + r.text);
    // 512 ids still fit: 512 frames of 600 samples.
    EXPECT_EQ(speak(Ids(512, 0)).size(), 512u * 600u);
}

// Models written in C++ for outputs the generated graphs cannot give.
struct TextOutputs {
    // One builder for each output, called with the token count. An empty one makes the fake leave
    // that output out.
    std::function<ml::MLMultiArray(std::int64_t n)> duration, d, asrTok;
};

// Passes `value` the flat index in row-major order, the last dimension running fastest; without a
// function the array is filled with zeros.
ml::MLMultiArray floats(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& value = {}) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.data<float>()[i] = value ? value(i) : 0.0f;
    return array;
}

// Per token j: duration from `durations`, "d" = j + 1000 c, "asr_tok" = j + 2000 c.
TextOutputs plainText(std::vector<float> durations) {
    TextOutputs out;
    // The list is captured by value because the builder outlives this call. Tokens beyond its end
    // last one frame.
    out.duration = [durations](std::int64_t n) {
        return floats({1, n}, [&](std::int64_t j) { return j < std::int64_t(durations.size()) ? durations[std::size_t(j)] : 1.0f; });
    };
    // With n tokens, i % n is the token and i / n the channel. For n = 3, index 7 is token 1 of
    // channel 2 and holds 2001, so a value read back tells where it came from.
    out.d = [](std::int64_t n) { return floats({1, 224, n}, [n](std::int64_t i) { return float(i % n + 1000 * (i / n)); }); };
    // Even the last channel stays near a million, well within the whole numbers a float holds
    // exactly, so the tests can compare with ==.
    out.asrTok = [](std::int64_t n) { return floats({1, 512, n}, [n](std::int64_t i) { return float(i % n + 2000 * (i / n)); }); };
    return out;
}

ml::FakeModel fakeText(TextOutputs outputs) {
    ml::FakeModel model;
    declare(model, {arrayFeature("input_ids", {1, -1}, ml::MLMultiArrayDataType::int32)}, {"duration", "d", "asr_tok"});
    model.predict = [outputs](const ml::MLFeatureProvider& input, ml::MLState*) {
        // The token count is the second dimension of the input, which is declared as 1 by a free
        // length.
        const std::int64_t n = input.featureValue("input_ids")->multiArrayValue()->shape()[1];
        std::map<std::string, ml::MLFeatureValue> result;
        if (outputs.duration) result.emplace("duration", ml::MLFeatureValue(outputs.duration(n)));
        if (outputs.d) result.emplace("d", ml::MLFeatureValue(outputs.d(n)));
        if (outputs.asrTok) result.emplace("asr_tok", ml::MLFeatureValue(outputs.asrTok(n)));
        return ml::MLDictionaryFeatureProvider(std::move(result));
    };
    return model;
}

// Keeps the inputs it was given and answers `audio(samples)` (by default
// the right number of zeros).
struct SeenAcoustic {
    std::map<std::string, ml::MLMultiArray> inputs;
};
ml::FakeModel fakeAcoustic(std::shared_ptr<SeenAcoustic> seen,
                           std::function<ml::MLMultiArray(std::int64_t samples)> audio = {}) {
    ml::FakeModel model;
    declare(model, {arrayFeature("en", {1, 224, -1}), arrayFeature("asr", {1, 512, -1}), arrayFeature("noise", {1, 1, -1})},
            {"audio"});
    model.predict = [seen, audio](const ml::MLFeatureProvider& input, ml::MLState*) {
        // Copies, so that the recorded inputs outlast the prediction. A later run assigns over the
        // same map entries, and references to them stay valid.
        for (const char* name : {"en", "asr", "noise"}) seen->inputs.insert_or_assign(name, copyOf(*input.featureValue(name)->multiArrayValue()));
        // The noise holds one value per sample, so its last dimension is the length the audio must
        // have.
        const std::int64_t samples = seen->inputs.at("noise").shape()[2];
        return ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(audio ? audio(samples) : floats({1, samples}))}});
    };
    return model;
}

// Registers both fakes for its own lifetime, so it must outlive the calls to speak(). The tests
// make a new one for each set of outputs, under the same two names.
struct Fakes {
    Fakes(TextOutputs text, std::function<ml::MLMultiArray(std::int64_t)> audio = {})
        : textRegistration(ml::FakeModelBackend::registerModel("FakeMorviqueText.mlmodelc", fakeText(std::move(text)))),
          acousticRegistration(ml::FakeModelBackend::registerModel("FakeMorviqueAcoustic.mlmodelc", fakeAcoustic(seen, std::move(audio)))) {}
    std::vector<float> speak(const Ids& ids, float speed = 1.0f, std::uint64_t seed = 0) const {
        // Loads by name at each call and so meets the fakes registered at that moment.
        return MorviqueSynthesizer::synthesize(ids, speed, seed, ml::MLModel::load("FakeMorviqueText.mlmodelc"),
                                               ml::MLModel::load("FakeMorviqueAcoustic.mlmodelc"));
    }
    // Declared before the registrations on purpose: members are built in this order, and the
    // acoustic fake takes a copy of this pointer when it is registered.
    std::shared_ptr<SeenAcoustic> seen = std::make_shared<SeenAcoustic>();
    ml::FakeModelBackend::Registration textRegistration;
    ml::FakeModelBackend::Registration acousticRegistration;
};

TEST(MorviqueSynthesizer, FeedsTheAcousticModelFrameExpandedTracksAndOneNoiseValuePerSample) {
    // Counts 1, 2, 3: T = 6 frames.
    const Fakes fakes(plainText({1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(fakes.speak({5, 6, 7}, 1.0f, 42).size(), 3600u);
    const auto& en = fakes.seen->inputs.at("en");
    const auto& asr = fakes.seen->inputs.at("asr");
    // Taken once and read again after the later runs, which overwrite this entry in place.
    const auto& noise = fakes.seen->inputs.at("noise");
    EXPECT_EQ(en.shape(), (std::vector<std::int64_t>{1, 224, 6}));
    EXPECT_EQ(asr.shape(), (std::vector<std::int64_t>{1, 512, 6}));
    EXPECT_EQ(noise.shape(), (std::vector<std::int64_t>{1, 1, 3600}));
    // Counts 1, 2 and 3 spread the tokens over the six frames like this: frame 4 belongs to token
    // 2, so channel 1 holds 1002 there.
    const std::int64_t tokenOfFrame[] = {0, 1, 1, 2, 2, 2};
    for (std::int64_t c : {0, 1, 223})
        for (std::int64_t t = 0; t < 6; ++t) EXPECT_EQ(en.data<float>()[c * 6 + t], float(tokenOfFrame[t] + 1000 * c)) << c << "," << t;
    for (std::int64_t t = 0; t < 6; ++t) EXPECT_EQ(asr.data<float>()[511 * 6 + t], float(tokenOfFrame[t] + 2000 * 511));
    // Runs the same input with other seeds; the acoustic fake sees the noise itself, before it is
    // scaled, so a narrow tolerance is enough.
    for (const auto& [seed, golden] : goldenNoise) {
        fakes.speak({5, 6, 7}, 1.0f, seed);
        for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_NEAR(noise.data<float>()[i], golden[i], 1e-5) << seed << "/" << i;
    }
}

TEST(MorviqueSynthesizer, ReadsOutputsThroughTheirStrides) {
    // "d" stored time-major (channel stride 1, time stride 224) and "audio"
    // with a gap of one value after every sample.
    TextOutputs text = plainText({1.0f, 1.0f, 1.0f});
    text.d = [](std::int64_t n) {
        auto storage = std::make_shared<std::vector<float>>(std::size_t(224 * n));
        // The value for channel c at time t is stored at t × 224 + c. Channel 5 at time 2 is at
        // 453 and holds 5002; a reader that ignored the strides would look at 5 × 3 + 2 = 17.
        for (std::int64_t t = 0; t < n; ++t)
            for (std::int64_t c = 0; c < 224; ++c) (*storage)[std::size_t(t * 224 + c)] = float(t + 1000 * c);
        return ml::MLMultiArray(storage, storage->data(), {1, 224, n}, ml::MLMultiArrayDataType::float32, {224 * n, 1, 224});
    };
    // Leading dimensions of other sizes are fine while the count and the last one fit.
    text.asrTok = [](std::int64_t n) { return floats({512, 1, n}, [n](std::int64_t i) { return float(i % n + 2000 * (i / n)); }); };
    const Fakes fakes(text, [](std::int64_t samples) {
        auto storage = std::make_shared<std::vector<float>>(std::size_t(2 * samples));
        // The gaps hold -1, so code that copied the storage straight through would return -1 as
        // its second sample.
        for (std::int64_t i = 0; i < samples; ++i) (*storage)[std::size_t(2 * i)] = float(i), (*storage)[std::size_t(2 * i + 1)] = -1.0f;
        return ml::MLMultiArray(storage, storage->data(), {1, samples}, ml::MLMultiArrayDataType::float32, {2 * samples, 2});
    });
    const auto audio = fakes.speak({1, 2, 3});
    // Three tokens of one frame each give 3 × 600 samples.
    ASSERT_EQ(audio.size(), 1800u);
    for (std::size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i], float(i)) << i;
    const auto& en = fakes.seen->inputs.at("en");
    for (std::int64_t c : {0, 5, 223})
        for (std::int64_t t = 0; t < 3; ++t) EXPECT_EQ(en.data<float>()[c * 3 + t], float(t + 1000 * c));
    const auto& asr = fakes.seen->inputs.at("asr");
    for (std::int64_t t = 0; t < 3; ++t) EXPECT_EQ(asr.data<float>()[511 * 3 + t], float(t + 2000 * 511));
}

TEST(MorviqueSynthesizer, MisshapenOrMissingOutputsArePredictionErrors) {
    // Starts from outputs that are in order and spoils one, so a row fails for a single reason.
    // The durations 2, 2 and 1 make 5 frames, or 3000 samples.
    const auto with = [](std::function<void(TextOutputs&)> change) {
        TextOutputs text = plainText({2.0f, 2.0f, 1.0f});  // T = 5
        change(text);
        return text;
    };
    const struct {
        const char* name;
        TextOutputs text;
        std::function<ml::MLMultiArray(std::int64_t)> audio;
        const char* message;
    } rows[] = {
        {"audio one sample long", plainText({2.0f, 2.0f, 1.0f}), [](std::int64_t s) { return floats({1, 1, s + 1}); },
         "output 'audio' has shape [1, 1, 3001], expected 1\u00D73000"},
        {"audio split over channels", plainText({2.0f, 2.0f, 1.0f}), [](std::int64_t s) { return floats({2, s / 2}); },
         "output 'audio' has shape [2, 1500], expected 1\u00D73000"},
        {"no d", with([](TextOutputs& t) { t.d = nullptr; }), {}, "missing output 'd'"},
        {"duration per channel", with([](TextOutputs& t) { t.duration = [](std::int64_t n) { return floats({n, 1}); }; }), {},
         "output 'duration' has shape [3, 1], expected 1\u00D73"},
        // Right element count, but reading channel by the stride of a
        // dimension of size 1 would leave the array.
        {"d channels first",
         with([](TextOutputs& t) {
             // A stride of 100000 on a dimension of size 1 is valid as long as its index stays 0.
             // The message names the strides because the shape alone holds the right number of
             // elements.
             t.d = [](std::int64_t n) {
                 auto storage = std::make_shared<std::vector<float>>(std::size_t(224 * n));
                 return ml::MLMultiArray(storage, storage->data(), {224, 1, n}, ml::MLMultiArrayDataType::float32, {n, 100000, 1});
             };
         }),
         {}, "output 'd' has shape [224, 1, 3] with strides [3, 100000, 1], expected 224\u00D73"},
        {"asr_tok short", with([](TextOutputs& t) { t.asrTok = [](std::int64_t n) { return floats({1, 511, n}); }; }), {},
         "output 'asr_tok' has shape [1, 511, 3], expected 512\u00D73"},
        {"asr_tok half precision",
         with([](TextOutputs& t) {
             // Shape and count are right here; the element type alone is refused.
             t.asrTok = [](std::int64_t n) { return ml::MLMultiArray({1, 512, n}, ml::MLMultiArrayDataType::float16); };
         }),
         {}, "output 'asr_tok' is not float32"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new pair for each row, released at the end of the turn before the next row registers
        // the same names.
        const Fakes fakes(r.text, r.audio);
        EXPECT_EQ(errorText<MorviqueError::PredictionFailed>([&] { fakes.speak({1, 2, 3}); }),
                  std::string("Morvique CoreML prediction failed: ") + r.message);
    }
    // A model that fails passes its own text on.
    const Fakes fakes(plainText({1.0f, 1.0f, 1.0f}));
    const auto failing = ml::FakeModelBackend::registerLoadFailure("Broken.mlmodelc", "unused");
    // Keeps the declared inputs and outputs of the usual fake and replaces only the prediction, so
    // the failure comes from running the model and not from checking it.
    ml::FakeModel throwing = fakeText(plainText({}));
    throwing.predict = [](const ml::MLFeatureProvider&, ml::MLState*) -> ml::MLDictionaryFeatureProvider {
        throw ml::MLModelError(ml::MLModelError::Code::generic, "out of memory");
    };
    const auto registration = ml::FakeModelBackend::registerModel("ThrowingText.mlmodelc", std::move(throwing));
    EXPECT_EQ(errorText<MorviqueError::PredictionFailed>([&] {
                  MorviqueSynthesizer::synthesize({1, 2, 3}, 1.0f, 0, ml::MLModel::load("ThrowingText.mlmodelc"),
                                                  ml::MLModel::load("FakeMorviqueAcoustic.mlmodelc"));
              }),
              "Morvique CoreML prediction failed: out of memory");
}

TEST(MorviqueSynthesizer, MoreThanFourThousandFramesOverflowWithTheirTotal) {
    {
        // 4000 + 320 + 1 is 4321. The message gives the whole total, though the limit is already
        // passed at the second token.
        const Fakes fakes(plainText({4000.0f, 320.0f, 1.0f}));
        EXPECT_EQ(errorText<MorviqueError::DurationOverflow>([&] { fakes.speak({1, 2, 3}); }),
                  "Predicted duration 4321 frames exceeds the model limit (4000); shorten the input.");
        // The check comes before the tracks are expanded for the acoustic model, which therefore
        // has recorded nothing.
        EXPECT_TRUE(fakes.seen->inputs.empty()) << "the acoustic model ran";
    }
    {
        // 3998 + 1 + 1 meets the limit exactly and is still allowed.
        const Fakes fakes(plainText({3998.0f, 1.0f, 1.0f}));
        EXPECT_EQ(fakes.speak({1, 2, 3}).size(), 4000u * 600u);
    }
    {
        // Counts that would wrap a 64-bit total still overflow the limit.
        const Fakes fakes(plainText(std::vector<float>(512, 9e18f)));
        // Caught by hand because the frame count inside the error is needed, not just its text. A
        // count of 9e18 fits 64 bits, but two of them do not, so a plain sum could wrap and slip
        // under the limit.
        try {
            fakes.speak(Ids(512, 1));
            ADD_FAILURE() << "no error";
        } catch (const MorviqueError& error) {
            const auto* overflow = std::get_if<MorviqueError::DurationOverflow>(&error.kind());
            ASSERT_NE(overflow, nullptr) << error.what();
            // Only a lower bound can be checked, as the true total of 512 such counts does not fit
            // the type.
            EXPECT_GT(overflow->frames, 4000);
        }
    }
    {
        // A NaN coming from the model is reported as an input error naming its token, not as a
        // failed prediction or an overflow.
        const Fakes fakes(plainText({1.0f, nan, 1.0f}));
        EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>([&] { fakes.speak({1, 2, 3}); }),
                  "Morvique input processing failed: duration nan of token 1 at speed 1.0 is not a frame count");
    }
}

}  // namespace morviqueSynthesizerTests
