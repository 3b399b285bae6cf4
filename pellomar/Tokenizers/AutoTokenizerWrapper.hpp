#pragma once

#include <filesystem>
#include <string>

#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/Tokenizers/TokenizerWrapper.hpp"

namespace pellomar::tokenizers {

// The two ways the Whisper package loads a tokenizer. Both build a new
// tokenizer on each call and pass every error on unchanged: no tokenizer
// configuration gives TokenizerError (missingConfig); the configuration
// loader's, the hub client's and the tokenizer's own errors pass through.
struct AutoTokenizerWrapper {
    // From a hub repository at revision "main": its configuration and
    // tokenizer files are fetched into the client's cache when needed. A
    // class with a behaviour of its own ("LlamaTokenizer", "Fast" removed)
    // is built as that class.
    static TokenizerWrapper fromPretrained(const std::string& pretrained, const HubApiWrapper& hubApi, bool strict);
    // From the files of a local folder; always the base tokenizer class.
    static TokenizerWrapper fromModelFolder(const std::filesystem::path& modelFolder, const HubApiWrapper& hubApi,
                                            bool strict);
};

}  // namespace pellomar::tokenizers
