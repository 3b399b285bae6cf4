#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/g2p_fixtures.py (python3-onnx): writes
// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" into `folder`, a decoder
// that spells the ids the options choose (see the script); returns `folder`.
inline std::filesystem::path makeEnglishG2PModels(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    return runFixtureScript("g2p_fixtures.py", "english", folder, options);
}

// The same for "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc".
inline std::filesystem::path makeMultilingualG2PModels(const std::filesystem::path& folder,
                                                       const std::vector<std::string>& options = {}) {
    return runFixtureScript("g2p_fixtures.py", "multilingual", folder, options);
}

}  // namespace nimbrel::testsupport
