#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/canary_fixtures.py (python3-onnx): a Canary model
// folder whose graphs turn "word" audio (see canaryWords) back into its
// tokens through the autoregressive loop; returns `folder`.
inline std::filesystem::path makeCanaryModels(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return runFixtureScript("canary_fixtures.py", "canary", folder, options);
}

// Samples per word of the fixture: five 80 ms encoder frames.
inline constexpr std::size_t kCanaryWordSamples = 6400;

// 16 kHz audio saying `tokens`: each one 6400 samples of token / 10000.
inline std::vector<float> canaryWords(const std::vector<int>& tokens) {
    std::vector<float> samples;
    samples.reserve(tokens.size() * kCanaryWordSamples);
    for (int token : tokens) samples.insert(samples.end(), kCanaryWordSamples, static_cast<float>(token) / 10000.0f);
    return samples;
}

// The fixture vocabulary's text for `tokens`: "wN" words, special ids left out.
inline std::string canaryText(const std::vector<int>& tokens) {
    std::string text;
    for (int token : tokens) {
        if (token < 16) continue;
        if (!text.empty()) text += ' ';
        // Appended in two steps: "w" + to_string(...) trips a false -Wrestrict in GCC 12 at -O3.
        text += 'w';
        text += std::to_string(token);
    }
    return text;
}

}  // namespace nimbrel::testsupport
