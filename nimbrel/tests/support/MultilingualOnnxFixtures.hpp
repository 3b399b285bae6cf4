#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// A multilingual streaming model folder with real graphs, made by
// nimbrel/tests/support/multilingual_onnx_fixtures.py with the given
// key=value options (layout, batched, k, proj, script, sizes; see the
// script's header). The folders are only read, so each set of options is
// made once per process.
inline std::filesystem::path multilingualOnnxFolder(const std::vector<std::string>& options = {}) {
    static std::mutex mutex;
    static orvanta::testing::TempDir root;
    static std::map<std::vector<std::string>, std::filesystem::path> made;
    std::lock_guard lock(mutex);
    if (const auto it = made.find(options); it != made.end()) return it->second;
    const auto folder = root / ("models" + std::to_string(made.size()));
    runFixtureScript("multilingual_onnx_fixtures.py", "folder", folder, options);
    made.emplace(options, folder);
    return folder;
}

}  // namespace nimbrel::testsupport
