#pragma once

// Helpers of the LS-EEND tests: the fixture model's metadata, generated
// ONNX models (lseend_fixtures.py) and reference features.
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::testsupport {

// The geometry lseend_fixtures.py uses by default: 8 kHz, 0.1 s frames,
// 10-frame chunks, 4 frames of delay.
inline LSEENDMetadata fixtureMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 2;
    m.sampleRate = 8000;
    m.maxNspks = 2;
    m.hopLength = 80;
    m.winLength = 200;
    m.nMels = 23;
    m.contextSize = 10;
    m.subsampling = 10;
    m.convDelay = 4;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

inline std::filesystem::path lseendFixtureScript() {
    return orvanta::testing::sourcePath("nimbrel/tests/support/lseend_fixtures.py");
}

// Writes the model folder `folder` (e.g. ".../ls_eend_ch_300ms.mlmodelc").
inline std::filesystem::path makeLSEENDModel(const std::filesystem::path& folder, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"/usr/bin/python3", lseendFixtureScript().string(), "model", folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    orvanta::testing::runTool(args);
    return folder;
}

inline void writeFloats(const std::filesystem::path& path, std::span<const float> values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<float> values(bytes / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
    return values;
}

}  // namespace nimbrel::testsupport
