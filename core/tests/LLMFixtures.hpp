#pragma once

// Recorded answers of the LLM servers, kept in fixtures/llm beside the tests.

#include <string>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

inline std::string llmFixture(const std::string& name) {
    return platform::files::readFile(sourcePath("core/tests/fixtures/llm") / name);
}

}  // namespace orvanta::testing
