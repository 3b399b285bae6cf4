#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Hub/HubApi.hpp"

namespace pellomar {
struct HubApiWrapper;
}

namespace pellomar::hub {

// The configuration files a tokenizer needs: config.json, tokenizer_config.json,
// tokenizer.json and an optional chat template, from a hub repository (a
// snapshot of just these files first) or from a local folder. Loading starts
// at construction on a thread of its own; every read waits for it and fails
// with its error when it failed.
class LanguageModelConfigurationFromHub {
public:
    struct Configurations {
        std::optional<Config> modelConfig;
        std::optional<Config> tokenizerConfig;
        Config tokenizerData;
    };

    LanguageModelConfigurationFromHub(const std::string& modelName, const std::string& revision,
                                      const HubApiWrapper& hubApi);
    LanguageModelConfigurationFromHub(const std::filesystem::path& modelFolder, const HubApiWrapper& hubApi);

    // Reads the files of a folder. tokenizer.json is required; the chat
    // template (chat_template.jinja, else chat_template.json) is put into the
    // tokenizer configuration under "chat_template".
    static Configurations loadConfig(const std::filesystem::path& modelFolder, const HubApi& hubApi);

    // The tokenizer configuration with "tokenizer_class" derived from the
    // model type when it lacks one; absent when there is none.
    std::optional<Config> tokenizerConfig() const;
    // The model configuration's `model_type` when it is a string.
    std::optional<std::string> modelType() const;
    Config tokenizerData() const;
    // The loaded files as they are.
    const Configurations& configurations() const;

private:
    std::shared_future<Configurations> configPromise_;
};

}  // namespace pellomar::hub
