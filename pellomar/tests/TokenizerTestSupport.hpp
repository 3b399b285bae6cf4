/*
 * Finds and loads tokenizer files under the fixtures directory for the tests. A tokenizer is built
 * from two files of one folder, tokenizer_config.json first and then tokenizer.json, and belongs
 * to the caller.
 */
#pragma once

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pellomar::testing {

inline std::filesystem::path fixtures() {
    return orvanta::testing::sourcePath("pellomar/tests/fixtures");
}

// A configuration value from JSON text, read as tokenizer files are read.
inline hub::Config json(std::string_view text) {
    return hub::bomPreservingJsonObject(text);
}

inline hub::Config fixtureFile(const std::string& folder, const std::string& file) {
    return hub::readConfigFile(fixtures() / folder / file);
}

// Each call reads both files again, so a caller that wants to share the tokenizer must keep the
// result.
inline std::unique_ptr<tokenizers::PreTrainedTokenizer> loadFixture(const std::string& folder, bool strict = true) {
    return std::make_unique<tokenizers::PreTrainedTokenizer>(fixtureFile(folder, "tokenizer_config.json"),
                                                             fixtureFile(folder, "tokenizer.json"), strict);
}

}  // namespace pellomar::testing
