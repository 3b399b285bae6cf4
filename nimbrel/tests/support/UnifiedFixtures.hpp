#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/unified_fixtures.py (python3-onnx): a unified
// transducer model folder whose token for each 80 ms frame follows from the
// audio (see the script's header); returns `folder`.
inline std::filesystem::path makeUnifiedModels(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return runFixtureScript("unified_fixtures.py", "unified", folder, options);
}

}  // namespace nimbrel::testsupport
