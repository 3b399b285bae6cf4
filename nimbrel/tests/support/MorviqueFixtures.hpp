#pragma once

#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testsupport {

// A Morvique repository folder made by nimbrel/tests/support/morvique_fixtures.py
// (both generated models and its small "vocab.json"); only read, so made
// once per process.
inline std::filesystem::path morviqueRepoFolder(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("morvique_fixtures.py", "repo", options);
}

inline constexpr const char* morviqueHubRepo = "Halvena/morvique-8m-coreml";
inline const std::vector<std::string>& morviqueRepoFiles() {
    static const std::vector<std::string> files{"MorviqueText.mlmodelc/model.onnx", "MorviqueAcoustic.mlmodelc/model.onnx",
                                                "vocab.json"};
    return files;
}

inline std::string morviqueFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the generated repository on the local hub under the variant's
// sub-folder ("int8" or "fp32"), listed with their digests.
inline void serveMorvique(FakeHub& hub, const std::string& subfolder) {
    for (const auto& file : morviqueRepoFiles())
        hub.add(morviqueHubRepo, "main", subfolder + "/" + file, FakeHub::text(morviqueFileBytes(morviqueRepoFolder() / file)));
}

// The Kokoro repository root's English front end for the manager: neural
// G2P models and vocabulary and a small lexicon (see morvique_fixtures.py).
inline std::filesystem::path morviqueFrontEndFolder() { return sharedFixtureFolder("morvique_fixtures.py", "frontend"); }

inline void serveMorviqueFrontEnd(FakeHub& hub, bool withLexicon = true) {
    std::vector<std::string> files{"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/model.onnx", "g2p_vocab.json"};
    if (withLexicon) files.emplace_back("us_lexicon_cache.json");
    for (const auto& file : files)
        hub.add("Halvena/kokoro-82m-coreml", "main", file, FakeHub::text(morviqueFileBytes(morviqueFrontEndFolder() / file)));
}

// What the generated models do with a token id: the frames its duration
// asks for (before the speed) and the tone its frames carry.
inline float morviqueDurationOf(int id) { return static_cast<float>(id % 4) + 1.25f; }
inline double morviqueToneOf(int id) { return 200.0 + 120.0 * id; }
inline constexpr double morviqueNoiseLevel = 0.001;
inline constexpr std::size_t morviqueFrame = 600;

// One stretch of the expected audio: a token id held for some frames.
struct MorviqueTone {
    int id = 0;
    std::int64_t frames = 0;
};

// The generated acoustic model's clean signal (no noise) for the tones.
inline std::vector<float> morviqueCleanSignal(const std::vector<MorviqueTone>& tones) {
    std::vector<float> out;
    for (const auto& tone : tones)
        for (std::int64_t f = 0; f < tone.frames; ++f)
            for (std::size_t m = 0; m < morviqueFrame; ++m)
                out.push_back(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * morviqueToneOf(tone.id) * double(m) / 24000.0)));
    return out;
}

// Reads the audio back frame by frame (24 kHz, 600-sample windows) and
// checks that it is exactly the tones in order, each for its number of
// frames, with no silence and no jump larger than the highest tone allows.
inline void expectMorviqueTones(std::span<const float> audio, std::vector<MorviqueTone> tones) {
    // Neighbouring equal ids read as one run.
    std::vector<MorviqueTone> merged;
    double highest = 0;
    for (const auto& tone : tones) {
        highest = std::max(highest, morviqueToneOf(tone.id));
        if (!merged.empty() && merged.back().id == tone.id) merged.back().frames += tone.frames;
        else merged.push_back(tone);
    }
    std::int64_t frames = 0;
    for (const auto& tone : merged) frames += tone.frames;
    ASSERT_EQ(audio.size(), static_cast<std::size_t>(frames) * morviqueFrame) << "samples";
    const auto runs = nimbrel::testing::toneRuns(audio, 24000, morviqueFrame, 50);
    ASSERT_EQ(runs.size(), merged.size()) << "tone runs";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i) + " (id " + std::to_string(merged[i].id) + ")");
        EXPECT_NEAR(runs[i].frequency, morviqueToneOf(merged[i].id), 10);
        EXPECT_EQ(runs[i].length, static_cast<std::size_t>(merged[i].frames) * morviqueFrame);
    }
    // A smooth tone moves at most 2 pi f A / rate a sample; noise adds a little.
    const double allowed = 0.5 * 2 * std::numbers::pi * highest / 24000.0 + 0.02;
    EXPECT_LT(nimbrel::testing::largestStep(audio), allowed) << "a click";
}

}  // namespace nimbrel::testsupport
