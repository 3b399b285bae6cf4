#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Shared/HtkMelFrames.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace StyleTTS2MelExtractorTests {

using nimbrel::StyleTTS2MelExtractor;
namespace t = orvanta::testing;

// The values the models were trained with.
StyleTTS2MelExtractor modelExtractor() { return StyleTTS2MelExtractor(2048, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f); }

std::vector<float> tone(double hz, std::size_t count, double rate = 24000.0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return out;
}

TEST(StyleTTS2MelExtractor, FrameCountsAndBandMajorLayout) {
    const auto extractor = modelExtractor();
    for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, int>>{
             {0, 1}, {1, 1}, {299, 1}, {300, 2}, {1000, 4}, {24000, 81}, {24299, 81}, {24300, 82}}) {
        const auto result = extractor.compute(tone(440.0, samples));
        EXPECT_EQ(result.frames, frames) << samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * frames)) << samples;
        for (float v : result.mel) ASSERT_TRUE(std::isfinite(v)) << samples;
    }
    // Band-major: a tone that starts half way shows in the later columns of
    // its band's row, not in a later band.
    std::vector<float> audio(24000, 0.0f);
    const auto second = tone(1000.0, 12000);
    std::copy(second.begin(), second.end(), audio.begin() + 12000);
    const auto result = extractor.compute(audio);
    const int frames = result.frames;
    const auto at = [&](int band, int frame) { return result.mel[static_cast<std::size_t>(band * frames + frame)]; };
    int loudest = 0;
    for (int band = 1; band < 80; ++band)
        if (at(band, frames - 5) > at(loudest, frames - 5)) loudest = band;
    EXPECT_GT(at(loudest, frames - 5), at(loudest, 5) + 2.0f);
}

TEST(StyleTTS2MelExtractor, SilenceGivesTheNormalisedFloor) {
    const auto extractor = modelExtractor();
    const float floor = (std::log(1e-5f) + 4.0f) / 4.0f;
    EXPECT_NEAR(floor, -1.8782f, 1e-4f);
    for (std::size_t samples : {std::size_t{0}, std::size_t{5000}}) {
        const auto result = extractor.compute(std::vector<float>(samples, 0.0f));
        for (float v : result.mel) ASSERT_FLOAT_EQ(v, floor) << samples;
    }
}

// The filterbank assumes 16 kHz while the audio is at 24 kHz, so a 1 kHz tone
// lands in the band around 1000 x 16000 / 24000 = 667 Hz on the nominal scale.
TEST(StyleTTS2MelExtractor, ToneLandsInTheNominalScaleBand) {
    const auto extractor = modelExtractor();
    const auto result = extractor.compute(tone(1000.0, 24000));
    std::vector<double> energy(80, 0.0);
    for (int band = 0; band < 80; ++band)
        for (int frame = 0; frame < result.frames; ++frame) energy[static_cast<std::size_t>(band)] += result.mel[static_cast<std::size_t>(band * result.frames + frame)];
    const auto loudest = static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
    const auto hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
    const double melTop = 2595.0 * std::log10(1.0 + 8000.0 / 700.0);
    const double lower = hz(melTop * loudest / 81.0), upper = hz(melTop * (loudest + 2) / 81.0);
    EXPECT_LT(lower, 1000.0 * 16000.0 / 24000.0);
    EXPECT_GT(upper, 1000.0 * 16000.0 / 24000.0);
}

