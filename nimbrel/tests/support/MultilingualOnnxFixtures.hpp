#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// A multilingual streaming model folder with real graphs, made by
// nimbrel/tests/support/multilingual_onnx_fixtures.py with the given
// key=value options (layout, batched, k, proj, script, sizes; see the
// script's header). The folders are only read, so each set of options is
// made once per process.
inline std::filesystem::path multilingualOnnxFolder(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("multilingual_onnx_fixtures.py", "folder", options);
}

}  // namespace nimbrel::testsupport
