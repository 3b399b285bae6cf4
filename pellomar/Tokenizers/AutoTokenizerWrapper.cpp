/*
 * Builds a tokenizer from configuration files that a loader object reads in the background. Both
 * entry points create the loader, which starts the work, and then block at their first read; a
 * missing tokenizer configuration is turned into an error before the tokenizer data is asked for.
 */
#include "pellomar/Tokenizers/AutoTokenizerWrapper.hpp"

#include "pellomar/Hub/LanguageModelConfigurationFromHub.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Utilities/Unicode.hpp"

namespace pellomar::tokenizers {

namespace {

Config requireTokenizerConfig(const hub::LanguageModelConfigurationFromHub& loader) {
    auto config = loader.tokenizerConfig();
    if (!config) throw TokenizerError(TokenizerError::MissingConfig{});
    return *config;
}

}  // namespace

TokenizerWrapper AutoTokenizerWrapper::fromPretrained(const std::string& pretrained, const HubApiWrapper& hubApi,
                                                      bool strict) {
    const hub::LanguageModelConfigurationFromHub loader(pretrained, "main", hubApi);
    const Config tokenizerConfig = requireTokenizerConfig(loader);
    const Config tokenizerData = loader.tokenizerData();

    if (auto name = tokenizerConfig["tokenizerClass"].string()) {
        const auto& classes = PreTrainedTokenizerClasses::tokenizerClasses();
        // Class names are looked up without "Fast", so "LlamaTokenizerFast" finds the entry for
        // "LlamaTokenizer".
        auto found = classes.find(unicode::replacingOccurrences(*name, "Fast", ""));
        if (found != classes.end())
            return TokenizerWrapper{
                std::shared_ptr<const Tokenizer>(found->second(tokenizerConfig, tokenizerData, strict))};
    }
    // A configuration that names no class, or one without an entry in the table, is not an error:
    // it gets the general tokenizer.
    return TokenizerWrapper{std::make_shared<const PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict)};
}

TokenizerWrapper AutoTokenizerWrapper::fromModelFolder(const std::filesystem::path& modelFolder,
                                                       const HubApiWrapper& hubApi, bool strict) {
    const hub::LanguageModelConfigurationFromHub loader(modelFolder, hubApi);
    const Config tokenizerConfig = requireTokenizerConfig(loader);
    const Config tokenizerData = loader.tokenizerData();
    return TokenizerWrapper{std::make_shared<const PreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict)};
}

}  // namespace pellomar::tokenizers
