#pragma once

// Recorded answers of the LLM servers, kept in fixtures/llm beside the tests.

#include <filesystem>
#include <string>

#include "platform/Files/Files.hpp"

namespace orvanta::testing {

// The fixture folder. The compiler may record this file's path relative to
// the build folder (a shared compiler cache does), so a relative path is
// tried from the working folder and each folder above it.
inline std::filesystem::path llmFixtureFolder() {
    namespace fs = std::filesystem;
    const fs::path here = fs::path(__FILE__).parent_path() / "fixtures" / "llm";
    if (here.is_absolute()) return here;
    for (fs::path base = fs::current_path(); !base.empty(); base = base.parent_path()) {
        if (fs::is_directory(base / here)) return fs::weakly_canonical(base / here);
        if (base == base.parent_path()) break;
    }
    return here;
}

inline std::string llmFixture(const std::string& name) {
    return platform::files::readFile(llmFixtureFolder() / name);
}

}  // namespace orvanta::testing
