/*
 * Pins the sizes derived from a streaming configuration, the exact names of precisions and model
 * inputs, and the normalised mel features fed to the encoder. The mel tests build up from
 * hand-computed arrays, through a comparison with a Python script, to the edges of the
 * valid-sample count. Small helpers supply configurations, constant-filled arrays and a repeatable
 * synthetic signal. The script comparison exchanges raw float files in a temporary directory and
 * needs a Python interpreter at a fixed path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "nimbrel/ModelNames.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace unifiedConfigTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;

// The values are matched to fields by position, so reordering the fields of the configuration
// would silently change every preset. Only the chunk and right context vary; the left context
// stays at 70 frames of 1280 samples.
UnifiedConfig preset(std::int64_t chunk, std::int64_t right) { return {70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10}; }

ml::MLMultiArray filled(std::vector<std::int64_t> shape, float value) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
    return array;
}

// Reads the first element only, which is enough because each array is filled with one value. The
// optional is dereferenced unchecked, so call this only for names the provider answers.
float tag(const std::optional<ml::MLFeatureValue>& value) { return static_cast<float>(value->multiArrayValue()->value(0)); }

// Gives the same samples on every run: a 180 Hz tone whose loudness swings three times a second, a
// weaker 2500 Hz tone and a little noise. The generator starts from a fixed seed and relies on
// unsigned 32-bit wraparound.
std::vector<float> speechLike(std::size_t count) {
    std::vector<float> out(count);
    std::uint32_t seed = 777;
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / 16000.0;
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, and dividing by 2^24 gives a value in [0, 1). Centred
        // and scaled, the noise stays within 0.005 of zero.
        out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * time) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * time)) +
                                    0.05 * std::sin(2 * M_PI * 2500 * time) + (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01);
    }
    return out;
}

}  // namespace

TEST(UnifiedConfig, DerivedSizesOfEveryPreset) {
    struct Row {
        std::int64_t chunk, right, chunkSamples, rightSamples, windowSamples, latencyMs;
        std::string suffix;
    };
    // For 7 and 1 the window is (70 + 7 + 1) * 1280 = 99840 samples. Latency counts the chunk and
    // right context but not the left: 8 * 1280 samples at 16 kHz are 640 ms.
    for (const Row& row : {Row{13, 13, 16640, 16640, 122880, 2080, "70_13_13"}, Row{7, 7, 8960, 8960, 107520, 1120, "70_7_7"},
                           Row{7, 1, 8960, 1280, 99840, 640, "70_7_1"}, Row{2, 2, 2560, 2560, 94720, 320, "70_2_2"}}) {
        const auto config = preset(row.chunk, row.right);
        EXPECT_EQ(config.chunkSamples(), row.chunkSamples) << row.suffix;
        EXPECT_EQ(config.rightSamples(), row.rightSamples) << row.suffix;
        EXPECT_EQ(config.windowSamples(), row.windowSamples) << row.suffix;
        EXPECT_EQ(config.latencyMs(), row.latencyMs) << row.suffix;
        EXPECT_EQ(config.contextSuffix(), row.suffix);
        EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()),
                  "parakeet_unified_encoder_streaming_" + row.suffix + "_int8.mlmodelc");
    }
}

TEST(UnifiedConfig, PrecisionRawValuesAreExact) {
    EXPECT_EQ(toRaw(UnifiedEncoderPrecision::int8), "int8");
    EXPECT_EQ(toRaw(UnifiedEncoderPrecision::fp16), "fp16");
    EXPECT_EQ(allUnifiedEncoderPrecisions.size(), 2u);
    EXPECT_EQ(allUnifiedEncoderPrecisions[0], UnifiedEncoderPrecision::int8);
    for (const auto precision : allUnifiedEncoderPrecisions) EXPECT_EQ(unifiedEncoderPrecisionFromRaw(toRaw(precision)), precision);
    // Parsing is exact: no trimming, no case folding, no prefix match, and an empty string gives
    // no precision.
    for (const char* raw : {"", "INT8", "fp32", "int8 ", "fp"}) EXPECT_FALSE(unifiedEncoderPrecisionFromRaw(raw)) << raw;
}

TEST(UnifiedFeatureProviders, AnswerTheirOwnNamesExactlyAndNothingElse) {
    // Each array carries its own number, so two constructor arguments stored under each other's
    // names would show up as a wrong value.
    const UnifiedEncoderFeatureProvider encoder(filled({1, 1, 1}, 1), filled({1}, 2));
    EXPECT_EQ(encoder.featureNames(), (std::set<std::string>{"mel", "mel_length"}));
    EXPECT_EQ(tag(encoder.featureValue("mel")), 1);
    EXPECT_EQ(tag(encoder.featureValue("mel_length")), 2);

    // The constructor takes the two states first, then the targets and their length. The states
    // share a shape, so only the values 1 and 2 can reveal a swap.
    const UnifiedDecoderFeatureProvider decoder(filled({2, 1, 1}, 1), filled({2, 1, 1}, 2), filled({1, 1}, 3), filled({1}, 4));
    EXPECT_EQ(decoder.featureNames(), (std::set<std::string>{"targets", "target_length", "h_in", "c_in"}));
    EXPECT_EQ(tag(decoder.featureValue("h_in")), 1);
    EXPECT_EQ(tag(decoder.featureValue("c_in")), 2);
    EXPECT_EQ(tag(decoder.featureValue("targets")), 3);
    EXPECT_EQ(tag(decoder.featureValue("target_length")), 4);

    const UnifiedJointDecisionFeatureProvider joint(filled({1, 1, 1}, 5), filled({1, 1, 1}, 6));
    EXPECT_EQ(joint.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(tag(joint.featureValue("encoder_step")), 5);
    EXPECT_EQ(tag(joint.featureValue("decoder_step")), 6);

    // Names of the same length or first letter as a real one must not pass for it.
    for (const char* name : {"xyz", "Mel", "mel ", "length", ""}) EXPECT_FALSE(encoder.featureValue(name)) << name;
    for (const char* name : {"targetx", "h_out", "hxyz", "cxyz", "c_out", "target"}) EXPECT_FALSE(decoder.featureValue(name)) << name;
    for (const char* name : {"encoder", "e", "decoder", "encoder_step_"}) EXPECT_FALSE(joint.featureValue(name)) << name;
}

// The arrays are laid out frame by frame, with bin b of frame f at f * bins + b. In the first case
// the padding value 100 must not count: including it would move the mean of bin 0 from 2 to 26.5.
TEST(UnifiedMelExtractor, NormalisesEachBinOverItsValidFramesOnly) {
    struct Case {
        const char* label;
        std::int64_t frames, valid, bins;
        std::vector<float> in, expected;
    };
    // The deviation gets 1e-5 added before dividing, so a value one away from the mean, with
    // variance 1, becomes 1 / 1.00001.
    const float s = 1.0f / 1.00001f;
    const std::vector<Case> cases{
        // Bin 0: 1, 2, 3 -> mean 2, unbiased variance 1; bin 1 constant -> std exactly 1e-5, all 0. Frame 3 is padding.
        {"three valid of four", 4, 3, 2, {1, 7, 2, 7, 3, 7, 100, 100}, {-s, 0, 0, 0, s, 0, 0, 0}},
        // One valid frame: divides by 1, every value equals its mean.
        {"one valid frame", 3, 1, 2, {5, -4, 9, 9, 9, 9}, {0, 0, 0, 0, 0, 0}},
        {"no valid frame", 2, 0, 2, {5, -4, 9, 9}, {0, 0, 0, 0}},
        // Two frames 0 and 4: mean 2, variance 8, std sqrt(8) + 1e-5.
        {"two frames", 2, 2, 1, {0, 4}, {-2.0f / (std::sqrt(8.0f) + 1e-5f), 2.0f / (std::sqrt(8.0f) + 1e-5f)}},
    };
    // Takes each case by copy because the normalisation overwrites its input.
    for (auto c : cases) {
        UnifiedMelExtractor::normalizePerFeature(c.in, c.frames, c.valid, c.bins);
        ASSERT_EQ(c.in.size(), c.expected.size());
        for (std::size_t i = 0; i < c.in.size(); ++i) EXPECT_NEAR(c.in[i], c.expected[i], 1e-6) << c.label << " at " << i;
    }
}

TEST(UnifiedMelExtractor, MatchesTheNumPyReadingOfTheNormalisedFrontEnd) {
    const UnifiedConfig config = preset(13, 13);
    const UnifiedMelExtractor extractor(UnifiedMelExtractor::makeMelSpectrogram(config), config.melFeatures, 16000);
    // A window of 16000 samples with a step of 160 gives 16000 / 160 + 1 = 101 frames.
    ASSERT_EQ(extractor.totalFrames, 101);
    // One count falls inside a frame step and one fills the window, so both a rounded-down length
    // and the longest possible one are compared.
    for (const std::int64_t validCount : {std::int64_t{12345}, std::int64_t{16000}}) {
        auto window = speechLike(16000);
        // Silences the tail so that the script, which reads the whole window from the file, sees
        // the same padding as the extractor.
        std::fill(window.begin() + validCount, window.end(), 0.0f);
        // Integer division drops a partial step: 12345 / 160 gives 77 valid frames, and 16000 /
        // 160 gives 100, one less than the total.
        const std::int64_t valid = validCount / 160;

        t::TempDir dir;
        {
            // The inner scope closes the stream, which flushes the samples to disk before the
            // script opens the file.
            std::ofstream out(dir / "in.f32", std::ios::binary);
            out.write(reinterpret_cast<const char*>(window.data()), static_cast<std::streamsize>(window.size() * 4));
        }
        t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/unified_mel_golden.py").string(), (dir / "in.f32").string(),
                    (dir / "out.f32").string(), "101", std::to_string(valid)});
        std::vector<float> reference(101 * 128);
        {
            std::ifstream in(dir / "out.f32", std::ios::binary);
            in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 4));
            // A read that hits the end of the file early sets the fail state, so a truncated or
            // absent output stops the test here instead of comparing leftover zeros.
            ASSERT_TRUE(in) << "reference output short";
        }

        const auto [mel, length] = extractor.features(window, validCount);
        ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 101}));
        ASSERT_EQ(length.dataType(), ml::MLMultiArrayDataType::int32);
        EXPECT_EQ(length.value(0), static_cast<double>(valid));
        int far = 0;
        for (std::int64_t m = 0; m < 128; ++m)
            for (std::int64_t tt = 0; tt < 101; ++tt) {
                const double ours = mel.value(std::vector<std::int64_t>{0, m, tt});
                // The script writes frame by frame while the extractor's array is ordered bin by
                // bin, so the two indices trade places here.
                const double theirs = reference[static_cast<std::size_t>(tt * 128 + m)];
                // Padding must be exactly zero, while valid frames get a tolerance. Misses are
                // counted, so a broad mismatch gives one failure rather than up to one for each of
                // the 12928 values.
                if (tt >= valid) EXPECT_EQ(ours, 0.0) << "padding frame " << tt << " bin " << m;
                else if (std::fabs(ours - theirs) > 2e-3) ++far;
            }
        // Normalised values are O(1); single-precision log-mel differences stay far below 1e-3.
        EXPECT_EQ(far, 0) << validCount;
    }
}

TEST(UnifiedMelExtractor, WindowsWithoutAWholeValidFrameAreAllZero) {
    const UnifiedConfig config = preset(13, 13);
    const UnifiedMelExtractor extractor(UnifiedMelExtractor::makeMelSpectrogram(config), 128, 16000);
    for (const std::int64_t validCount : {std::int64_t{0}, std::int64_t{1}, std::int64_t{159}, std::int64_t{-5}}) {
        // The window is full of signal although few or no samples are declared valid, so the zeros
        // must come from the count and not from silent input.
        auto window = speechLike(16000);
        const auto [mel, length] = extractor.features(window, validCount);
        EXPECT_EQ(length.value(0), 0) << validCount;
        for (std::int64_t i = 0; i < mel.count(); ++i) ASSERT_EQ(mel.value(i), 0.0) << validCount << " at " << i;
    }
    // 160 samples make one valid frame, which normalises to 0 as well; the padding after it is 0.
    const auto [mel, length] = extractor.features(speechLike(16000), 160);
    EXPECT_EQ(length.value(0), 1);
    // A window one sample short is refused even though the declared 100 samples would fit: the
    // length must match the size the extractor was built for.
    EXPECT_THROW((void)extractor.features(std::vector<float>(15999), 100), ASRError);
}

TEST(UnifiedMelExtractor, AFullOfflineWindowHas1500ValidFramesOf1501) {
    const UnifiedConfig config = preset(13, 13);
    const UnifiedMelExtractor extractor(UnifiedMelExtractor::makeMelSpectrogram(config), 128, 240000);
    // 240000 / 160 + 1 = 1501 frames, of which the 1500 whole steps are valid. Index 1500 is
    // therefore padding even when every sample is real.
    ASSERT_EQ(extractor.totalFrames, 1501);
    const auto [mel, length] = extractor.features(speechLike(240000), 240000);
    EXPECT_EQ(length.value(0), 1500);
    bool anyNonZero = false;
    for (std::int64_t m = 0; m < 128; ++m) {
        EXPECT_EQ(mel.value(std::vector<std::int64_t>{0, m, 1500}), 0.0);
        // One non-zero bin in frame 1499 is enough to show that the last valid frame was not
        // cleared along with the padding after it.
        anyNonZero = anyNonZero || mel.value(std::vector<std::int64_t>{0, m, 1499}) != 0.0;
    }
    EXPECT_TRUE(anyNonZero);
}

}  // namespace unifiedConfigTests
