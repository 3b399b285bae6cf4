#pragma once

// Checks every synthesiser manager passes through the one synthesiser face.

#include "nimbrel/TTS/TtsSynthesizer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel::testsupport {

// What the family's own call gave for the same inputs.
struct FamilyAudio {
    std::vector<float> samples;
    int sampleRate = 0;
    // Families seeded from the system (PocketTTS) or drawing fresh noise per
    // call (Supertonic3) can only be held to the length.
    bool deterministic = true;
};

// The face names the family, speaks at the family's rate, and gives the
// family call's samples.
inline void expectFaceSpeaksAsFamily(TtsSynthesizer& face, TtsBackend backend, const TtsRequest& request,
                                     const FamilyAudio& family) {
    EXPECT_EQ(face.backend(), backend);
    const TtsAudio audio = face.generate(request);
    EXPECT_EQ(audio.sampleRate, family.sampleRate);
    ASSERT_FALSE(audio.samples.empty());
    if (family.deterministic)
        EXPECT_EQ(audio.samples, family.samples);
    else
        EXPECT_EQ(audio.samples.size(), family.samples.size());
    EXPECT_DOUBLE_EQ(audio.duration(),
                     static_cast<double>(audio.samples.size()) / static_cast<double>(family.sampleRate));
    // 44-byte header and two bytes a sample.
    EXPECT_EQ(audio.wav().size(), 44 + 2 * audio.samples.size());
}

}  // namespace nimbrel::testsupport
