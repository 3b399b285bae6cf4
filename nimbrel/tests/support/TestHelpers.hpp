#pragma once

// Small helpers the speech package's tests share.
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace nimbrel::testsupport {

// The message of what `action` throws, or "no error".
inline std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Runs a reference script of this folder (NumPy, SciPy) that writes its
// results as JSON to the file named by its one argument; returns that text.
inline std::string referenceJson(const std::string& script) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::runTool({"/usr/bin/python3", orvanta::testing::sourcePath("nimbrel/tests/support/" + script).string(),
                               (dir / "out.json").string()});
    std::ifstream in(dir / "out.json");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nimbrel::testsupport
