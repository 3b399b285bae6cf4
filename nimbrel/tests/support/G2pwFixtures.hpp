#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/g2pw_fixtures.py (python3-onnx): a g2pW
// classifier whose scores the options choose per vocabulary id and token
// position (see the script), written once per process as
// "<folder>/g2pw.mlmodelc". Returns the "g2pw.mlmodelc" folder.
inline std::filesystem::path sharedG2pwModel(const std::vector<std::string>& options = {}) {
    return sharedFixtureFolder("g2pw_fixtures.py", "g2pw", options) / "g2pw.mlmodelc";
}

}  // namespace nimbrel::testsupport
