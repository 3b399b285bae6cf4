#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneMelExtractor.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace OrbenneMelExtractorTests {

using nimbrel::OrbenneMelExtractor;
namespace t = orvanta::testing;

std::vector<float> tone(double hz, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 24000.0));
    return out;
}

TEST(OrbenneMelExtractor, FrameCountsMatchExtraction) {
    OrbenneMelExtractor extractor;
    for (const auto& [samples, frames] : std::vector<std::pair<int, int>>{
             {0, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {24000, 94}, {120000, 469}}) {
        EXPECT_EQ(OrbenneMelExtractor::frameCount(samples), frames) << samples;
        const auto mel = extractor.extract(tone(500.0, static_cast<std::size_t>(samples)));
        ASSERT_EQ(mel.size(), static_cast<std::size_t>(frames)) << samples;
        for (const auto& frame : mel) ASSERT_EQ(frame.size(), 100u);
    }
}

TEST(OrbenneMelExtractor, SilenceGivesTheLogFloor) {
    OrbenneMelExtractor extractor;
    for (const auto& frame : extractor.extract(std::vector<float>(5000, 0.0f)))
        for (float v : frame) ASSERT_NEAR(v, -16.118095f, 1e-5f);
}

// Padding reads only inside the input, even for inputs shorter than the pad:
// poison after the end never reaches a frame.
TEST(OrbenneMelExtractor, ShortInputsNeverReadPastTheirEnd) {
    OrbenneMelExtractor extractor;
    for (std::size_t n : {std::size_t{128}, std::size_t{300}, std::size_t{513}, std::size_t{514}, std::size_t{2000}}) {
        std::vector<float> buffer = tone(700.0, n);
        const auto clean = extractor.extract(buffer);
        buffer.resize(n + 4096, std::numeric_limits<float>::quiet_NaN());
        const auto poisoned = extractor.extract(std::span<const float>(buffer).first(n));
        EXPECT_EQ(poisoned, clean) << n;
        for (const auto& frame : clean)
            for (float v : frame) ASSERT_TRUE(std::isfinite(v)) << n;
    }
}

TEST(OrbenneMelExtractor, TablesAreBuiltOnceAndShared) {
    OrbenneMelExtractor a, b;
    EXPECT_EQ(&a.hannWindow(), &b.hannWindow());
    EXPECT_EQ(&a.melFilterbankFlat(), &b.melFilterbankFlat());
    const auto& window = a.hannWindow();
    ASSERT_EQ(window.size(), 1024u);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_FLOAT_EQ(window[512], 1.0f);
    EXPECT_GT(window[1023], 0.0f);
    const auto& bank = a.melFilterbankFlat();
    ASSERT_EQ(bank.size(), 100u * 513u);
    EXPECT_LE(*std::max_element(bank.begin(), bank.end()), 1.0f);
    EXPECT_EQ(bank[0], 0.0f);  // the lowest edge is 0 Hz, where the first band rises from 0
    EXPECT_GT(bank[99 * 513 + 511], 0.0f);  // the top band reaches towards 12 kHz
}

// Speech at 16 kHz (no content above 8 kHz once at 24 kHz) and at 48 kHz (full
// band), against an independent double-precision NumPy reading. Bands within
// 40 dB of the frame's loudest band agree to 1e-4 in natural-log units (seen:
// 1e-5); in quieter bands the single-precision transform's rounding dominates
// the logarithm, so there the magnitudes agree to 2e-6 of the frame's loudest
// band (seen: 3e-7). A wrong window, padding, filter or magnitude rule moves
// loud bands by tenths or more.
TEST(OrbenneMelExtractor, RealRecordingsMatchTheNumPyReference) {
    const auto converter = nimbrel::AudioConverter::withSampleRate(24000);
    OrbenneMelExtractor extractor;
    auto files = t::pocketsphinxRecordings();
    files.emplace_back("/usr/share/sounds/alsa/Front_Center.wav");
    for (const auto& file : files) {
        const auto audio = converter.resampleAudioFile(file);
        ASSERT_GT(audio.size(), 24000u) << file;
        const auto mel = extractor.extract(audio);
        t::TempDir dir;
        nimbrel::testsupport::writeFloats(dir / "in.f32", audio);
        t::runTool({"/usr/bin/python3", t::sourcePath("nimbrel/tests/support/htk_mel_reference.py").string(), "orbenne",
                    (dir / "in.f32").string(), (dir / "out.f32").string()});
        const auto expected = nimbrel::testsupport::readFloats(dir / "out.f32");
        const std::size_t frames = mel.size();
        ASSERT_EQ(frames, static_cast<std::size_t>(OrbenneMelExtractor::frameCount(static_cast<int>(audio.size()))));
        ASSERT_EQ(expected.size(), frames * 100) << file;
        double worstLoud = 0, worstQuiet = 0;
        std::size_t loud = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            double peak = 0;
            for (std::size_t band = 0; band < 100; ++band) peak = std::max(peak, std::exp(static_cast<double>(expected[band * frames + j])));
            for (std::size_t band = 0; band < 100; ++band) {
                const double want = expected[band * frames + j], got = mel[j][band];
                if (std::exp(want) >= 1e-2 * peak) {
                    worstLoud = std::max(worstLoud, std::abs(got - want));
                    ++loud;
                } else {
                    worstQuiet = std::max(worstQuiet, std::abs(std::exp(got) - std::exp(want)) / peak);
                }
            }
        }
        EXPECT_GT(loud, frames * 10) << file;
        EXPECT_LT(worstLoud, 1e-4) << file;
        EXPECT_LT(worstQuiet, 2e-6) << file;
    }
}

}  // namespace OrbenneMelExtractorTests