TEST(StyleTTS2MelExtractor, ReflectPaddingLeavesOutTheEdgeAndClampsShortInput) {
    struct Row {
        const char* what;
        std::vector<float> x;
        std::size_t pad;
        std::vector<float> expected;
    };
    const std::vector<Row> rows = {
        {"mirror", {1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {"no pad", {1, 2, 3}, 0, {1, 2, 3}},
        {"empty", {}, 2, {0, 0, 0, 0}},
        {"shorter than the pad", {1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
        {"one sample", {7}, 2, {7, 7, 7, 7, 7}},
    };
    for (const auto& row : rows) EXPECT_EQ(nimbrel::reflectPadded(row.x, row.pad), row.expected) << row.what;
}

TEST(StyleTTS2MelExtractor, WindowAndFilterbankShapes) {
    const auto extractor = modelExtractor();
    const auto& window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    EXPECT_EQ(window[423], 0.0f);
    EXPECT_EQ(window[424], 0.0f);                    // periodic: starts at 0
    EXPECT_FLOAT_EQ(window[424 + 600], 1.0f);        // peak at winLength / 2
    EXPECT_GT(window[424 + 1199], 0.0f);             // periodic: the last value is not 0
    EXPECT_EQ(window[424 + 1200], 0.0f);
    const auto& bank = extractor.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 80u * 1025u);
    EXPECT_LE(*std::max_element(bank.begin(), bank.end()), 1.0f);
    // Nothing above the nominal 8 kHz: bin 1024 of a 16 kHz scale.
    for (int band = 0; band < 80; ++band) EXPECT_LT(bank[static_cast<std::size_t>(band) * 1025 + 1024], 1e-9f);
}

TEST(StyleTTS2MelExtractor, RefusesUnusableParameters) {
    EXPECT_THROW(StyleTTS2MelExtractor(2048, 1200, 0, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MelExtractor(1024, 1200, 300, 80, 16000, -4, 4, 1e-5f), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MelExtractor(2048, 1200, 300, 0, 16000, -4, 4, 1e-5f), std::invalid_argument);
}

// Two threads on one extractor get what one thread gets.
TEST(StyleTTS2MelExtractor, ConcurrentCallsOnOneInstanceAgree) {
    const auto extractor = modelExtractor();
    const auto a = tone(300.0, 48000), b = tone(2500.0, 36000);
    const auto expectedA = extractor.compute(a).mel, expectedB = extractor.compute(b).mel;
    std::vector<float> gotA, gotB;
    std::thread first([&] { for (int i = 0; i < 4; ++i) gotA = extractor.compute(a).mel; });
    std::thread second([&] { for (int i = 0; i < 4; ++i) gotB = extractor.compute(b).mel; });
    first.join();
    second.join();
    EXPECT_EQ(gotA, expectedA);
    EXPECT_EQ(gotB, expectedB);
}

// Speech at 16 kHz and at 48 kHz, resampled to 24 kHz, against an
// independent double-precision NumPy reading (numpy.pad reflect, rfft, a
// matrix of HTK triangles). Single precision through a 2048-point transform
// stays within 2e-4 on the normalised scale (seen: 4e-5; a unit there is a
// factor e^4 in energy), 5e-6 on average; a wrong window, padding, filter
// edge or normalisation moves values by tenths.
TEST(StyleTTS2MelExtractor, RealRecordingsMatchTheNumPyReference) {
    const auto converter = nimbrel::AudioConverter::withSampleRate(24000);
    const auto extractor = modelExtractor();
    auto files = t::pocketsphinxRecordings();
    files.emplace_back("/usr/share/sounds/alsa/Front_Center.wav");
    for (const auto& file : files) {
        const auto audio = converter.resampleAudioFile(file);
        ASSERT_GT(audio.size(), 24000u) << file;
        const auto result = extractor.compute(audio);
        t::TempDir dir;
        nimbrel::testsupport::writeFloats(dir / "in.f32", audio);
        t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/htk_mel_reference.py").string(), "style",
                    (dir / "in.f32").string(), (dir / "out.f32").string()});
        const auto expected = nimbrel::testsupport::readFloats(dir / "out.f32");
        ASSERT_EQ(result.frames, static_cast<int>(audio.size() / 300 + 1)) << file;
        ASSERT_EQ(expected.size(), result.mel.size()) << file;
        double worst = 0, total = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const double d = std::abs(static_cast<double>(result.mel[i]) - expected[i]);
            worst = std::max(worst, d);
            total += d;
        }
        EXPECT_LT(worst, 2e-4) << file;
        EXPECT_LT(total / static_cast<double>(expected.size()), 5e-6) << file;
    }
}

}  // namespace StyleTTS2MelExtractorTests
