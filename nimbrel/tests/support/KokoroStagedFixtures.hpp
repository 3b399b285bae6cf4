#pragma once

#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// The seven stage bundles of kokoro_staged_fixtures.py, checking their style
// inputs against row `row` of the real voice `voice`; made once per process.
inline std::filesystem::path kokoroStagedFolder(const std::string& voice = "af_heart", int row = 3,
                                                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> options{"voice=" + (orvanta::testing::kokoroVoicesDirectory() / (voice + ".bin")).string(),
                                     "row=" + std::to_string(row)};
    options.insert(options.end(), extra.begin(), extra.end());
    return sharedFixtureFolder("kokoro_staged_fixtures.py", "chain", options);
}

inline std::map<KokoroAneStage, orvanta::platform::ml::MLModel> loadKokoroStages(const std::filesystem::path& folder) {
    std::map<KokoroAneStage, orvanta::platform::ml::MLModel> models;
    for (const KokoroAneStage stage : allKokoroAneStages)
        models.emplace(stage, orvanta::platform::ml::MLModel::load(folder / std::string(bundleName(stage))));
    return models;
}

inline KokoroAneVoicePack::Slice kokoroVoiceRow(const std::string& voice, int row) {
    return KokoroAneVoicePack::load(orvanta::testing::kokoroVoicesDirectory() / (voice + ".bin")).slice(row + 1);
}

// What the generated models do with a token id: the frames "duration" asks
// for at speed 1 (kokoro_staged_fixtures.py's table) and the tone of its frames.
inline float kokoroStagedDurationOf(int id) {
    switch (id) {
        case 0: return 1.0f;
        case 100: return 0.4f;
        case 101: return 1.5f;
        case 102: return 2500.0f;
        case 103: return std::numeric_limits<float>::quiet_NaN();
        case 104: return std::numeric_limits<float>::infinity();
        case 105: return -std::numeric_limits<float>::infinity();
        case 106: return -3.0f;
        case 107: return 0.0f;
        case 108: return 1999.6f;
        case 109: return 0.5f;
        case 110: return 2.5f;
        default: return static_cast<float>(id % 5) + 1.5f;
    }
}
inline double kokoroStagedToneOf(int id) { return 120.0 + 80.0 * id; }
inline constexpr std::size_t kokoroStagedFrame = 600;

}  // namespace nimbrel::testsupport
