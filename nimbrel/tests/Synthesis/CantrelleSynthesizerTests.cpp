/*
 * Runs the whole synthesis path on small generated models whose output can be predicted, so the
 * audio can be checked against the tokens that produced it. A Rig writes such a model folder,
 * loads its encoder and hands the store to a CantrelleSynthesizer; option strings select
 * durations, level, output type or faulty results. Tests turn IPA text into padded tokens with
 * tokensOf, call run, and compare the samples with expected tones or with a separately written
 * noise reference. The rest cover limits: token counts, speeds, durations, bucket size and output
 * shapes.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleSymbols.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"
#include "nimbrel/TTS/Shared/SeededGaussianNoise.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleSynthesizer.hpp"
#include "nimbrel/tests/support/CantrelleFixtures.hpp"
#include "nimbrel/tests/support/CantrelleTones.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace CantrelleSynthesizerTests {

using namespace nimbrel;
using testsupport::CantrelleToneCode;
using Ids = std::vector<std::int32_t>;

// Samples per frame. Frame f covers samples f * 256 up to but not including (f + 1) * 256, which
// the tests use to find or alter single frames.
constexpr std::size_t kHop = 256;

// A store over a generated model folder, encoder loaded.
struct Rig {
    explicit Rig(std::vector<std::string> options, CantrelleVariant variant = CantrelleVariant::nano) {
        // The generated model must have the channel count that the synthesizer expects for the
        // variant, 128 for nano and 192 for micro; otherwise the encoder output is rejected for
        // its size.
        options.push_back("channels=" + std::to_string(CantrelleConstants::interChannels(variant)));
        testsupport::placeCantrelleRepo(testsupport::sharedCantrelleRepo(options), base.path(), std::string(toRaw(variant)));
        store = std::make_shared<CantrelleModelStore>(variant, base.path(), orvanta::platform::ml::MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        // Built once the encoder is loaded, since synthesis on a store that was not loaded throws
        // the not-initialized error.
        synthesizer = CantrelleSynthesizer{store, variant};
    }
    std::vector<float> run(const Ids& tokens, float speed = 1.0f, std::uint64_t seed = 7, float noiseScale = 0.667f) const {
        return synthesizer.synthesize(tokens, noiseScale, speed, seed);
    }

    // Declared first and so destroyed last: the model folder outlives the store and synthesizer
    // that use it.
    orvanta::testing::TempDir base;
    std::shared_ptr<CantrelleModelStore> store;
    CantrelleSynthesizer synthesizer;
};

// "ab" becomes 0, 43, 0, 44, 0. The pads add tokens but no frames in these models.
Ids tokensOf(const std::string& ipa) { return CantrelleSymbols::intersperse(CantrelleSymbols::sequence(ipa)); }

// The base and speed given here must match the Rig's "base=" option and the speed passed to run,
// because the expected durations are worked out from them.
void expectSpells(const std::vector<float>& audio, const Ids& tokens, int base = 2, float speed = 1.0f) {
    testsupport::expectCantrelleTones(audio, tokens, base, speed);
}

float peak(const std::vector<float>& audio) {
    float p = 0;
    for (float x : audio) p = std::max(p, std::abs(x));
    return p;
}

// The first normal value of every frame's draw, for C channels a frame.
std::vector<double> referenceFirstNormals(std::uint64_t seed, std::size_t frames, std::size_t channels) {
    // Repeats the generator's arithmetic separately, so the noise test does not compare the class
    // with itself. The constant is both the step added to the state and the replacement for seed
    // 0.
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    std::uint64_t s = seed == 0 ? golden : seed;
    const auto next = [&] {
        // The state advances before it is mixed, so the first output comes from seed + golden and
        // not from the seed itself.
        s += golden;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    std::vector<double> out;
    for (std::size_t f = 0; f < frames; ++f) {
        // Two uniforms give a pair of normals, so 128 channels use 64 pairs. Every pair is drawn
        // although one value per frame is kept; skipping the others would shift the stream for the
        // next frame.
        for (std::size_t c = 0; c < channels; c += 2) {
            // The top 24 bits plus one, divided by 2^24, lie above 0 and up to 1. Zero is excluded
            // because its logarithm below would be infinite.
            const double u1 = static_cast<double>((next() >> 40) + 1) / 16777216.0;
            const double u2 = static_cast<double>((next() >> 40) + 1) / 16777216.0;
            if (c == 0) out.push_back(std::sqrt(-2.0 * std::log(u1)) * std::cos(u2 * 6.283185));
        }
    }
    return out;
}

TEST(SeededGaussianNoise, SplitMixOutputsAndSeedZero) {
    // The published SplitMix64 sequence from state 0; seed 0 starts one step in.
    SeededGaussianNoise fromGolden(0x9E3779B97F4A7C15ull);
    SeededGaussianNoise fromZero(0);
    EXPECT_EQ(fromGolden.nextUInt64(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(fromZero.nextUInt64(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(fromZero.nextUInt64(), 0x06C45D188009454Full);

    // The range is open at 0 and closed at 1, as a logarithm of the value requires.
    SeededGaussianNoise uniforms(1);
    for (int i = 0; i < 10000; ++i) {
        const float u = uniforms.nextUniform();
        ASSERT_GT(u, 0.0f);
        ASSERT_LE(u, 1.0f);
    }
}

TEST(CantrelleSynthesizer, SpellsEachPhonemeForItsPredictedFrames) {
    Rig rig({});
    const Ids tokens = tokensOf("h\u025Blo");  // 50, 86, 54, 57: 2, 3, 6 and 4 frames
    const auto audio = rig.run(tokens);
    expectSpells(audio, tokens);
    // 15 frames fit the smallest bucket, whose model sounds at its own level.
    EXPECT_NEAR(peak(audio), CantrelleToneCode::amplitude(256), 0.01);
    // Phase-continuous tones: no step larger than the highest tone allows.
    const double steepest = 2 * M_PI * CantrelleToneCode::frequency(86) / CantrelleConstants::sampleRate * CantrelleToneCode::amplitude(256);
    // A sine of amplitude A and frequency f changes by at most 2 * pi * f * A / sampleRate between
    // samples. Id 86 supplies the highest frequency in this phrase, and 5 percent is left as
    // margin.
    EXPECT_LT(nimbrel::testing::largestStep(audio), steepest * 1.05);
}

// How many failures a check reports, without failing this test.
std::size_t failuresOf(const std::function<void()>& check) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Failures raised on this thread go into results instead of the running test. The inner
        // block ends before the count is read, so normal reporting is back by then.
        check();
    }
    return static_cast<std::size_t>(results.size());
}

TEST(CantrelleSynthesizer, TheToneCheckRefusesSilenceReorderingWrongDurationsAndClicks) {
    Rig rig({});
    const Ids tokens = tokensOf("h\u025Blo");
    const auto audio = rig.run(tokens);
    // The untouched audio has to pass first; otherwise the failures counted below would say
    // nothing about the damage done.
    ASSERT_EQ(failuresOf([&] { expectSpells(audio, tokens); }), 0u);

    auto silenced = audio;
    // The phonemes last 2, 3, 6 and 4 frames, so frame 5 is the first frame of the third one.
    std::fill(silenced.begin() + 5 * kHop, silenced.begin() + 6 * kHop, 0.0f);
    EXPECT_GT(failuresOf([&] { expectSpells(silenced, tokens); }), 0u);
    EXPECT_GT(failuresOf([&] { expectSpells(std::vector<float>(audio.size(), 0.0f), tokens); }), 0u);
    // Reversal keeps the pads, the set of tones and the total length, leaving the order as the
    // difference to be noticed.
    const Ids reversed(tokens.rbegin(), tokens.rend());
    EXPECT_GT(failuresOf([&] { expectSpells(rig.run(reversed), tokens); }), 0u);
    EXPECT_GT(failuresOf([&] { expectSpells(audio, tokens, 3); }), 0u);
    // A frame of the second phoneme copied over the first frame of the third: same length, wrong durations.
    auto moved = audio;
    std::copy(audio.begin() + 2 * kHop, audio.begin() + 3 * kHop, moved.begin() + 5 * kHop);
    EXPECT_GT(failuresOf([&] { expectSpells(moved, tokens); }), 0u);

    // A click (the wave turned over mid-phoneme) is far steeper than any tone here.
    auto clicked = audio;
    // The search starts two frames into the third phoneme and stops at a sample of at least 0.2.
    // Near a zero crossing, changing the sign would hardly make a step.
    std::size_t turn = 7 * kHop;
    while (std::abs(audio[turn]) < 0.2f) ++turn;
    // Inverting everything up to the end leaves one break, at turn; inverting a short stretch
    // would make two.
    for (std::size_t i = turn; i < clicked.size(); ++i) clicked[i] = -clicked[i];
    const double steepest = 2 * M_PI * CantrelleToneCode::frequency(86) / CantrelleConstants::sampleRate * CantrelleToneCode::amplitude(256);
    EXPECT_LT(nimbrel::testing::largestStep(audio), steepest * 1.05);
    EXPECT_GT(nimbrel::testing::largestStep(clicked), steepest * 1.05);
}

TEST(CantrelleSynthesizer, TheMicroVariantUsesItsWiderLatent) {
    Rig rig({}, CantrelleVariant::micro);
    const Ids tokens = tokensOf("d\u0254g");
    expectSpells(rig.run(tokens), tokens);
}

// The encoder and synthesizer may deliver 16-bit or 64-bit floats, and the caller still receives
// the same tones as single-precision samples.
TEST(CantrelleSynthesizer, HalfAndDoublePrecisionOutputsAreRead) {
    for (const char* dtype : {"float16", "float64"}) {
        SCOPED_TRACE(dtype);
        Rig rig({std::string("dtype=") + dtype});
        const Ids tokens = tokensOf("ki\u02D0p");
        expectSpells(rig.run(tokens), tokens);
    }
}

TEST(CantrelleSynthesizer, SpeedDividesEveryPredictedDurationBeforeRoundingUp) {
    // Order matters: a 5-frame duration at speed 2 becomes 2.5 and then rounds up to 3. Rounding
    // up also keeps short tokens audible, as 1 / 2 = 0.5 still gives one frame.
    Rig rig({"base=4"});
    const Ids tokens = tokensOf("stumb");
    for (float speed : {1.0f, 2.0f, 0.8f, 1.7f}) {
        SCOPED_TRACE(speed);
        expectSpells(rig.run(tokens, speed), tokens, 4, speed);
    }
    // At double speed a one-frame token keeps its frame.
    EXPECT_EQ(CantrelleToneCode::frames(50, 1, 2.0f), 1);
}

TEST(CantrelleSynthesizer, TheSmallestBucketHoldingTheFramesRuns) {
    // 30 tokens of 10 frames: 300 frames, the 384-frame model, trimmed to 300 frames.
    Rig rig({"base=10"});
    std::string ipa;
    // Fifteen times two phonemes make the 30 sounding tokens; the pads between them add nothing to
    // the 300 frames.
    for (int i = 0; i < 15; ++i) ipa += "ch";
    const Ids tokens = tokensOf(ipa);
    const auto audio = rig.run(tokens);
    expectSpells(audio, tokens, 10);
    // 300 * 256 = 76800 samples. The 384-frame model's full length would be 98304, so the unused
    // tail has been cut off.
    EXPECT_EQ(audio.size(), 300u * kHop);
    // The fixture gives each bucket's model its own level, so the peak tells which model produced
    // the audio.
    EXPECT_NEAR(peak(audio), CantrelleToneCode::amplitude(384), 0.01);

    // The pairs sit on the boundaries: 256 still fits its bucket while 257 moves up to 384, and
    // 1025 goes straight to 2048.
    const struct {
        std::int64_t frames;
        int bucket;
    } cases[] = {{1, 256}, {256, 256}, {257, 384}, {1000, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}};
    for (const auto& c : cases) EXPECT_EQ(CantrelleModelStore::bucketFor(c.frames), c.bucket) << c.frames;
    try {
        CantrelleModelStore::bucketFor(2049);
        FAIL() << "2049 frames found a bucket";
    } catch (const CantrelleError& e) {
        EXPECT_STREQ(e.what(), "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    }
}

TEST(CantrelleSynthesizer, SamplingIsSeededAndFollowsTheGenerator) {
    // logs_p = 0: unit spread, so the noise moves every frame; the latent
    // synthesiser plays channel 0 of each frame as it is.
    Rig rig({"logs=0", "mode=latent"});
    const Ids tokens = tokensOf("abc");  // 43, 44, 45: 5, 6 and 2 frames
    const auto first = rig.run(tokens, 1.0f, 42, 0.5f);
    // Exact equality holds because the noise restarts from the seed on each call and carries
    // nothing over from the previous run.
    EXPECT_EQ(rig.run(tokens, 1.0f, 42, 0.5f), first);
    EXPECT_NE(rig.run(tokens, 1.0f, 43, 0.5f), first);
    EXPECT_EQ(rig.run(tokens, 1.0f, 0, 0.5f), rig.run(tokens, 1.0f, 0x9E3779B97F4A7C15ull, 0.5f));
    // Without noise the seed does not matter and each frame is its mean.
    const auto quiet = rig.run(tokens, 1.0f, 1, 0.0f);
    EXPECT_EQ(rig.run(tokens, 1.0f, 99, 0.0f), quiet);

    // Frame by frame: the mean plus 0.5 x the frame's first normal value
    // (each frame draws one value per channel, 128 here).
    std::vector<double> means;
    // Ids 43, 44 and 45 give five frames of 0.215, six of 0.22 and two of 0.225; pads contribute
    // none.
    for (std::int32_t id : tokens)
        for (std::int64_t k = 0; k < CantrelleToneCode::frames(id); ++k) means.push_back(id / 200.0);
    ASSERT_EQ(first.size(), means.size() * kHop);
    const auto normals = referenceFirstNormals(42, means.size(), 128);
    for (std::size_t f = 0; f < means.size(); ++f) {
        // The middle of a frame is 128 samples from its edge, just outside the 120-sample fades at
        // both ends of the audio.
        const std::size_t middle = f * kHop + kHop / 2;
        EXPECT_NEAR(quiet[middle], means[f], 1e-6) << "frame " << f;
        // The reference needs the same limit as the output, since a large normal value can push a
        // frame beyond 1.
        const double expected = std::clamp(means[f] + 0.5 * normals[f], -1.0, 1.0);
        EXPECT_NEAR(first[middle], expected, 1e-4) << "frame " << f;
    }
}

TEST(CantrelleSynthesizer, EdgesFadeOverTheirFirstAndLast120Samples) {
    Rig rig({"mode=latent"});
    const Ids tokens = tokensOf("ab");  // a: 5 frames at 0.215, b: 6 frames at 0.22
    const auto audio = rig.run(tokens);
    ASSERT_EQ(audio.size(), 11u * kHop);
    const float head = 43 / 200.0f, tail = 44 / 200.0f;
    // The gain is i / 120 counted from either end, so the outermost sample is 0 and the one at 60
    // is half level.
    for (std::size_t i = 0; i < 120; ++i) {
        EXPECT_NEAR(audio[i], head * static_cast<float>(i) / 120.0f, 1e-6) << i;
        EXPECT_NEAR(audio[audio.size() - 1 - i], tail * static_cast<float>(i) / 120.0f, 1e-6) << i;
    }
    // Sample 120 from the start, and its mirror at size - 121, are the first ones inside the fades
    // that keep full level.
    EXPECT_NEAR(audio[120], head, 1e-6);
    EXPECT_NEAR(audio[audio.size() - 121], tail, 1e-6);

    // Shorter lists fade over half their length; the middle of an odd one stays.
    std::vector<float> hundred(100, 1.0f);
    // With 100 samples the fade is 50 long: index 25 has gain 25 / 50, index 49 has 49 / 50, and
    // index 74 mirrors index 25.
    CantrelleSynthesizer::edgeFade(hundred);
    EXPECT_EQ(hundred[0], 0.0f);
    EXPECT_FLOAT_EQ(hundred[25], 0.5f);
    EXPECT_FLOAT_EQ(hundred[49], 49.0f / 50.0f);
    EXPECT_FLOAT_EQ(hundred[74], 0.5f);
    std::vector<float> five(5, 1.0f);
    // Half of five rounds down to a fade of two samples, which leaves the middle one at full
    // level. For a single sample the fade length is zero and nothing changes.
    CantrelleSynthesizer::edgeFade(five);
    EXPECT_EQ(five, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f}));
    std::vector<float> one{0.7f};
    CantrelleSynthesizer::edgeFade(one);
    EXPECT_EQ(one, std::vector<float>{0.7f});
}

TEST(CantrelleSynthesizer, LoudOutputIsClampedToUnity) {
    Rig rig({"amp=1.5"});
    const Ids tokens = tokensOf("mun");
    const auto audio = rig.run(tokens);
    EXPECT_EQ(*std::max_element(audio.begin(), audio.end()), 1.0f);
    EXPECT_EQ(*std::min_element(audio.begin(), audio.end()), -1.0f);
    // Many samples at exactly 1 show flattened peaks. Scaling the whole signal down would bring
    // just the highest points there.
    EXPECT_GT(std::count(audio.begin(), audio.end(), 1.0f), 100);

    // Not a number is the floor.
    Rig broken({"mode=nan"});
    const auto floor = broken.run(tokens);
    // An empty result would make the count below compare zero with zero and pass.
    ASSERT_FALSE(floor.empty());
    // Even the first sample is -1. A fade applied after the limit would have turned it to 0, so
    // the limit must come last.
    EXPECT_EQ(std::count(floor.begin(), floor.end(), -1.0f), static_cast<std::ptrdiff_t>(floor.size()));
}

TEST(CantrelleSynthesizer, TokenCountsFrom1To512AreAccepted) {
    Rig rig({});
    Ids full;
    // 256 pairs of a pad and a phoneme, with ids from 43 to 62, reach the limit of 512 tokens
    // while their frames still fit the largest bucket.
    for (int i = 0; i < 256; ++i) full.insert(full.end(), {0, 43 + i % 20});
    ASSERT_EQ(full.size(), 512u);
    EXPECT_FALSE(rig.run(full).empty());
    EXPECT_FALSE(rig.run({50}).empty());

    // One more pad makes 513, just over the limit; the empty list tests the other end.
    full.push_back(0);
    for (const Ids& tokens : {Ids{}, full}) {
        try {
            rig.run(tokens);
            FAIL() << tokens.size() << " tokens were accepted";
        } catch (const CantrelleError& e) {
            EXPECT_EQ(std::string(e.what()), "Cantrelle input processing failed: token count " +
                                                 std::to_string(tokens.size()) + " out of range (1...512)");
        }
    }
}

// Other exception types are not caught, so a wrong kind of error fails the test instead of being
// reported as text.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const CantrelleError& e) {
        return e.what();
    }
    return "no error";
}

TEST(CantrelleSynthesizer, DurationsThatCannotBeCountedAreInputErrors) {
    const Ids tokens = tokensOf("ab");
    {
        Rig rig({});
        const float inf = std::numeric_limits<float>::infinity();
        // Negative zero is listed because it compares equal to zero, and NaN because it fails
        // ordinary comparisons. Just the start of the message is checked, since the printed value
        // differs.
        for (float speed : {0.0f, -1.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
            EXPECT_TRUE(failure([&] { rig.run(tokens, speed); }).starts_with("Cantrelle input processing failed: speed "))
                << speed;
        // Pads alone last no frame.
        EXPECT_EQ(failure([&] { rig.run({0, 0, 0}); }), "Cantrelle input processing failed: predicted zero total duration");
    }
    // The model gives the logarithm of a duration. e^80 is about 5.5e34, which a float holds but a
    // 64-bit frame count does not. e^-200 underflows to exactly 0; any positive remainder would
    // have been rounded up to a frame. Token 0 is the leading pad, so pads are checked too.
    const struct {
        const char* logw;
        std::string error;
    } cases[] = {
        {"logw=nan", "Cantrelle input processing failed: predicted duration of token 0 is not finite"},
        {"logw=inf", "Cantrelle input processing failed: predicted duration of token 0 is not finite"},
        // e^100 overflows single precision.
        {"logw=100", "Cantrelle input processing failed: predicted duration of token 0 is not finite"},
        {"logw=80", "Cantrelle input processing failed: predicted duration of token 0 is too large"},
        {"logw=-200", "Cantrelle input processing failed: predicted zero total duration"},
    };
    for (const auto& c : cases) {
        Rig rig({c.logw});
        EXPECT_EQ(failure([&] { rig.run(tokens); }), c.error) << c.logw;
    }
}

TEST(CantrelleSynthesizer, MoreThan2048FramesOverflowTheLargestBucket) {
    Rig rig({"base=100"});
    const Ids tokens = tokensOf("abcdefghijklmnopqrstu");  // 21 tokens of 100 to 104 frames
    // The exact total is needed for the message. At 100 frames or more per phoneme, 21 of them
    // give at least 2100, which is over 2048.
    std::int64_t total = 0;
    for (std::int32_t id : tokens) total += CantrelleToneCode::frames(id, 100);
    EXPECT_EQ(failure([&] { rig.run(tokens); }),
              "Predicted duration " + std::to_string(total) + " frames exceeds the largest bucket (2048); shorten the input chunk.");
    // 20 of them still fit.
    const Ids fitting = tokensOf("abcdefghijklmnopqrst");
    EXPECT_EQ(rig.run(fitting).size() % kHop, 0u);
}

TEST(CantrelleSynthesizer, ShortEncoderOutputsAndAMissingEncoderAreRefused) {
    // 65536 is 128 channels times 512 tokens, so the encoder output has the full token length even
    // for a short phrase. The shortened output holds 12800 values, enough for 100 tokens.
    Rig rig({"short=1"});
    EXPECT_EQ(failure([&] { rig.run(tokensOf("ab")); }),
              "Cantrelle CoreML prediction failed: output 'm_p' holds 12800 values, expected 65536");

    // The same folder with complete models, but loadIfNeeded was never called on this store;
    // synthesis does not load the encoder by itself.
    CantrelleSynthesizer unloaded{std::make_shared<CantrelleModelStore>(CantrelleVariant::nano, rig.base.path(),
                                                                        orvanta::platform::ml::MLComputeUnits::cpuOnly),
                                  CantrelleVariant::nano};
    EXPECT_EQ(failure([&] { unloaded.synthesize(tokensOf("ab"), 0.667f, 1.0f, 1); }),
              "Cantrelle backend is not initialized; call initialize() first.");
    // The right shapes for the other variant are too few values for this one.
    Rig nanoModels({});
    // The nano encoder returns 128 * 512 = 65536 values while micro expects 192 * 512 = 98304. The
    // size check stops the mismatch before the values are read with the wrong channel count.
    CantrelleSynthesizer mismatched{nanoModels.store, CantrelleVariant::micro};
    EXPECT_EQ(failure([&] { mismatched.synthesize(tokensOf("ab"), 0.667f, 1.0f, 1); }),
              "Cantrelle CoreML prediction failed: output 'm_p' holds 65536 values, expected 98304");
}

}  // namespace CantrelleSynthesizerTests
