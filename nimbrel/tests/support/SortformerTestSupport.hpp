#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nimbrel::testsupport {

// What sortformer_fixtures.py builds into its streaming model.
inline constexpr float kSortformerFixtureThreshold = -8.0f;
inline float sortformerFixtureProbability(float bandValue) {
    return 1.0f / (1.0f + std::exp(-(bandValue - kSortformerFixtureThreshold)));
}

// Makes the model folder `parent`/`bundleName` with the streaming Sortformer
// fixture; `options` as the script takes them ("names=out", "meta_fifo_len=+40"…).
inline std::filesystem::path makeSortformerModel(const std::filesystem::path& parent, const std::string& bundleName,
                                                 const std::vector<std::string>& options = {}) {
    return runFixtureScript("sortformer_fixtures.py", "streaming", parent / bundleName, options);
}

// The default-sized model, made once per test process.
inline const std::filesystem::path& defaultSortformerModel() {
    static const orvanta::testing::TempDir dir;
    static const std::filesystem::path folder = makeSortformerModel(dir.path(), "Sortformer_v2.1.mlmodelc");
    return folder;
}

}  // namespace nimbrel::testsupport
