#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/paraformer_fixtures.py (python3-onnx): a CIF
// model folder whose tokens follow from the audio's amplitude per 60 ms frame
// (see the script's header); returns `folder`.
inline std::filesystem::path makeParaformerModels(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return runFixtureScript("paraformer_fixtures.py", "paraformer", folder, options);
}

}  // namespace nimbrel::testsupport
