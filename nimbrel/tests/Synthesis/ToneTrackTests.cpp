// The reader that later synthesis tests rely on must itself tell tones,
// lengths and pauses apart, or every check built on it is hollow.
#include "nimbrel/tests/support/ToneTrack.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace toneTrackTests {

using namespace nimbrel::testing;

// The phase comes from the position in the whole vector (base + i), not from the start of the
// piece, so two pieces of one frequency join without a jump. A frequency of 0 writes silence.
void appendTone(std::vector<float>& out, double frequency, std::size_t length, double rate) {
    const std::size_t base = out.size();
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(frequency == 0 ? 0.0f
                                     : float(0.5 * std::sin(2 * std::numbers::pi * frequency * double(base + i) / rate)));
}

// Each piece is a whole number of 256-sample windows, so no window mixes two tones. The pause is a
// run of its own with frequency 0, and the third run starts after 3 + 2 windows, at sample 1280.
TEST(ToneTrack, SplitsTonesAndPausesAtTheirWindows) {
    const double rate = 24000;
    std::vector<float> audio;
    appendTone(audio, 500, 256 * 3, rate);
    appendTone(audio, 0, 256 * 2, rate);
    appendTone(audio, 700, 256 * 4, rate);
    appendTone(audio, 600, 256, rate);
    const auto runs = toneRuns(audio, rate, 256, 50);
    ASSERT_EQ(runs.size(), 4u);
    const double expected[][2] = {{500, 3}, {0, 2}, {700, 4}, {600, 1}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_NEAR(runs[i].frequency, expected[i][0], 5) << i;
        EXPECT_EQ(runs[i].length, std::size_t(expected[i][1] * 256)) << i;
    }
    EXPECT_EQ(runs[2].start, 256u * 5);
}

TEST(ToneTrack, ReadsBackAWrittenFile) {
    orvanta::testing::TempDir dir;
    const auto path = orvanta::testing::makeSine(dir.path() / "tone.wav", 24000, 1, 440, 0.5, 0.5);
    const auto wav = readWav(path);
    EXPECT_EQ(wav.sampleRate, 24000);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.samples.size(), 12000u);
    EXPECT_NEAR(dominantFrequency(wav.samples, 24000), 440, 2);
    // A 440 Hz sine of amplitude 0.5 moves by at most 0.5 * 2 * pi * 440 / 24000, about 0.0576,
    // between samples; a larger step would mean a break in the wave.
    EXPECT_LT(largestStep(wav.samples), 0.06f);
    EXPECT_THROW(readWav(dir.path() / "absent.wav"), std::runtime_error);
}

}  // namespace toneTrackTests
