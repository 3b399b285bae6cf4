#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/chunked_diarizer_fixtures.py (python3-onnx) to
// make the model folder `parent`/`bundleName` of the given kind
// ("segmentation" or "embedding"); returns it.
inline std::filesystem::path makeChunkedDiarizerModel(const std::filesystem::path& parent, const std::string& bundleName,
                                                      const std::string& kind, const std::vector<std::string>& options = {}) {
    return runFixtureScript("chunked_diarizer_fixtures.py", kind, parent / bundleName, options);
}

}  // namespace nimbrel::testsupport
