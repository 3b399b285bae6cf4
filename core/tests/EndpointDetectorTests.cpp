#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/EndpointDetector.hpp"

namespace orvanta::endpointDetectorTests {
namespace {

using State = EndpointDetector::State;
constexpr std::size_t kChunk = 1024;  // 64 ms at 16 kHz

// A chunk whose RMS is exactly `rms`: alternating ±rms.
std::vector<float> chunk(float rms, std::size_t n = kChunk) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (i % 2 == 0) ? rms : -rms;
    return out;
}

// The practice-mode detector.
EndpointDetector practice() { return EndpointDetector(16000, 1.1, 0.35, 40); }

// Seven chunks (0.448 s) of a quiet room: floor 0.001.
void calibrateQuiet(EndpointDetector& d) {
    for (int i = 0; i < 7; ++i) ASSERT_EQ(d.process(chunk(0.001f)).state, State::waiting);
}

TEST(EndpointDetector, CalibrationAcceptsAnythingAndSetsTheFloor) {
    // Loud audio during calibration raises the floor to 0.1: speech at 0.05
    // is then below 3 × floor and never starts an answer.
    auto d = practice();
    for (int i = 0; i < 7; ++i) {
        const auto r = d.process(chunk(0.1f));
        EXPECT_EQ(r.state, State::waiting) << i;
        EXPECT_FALSE(r.captured.has_value());
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(d.process(chunk(0.05f)).state, State::waiting);
    // 0.35 is above 0.3: it starts on the second chunk.
    EXPECT_EQ(d.process(chunk(0.35f)).state, State::waiting);
    EXPECT_EQ(d.process(chunk(0.35f)).state, State::speaking);
}

TEST(EndpointDetector, StartsAfter120msOfConsecutiveSpeech) {
    auto d = practice();
    calibrateQuiet(d);
    // Quiet room: the absolute minimum 0.012 wins over 3 × 0.001. Lone voiced
    // chunks between silent ones start nothing.
    for (float rms : {0.05f, 0.001f, 0.05f, 0.011f, 0.05f, 0.001f})
        EXPECT_EQ(d.process(chunk(rms)).state, State::waiting) << rms;
    EXPECT_EQ(d.process(chunk(0.05f)).state, State::waiting);   // 0.064 s
    EXPECT_EQ(d.process(chunk(0.05f)).state, State::speaking);  // 0.128 s
}

TEST(EndpointDetector, FinishesAfterTheHangoverWithPrerollSpeechAndSilence) {
    auto d = practice();
    calibrateQuiet(d);
    for (int i = 0; i < 10; ++i) d.process(chunk(0.05f));  // starts on the 2nd
    // 17 silent chunks are 1.088 s < 1.1; the 18th (1.152 s) finishes.
    for (int i = 0; i < 17; ++i) ASSERT_EQ(d.process(chunk(0.002f)).state, State::speaking) << i;
    const auto done = d.process(chunk(0.002f));
    ASSERT_EQ(done.state, State::finished);
    ASSERT_TRUE(done.captured.has_value());

    // Pre-roll: the last 5600 samples before the start (3552 of the room, the
    // 2 opening voiced chunks), then 8 voiced and 18 silent chunks.
    const auto& audio = *done.captured;
    ASSERT_EQ(audio.size(), 5600u + 8 * kChunk + 18 * kChunk);
    EXPECT_FLOAT_EQ(std::abs(audio[3551]), 0.001f);
    EXPECT_FLOAT_EQ(std::abs(audio[3552]), 0.05f);
    EXPECT_FLOAT_EQ(std::abs(audio[5600 + 8 * kChunk - 1]), 0.05f);
    EXPECT_FLOAT_EQ(std::abs(audio.back()), 0.002f);

    // Finished is final, and the capture is handed out once.
    const auto after = d.process(chunk(0.05f));
    EXPECT_EQ(after.state, State::finished);
    EXPECT_FALSE(after.captured.has_value());
}

TEST(EndpointDetector, TooLittleSpeechFinishesWithAnEmptyCapture) {
    auto d = practice();
    calibrateQuiet(d);
    for (int i = 0; i < 3; ++i) d.process(chunk(0.05f));  // 0.192 s < 0.35
    EndpointDetector::Result r;
    for (int i = 0; i < 18; ++i) r = d.process(chunk(0.001f));
    EXPECT_EQ(r.state, State::finished);
    ASSERT_TRUE(r.captured.has_value());
    EXPECT_TRUE(r.captured->empty());
}

TEST(EndpointDetector, TimeLimitEndsSilenceWithNothingAndSpeechWithTheAnswer) {
    // Silence: the call that first passes 40 s returns an empty capture.
    {
        auto d = practice();
        int call = 0;
        EndpointDetector::Result r;
        do {
            r = d.process(chunk(0.001f));
            ++call;
        } while (r.state == State::waiting && call < 1000);
        EXPECT_TRUE(call == 625 || call == 626) << call;  // 625 × 64 ms = 40 s
        ASSERT_TRUE(r.captured.has_value());
        EXPECT_TRUE(r.captured->empty());
        EXPECT_FALSE(d.process(chunk(0.001f)).captured.has_value());
    }
    // Uninterrupted speech: the answer is handed out at the limit.
    {
        EndpointDetector d(16000, 1.1, 0.35, 2.0);
        calibrateQuiet(d);
        EndpointDetector::Result r;
        int calls = 7;
        do {
            r = d.process(chunk(0.05f));
            ++calls;
        } while (r.state == State::speaking || r.state == State::waiting);
        EXPECT_EQ(calls, 32);  // 32 × 64 ms = 2.048 s > 2
        ASSERT_TRUE(r.captured.has_value());
        EXPECT_EQ(r.captured->size(), 5600u + (32 - 7 - 2) * kChunk);
    }
}

TEST(EndpointDetector, EmptyChunkChangesNothing) {
    EndpointDetector d(16000, 1.1, 0.35, 1.0);
    EXPECT_EQ(d.process({}).state, State::waiting);
    // Empty chunks count neither towards calibration nor towards the limit:
    // the 1 s limit still falls on the 16th 64 ms chunk.
    int real = 0;
    EndpointDetector::Result r;
    while (r.state != State::finished && real < 100) {
        d.process({});
        r = d.process(chunk(0.001f));
        ++real;
    }
    EXPECT_EQ(real, 16);

    EndpointDetector s(16000, 1.1, 0.35, 40);
    calibrateQuiet(s);
    s.process(chunk(0.05f));
    s.process(chunk(0.05f));
    EXPECT_EQ(s.process({}).state, State::speaking);
}

TEST(EndpointDetector, LevelFollowsTheLastChunk) {
    auto d = practice();
    EXPECT_FLOAT_EQ(d.level(), 0.0f);
    d.process(chunk(0.05f));
    EXPECT_FLOAT_EQ(d.level(), 0.4f);
    d.process(chunk(0.5f));
    EXPECT_FLOAT_EQ(d.level(), 1.0f);  // capped
    d.process({});
    EXPECT_FLOAT_EQ(d.level(), 1.0f);  // an empty chunk leaves it
}

TEST(EndpointDetector, RefusesANonPositiveSampleRate) {
    for (double rate : {0.0, -16000.0}) EXPECT_THROW(EndpointDetector(rate, 1.1, 0.35, 40), std::invalid_argument);
}

}  // namespace
}  // namespace orvanta::endpointDetectorTests
