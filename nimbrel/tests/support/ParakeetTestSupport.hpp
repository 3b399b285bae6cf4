#pragma once

#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testing {

// A recogniser bundle made by parakeet_fixtures.py (see its description):
// generated once per option set and shared through the test temporary folder.
std::filesystem::path parakeetBundle(const std::vector<std::string>& options = {});

// What the generated joint reads at one encoder frame.
struct FrameCode {
    std::int64_t token = 0;  // 0: blank
    int durationClass = 1;
    float probability = 0.5f;
};

// Audio whose frame i starts with the code of frames[i]; the rest is silence.
// `totalSamples` 0 means frames.size() x 1280.
std::vector<float> codedAudio(const std::vector<FrameCode>& frames, std::size_t totalSamples = 0);

// The code the joint decodes (times the encoder gain of 1).
float frameCode(const FrameCode& code);

// An encoder output holding the codes, [1, hidden, T] or, time-major, [1, T, hidden].
orvanta::platform::ml::MLMultiArray encoderOutput(const std::vector<FrameCode>& frames, std::int64_t hidden = 1024, bool timeMajor = false);

}  // namespace nimbrel::testing
