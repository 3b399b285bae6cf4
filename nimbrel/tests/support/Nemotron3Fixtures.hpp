#pragma once

#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// Runs nimbrel/tests/support/nemotron3_fixtures.py (python3-onnx): kind
// "monolithic" or "split" writes `folder`/model.onnx, "assets" writes the two
// asset files into `folder`. Options are the script's key=value pairs.
inline std::filesystem::path makeNemotron3Fixture(const std::string& kind, const std::filesystem::path& folder,
                                                  const std::vector<std::string>& options = {}) {
    return runFixtureScript("nemotron3_fixtures.py", kind, folder, options);
}

// Geometry options of the script for a configuration's sizes.
inline std::vector<std::string> nemotron3Geometry(long long chunkLen, long long lc, long long rc, long long fifo, long long spkcache) {
    return {"chunk_len=" + std::to_string(chunkLen), "lc=" + std::to_string(lc), "rc=" + std::to_string(rc),
            "fifo=" + std::to_string(fifo), "spkcache=" + std::to_string(spkcache)};
}

}  // namespace nimbrel::testsupport
