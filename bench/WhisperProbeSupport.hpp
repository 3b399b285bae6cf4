#pragma once
// What the offline Whisper probes share: the shipped tiny.en model loaded
// as the engine loads it, beside the bare pipeline that decodes with other
// options, in a throw-away home; and their "10,5"-style lists of numbers.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Transcription/WhisperEngine.hpp"
#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace orvanta::bench {

inline std::vector<double> numberList(const std::string& list) {
    std::vector<double> out;
    for (std::size_t at = 0; at < list.size();) {
        const auto comma = list.find(',', at);
        out.push_back(std::atof(list.substr(at, comma - at).c_str()));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

inline std::filesystem::path tinyEnFolder() { return testing::whisperTinyEnDirectory() / "openai_whisper-tiny.en"; }

inline tarrowind::TarrowindConfig quietConfig(const testing::TempDir& home) {
    tarrowind::TarrowindConfig config;
    config.modelFolder = tinyEnFolder().string();
    config.tokenizerFolder = home.path() / "hub";
    config.verbose = false;
    config.logLevel = pellomar::Logging::LogLevel::none;
    return config;
}

struct ProbeModels {
    testing::TempDir home;
    bool dataHomeSet = ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1) == 0;
    DebugLog log{home.path() / "log", nullptr};
    WhisperEngine engine{&log, tinyEnFolder()};
    bool loaded = (engine.load(SettingsData{}, {}), true);
    tarrowind::Tarrowind kit{quietConfig(home)};
    std::optional<std::vector<int>> prompt = engine.promptTokens();
};

}  // namespace orvanta::bench
