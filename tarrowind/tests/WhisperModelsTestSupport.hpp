#pragma once

// Generated Whisper-shaped models whose decoder emits the tokens a test
// chooses (tarrowind/tests/whisper_models.py), and a pipeline over them.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pellomar/tests/TokenizerTestSupport.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace tarrowind::testing {

namespace tokens {
inline constexpr int endOfText = 50257;
inline constexpr int startOfTranscript = 50258;
inline constexpr int english = 50259;
inline constexpr int french = 50265;
inline constexpr int translate = 50358;
inline constexpr int transcribe = 50359;
inline constexpr int startOfPrevious = 50361;
inline constexpr int noTimestamps = 50363;
inline constexpr int hello = 357;
inline constexpr int world = 287;
// The timestamp token of a time in seconds.
inline int at(double seconds) {
    return 50364 + static_cast<int>(std::lround(seconds / 0.02));
}
}  // namespace tokens

struct ScriptedModels {
    // The token the decoder puts first at each step (cache_length).
    std::vector<int> script;
    // Its logit at each step (20 where not given).
    std::vector<float> margins;
    // The frame its alignment weights point at, by step.
    std::vector<int> frames;
    bool alignment = false;
    bool realMel = false;
    int positions = 224;
};

inline std::string joined(const auto& values) {
    std::string text;
    for (const auto value : values) {
        if (!text.empty()) text += ",";
        text += std::to_string(value);
    }
    return text;
}

// Writes the three model folders and the tokenizer files into `folder`.
inline std::filesystem::path makeWhisperModels(const std::filesystem::path& folder, const ScriptedModels& models) {
    std::vector<std::string> args{folder.string(), "script=" + joined(models.script), "margins=" + joined(models.margins),
                                  "frames=" + joined(models.frames), "alignment=" + std::string(models.alignment ? "1" : "0"),
                                  "mel=" + std::string(models.realMel ? "real" : "cheap"),
                                  "positions=" + std::to_string(models.positions),
                                  "tokenizer=" + (pellomar::testing::fixtures() / "whisper-tiny").string()};
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("tarrowind/tests/whisper_models.py"), args);
    return folder;
}

// The decoder's answers for the usual prompt [start, English, transcribe,
// 0.00] followed by `spoken` (the free tokens, end of text included).
inline std::vector<int> promptThen(const std::vector<int>& spoken) {
    std::vector<int> script{tokens::english, tokens::transcribe, tokens::at(0)};
    script.insert(script.end(), spoken.begin(), spoken.end());
    return script;
}

// A pipeline loaded from a generated model folder; logging off.
inline std::unique_ptr<Tarrowind> loadedPipeline(const std::filesystem::path& folder) {
    TarrowindConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = folder / "hub";
    config.verbose = false;
    return std::make_unique<Tarrowind>(config);
}

}  // namespace tarrowind::testing
