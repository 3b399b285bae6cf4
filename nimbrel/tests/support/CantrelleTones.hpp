/*
 * Works out from a token list which tones the generated models should produce and for how long,
 * then compares this with the tone runs measured in the audio. Lengths must match exactly in whole
 * hops, while frequencies have a tolerance.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "nimbrel/tests/support/CantrelleFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"

namespace nimbrel::testsupport {

// Checks that audio from the generated tone models is each non-pad token's
// tone, in order, for the token's frames (see CantrelleToneCode), and
// nothing else.
inline void expectCantrelleTones(std::span<const float> audio, const std::vector<std::int32_t>& tokens, int base = 2,
                                 float speed = 1.0f) {
    constexpr std::size_t hop = CantrelleConstants::hopLength;
    struct Heard {
        double frequency;
        std::size_t frames;
    };
    std::vector<Heard> expected;
    std::size_t totalFrames = 0;
    for (std::int32_t id : tokens) {
        // For id 7 with base 2, speed 1 gives ceil(3.5) = 4 frames and speed 2 gives ceil(1.75) =
        // 2.
        const auto frames = static_cast<std::size_t>(CantrelleToneCode::frames(id, base, speed));
        // A pad token has no frames and so leaves no run to compare with.
        if (frames == 0) continue;
        expected.push_back({CantrelleToneCode::frequency(id), frames});
        totalFrames += frames;
    }
    ASSERT_EQ(audio.size(), totalFrames * hop);
    const auto runs = nimbrel::testing::toneRuns(audio, CantrelleConstants::sampleRate, hop, 15.0);
    // Stops here on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(runs.size(), expected.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].length % hop, 0u) << "phoneme " << i;
        // Neighbouring ids are 40 Hz apart, so a tolerance of 8 cannot confuse them.
        EXPECT_NEAR(runs[i].frequency, expected[i].frequency, 8.0) << "phoneme " << i;
        EXPECT_EQ(runs[i].length / hop, expected[i].frames) << "phoneme " << i;
    }
}

}  // namespace nimbrel::testsupport
