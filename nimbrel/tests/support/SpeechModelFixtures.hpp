#pragma once

#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testsupport {

// Runs one of the fixture scripts of this folder (python3-onnx) with its
// shared command line: `kind`, the model folder to write, key=value options.
inline std::filesystem::path runFixtureScript(const std::string& script, const std::string& kind, const std::filesystem::path& folder,
                                              const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/" + script).string(), kind,
                                  folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    orvanta::testing::runTool(args);
    return folder;
}

// The folder `script` writes for `kind` and `options`, made once per process
// (the folders are only read) under one temporary root.
inline std::filesystem::path sharedFixtureFolder(const std::string& script, const std::string& kind,
                                                 const std::vector<std::string>& options = {}) {
    static std::mutex mutex;
    static orvanta::testing::TempDir root;
    static std::map<std::vector<std::string>, std::filesystem::path> made;
    std::vector<std::string> key{script, kind};
    key.insert(key.end(), options.begin(), options.end());
    std::lock_guard lock(mutex);
    if (const auto it = made.find(key); it != made.end()) return it->second;
    const auto folder = root / ("models" + std::to_string(made.size()));
    runFixtureScript(script, kind, folder, options);
    made.emplace(std::move(key), folder);
    return folder;
}

// Runs nimbrel/tests/support/speech_model_fixtures.py (python3-onnx) to make
// the model folder `parent`/`bundleName` of the given kind; returns it.
inline std::filesystem::path makeSpeechModel(const std::filesystem::path& parent, const std::string& bundleName,
                                             const std::string& kind, const std::vector<std::string>& options = {}) {
    return runFixtureScript("speech_model_fixtures.py", kind, parent / bundleName, options);
}

}  // namespace nimbrel::testsupport
