/*
 * Loads a model's configuration files in the background and hands out parts of them on request.
 * Each constructor starts one task, which reads a given folder or first obtains one through a hub
 * snapshot; both ways end in loadConfig(). The accessors wait for that task through a shared
 * future, so they may block, and they rethrow the error it ended with. tokenizerConfig() also
 * fills in a tokenizer class derived from the model type when the loaded configuration names none.
 */
#include "pellomar/Hub/LanguageModelConfigurationFromHub.hpp"

#include <unicode/uchar.h>

#include <utility>

#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/Utilities/Unicode.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpError.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
namespace http = orvanta::platform::http;

namespace {

// loadConfig() insists only on tokenizer.json; the others may be missing.
const std::vector<std::string> kConfigurationFiles = {"config.json", "tokenizer_config.json", "chat_template.jinja",
                                                      "chat_template.json", "tokenizer.json"};

bool isThere(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Reads one configuration file, turning what is not a hub client error into one.
Config readConfiguration(const HubApi& hub, const fs::path& file) {
    // The order of the handlers matters. Errors already in hub form pass unchanged, and the
    // std::exception handler stands last because it would also take in the more specific types
    // derived from it.
    try {
        return hub.configuration(file);
    } catch (const HubClientError&) {
        throw;
    } catch (const JsonReadError& e) {
        throw HubClientError(HubClientError::ParseError{std::string("Invalid JSON format: ") + e.what()});
    } catch (const std::exception& e) {
        throw HubClientError(HubClientError::FileSystemError{e.what(), std::current_exception()});
    }
}

std::optional<std::string> chatTemplate(const HubApi& hub, const fs::path& folder) {
    // The jinja file wins over the JSON one. If it exists but cannot be read or is not UTF-8, the
    // search ends there without trying chat_template.json. Failures in either file mean "no
    // template" and do not fail the load.
    const fs::path jinja = folder / "chat_template.jinja";
    if (isThere(jinja)) {
        try {
            std::string text = files::readFile(jinja);
            if (unicode::isValidUtf8(text)) return text;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }
    const fs::path json = folder / "chat_template.json";
    if (isThere(json)) {
        try {
            return hub.configuration(json)["chatTemplate"].string();
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// First letter of each white-space separated word upper case, the rest lower case.
std::string capitalized(std::string_view text) {
    // Only white space starts a new word: "LLAMA" becomes "Llama", and "qwen2_moe" becomes
    // "Qwen2_moe" with a small "m". nextScalar() moves `i` forward, so the loop has no step of its
    // own.
    std::string out;
    bool wordStart = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = unicode::nextScalar(text, i);
        if (unicode::isWhiteSpace(c)) {
            unicode::appendUtf8(out, c);
            wordStart = true;
            continue;
        }
        const UChar32 mapped = wordStart ? u_totitle(static_cast<UChar32>(c)) : u_tolower(static_cast<UChar32>(c));
        unicode::appendUtf8(out, static_cast<char32_t>(mapped));
        wordStart = false;
    }
    return out;
}

std::shared_future<LanguageModelConfigurationFromHub::Configurations> start(
    std::function<LanguageModelConfigurationFromHub::Configurations()> load) {
    // The async policy starts the work at once; a deferred task would wait for the first get().
    // Sharing the future allows get() to be called repeatedly. Releasing the last copy of it waits
    // for the task to end.
    return std::async(std::launch::async, std::move(load)).share();
}

}  // namespace

Config HubApi::configuration(const fs::path& fileURL) const {
    // Read outside the try block, so that a file that cannot be read keeps its own error and is
    // not reported as bad JSON.
    const std::string bytes = files::readFile(fileURL);
    Config parsed;
    try {
        parsed = bomPreservingJsonObject(bytes);
    } catch (const JsonReadError&) {
        throw HubClientError(HubClientError::JsonSerialization{
            fileURL, "JSON Serialization failed for " + fileUrlText(fileURL) +
                         ". Please verify that you have set the HUB_TOKEN environment variable."});
    }
    // Valid JSON such as a top-level array is refused too, because callers look up values by key.
    if (parsed.kind() != Config::Kind::dictionary) throw HubClientError(HubClientError::Parse{});
    return parsed;
}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const std::string& modelName,
                                                                     const std::string& revision,
                                                                     const HubApiWrapper& hubApi) {
    // The task captures copies, since the constructor returns, and its reference arguments may be
    // gone, while the task still runs.
    configPromise_ = start([modelName, revision, hub = hubApi.impl]() -> Configurations {
        try {
            const fs::path folder = hub.snapshot(Repo{modelName, RepoType::models}, revision, kConfigurationFiles);
            return loadConfig(folder, hub);
        } catch (const http::HttpError& e) {
            // Only HTTP layer errors are converted here; others, such as those from loadConfig(),
            // reach the accessors as they were thrown.
            throw HubClientError(HubClientError::NetworkError{std::string(http::toString(e.kind())), e.what()});
        }
    });
}

LanguageModelConfigurationFromHub::LanguageModelConfigurationFromHub(const fs::path& modelFolder,
                                                                     const HubApiWrapper& hubApi) {
    configPromise_ = start([modelFolder, hub = hubApi.impl] { return loadConfig(modelFolder, hub); });
}

LanguageModelConfigurationFromHub::Configurations LanguageModelConfigurationFromHub::loadConfig(
    const fs::path& modelFolder, const HubApi& hubApi) {
    Configurations out;
    // A missing config.json is accepted and leaves modelConfig empty, in which case modelType()
    // has nothing to report.
    if (isThere(modelFolder / "config.json")) out.modelConfig = readConfiguration(hubApi, modelFolder / "config.json");
    const fs::path data = modelFolder / "tokenizer.json";
    if (!isThere(data)) throw HubClientError(HubClientError::ConfigurationMissing{"tokenizer.json"});
    out.tokenizerData = readConfiguration(hubApi, data);
    if (isThere(modelFolder / "tokenizer_config.json"))
        out.tokenizerConfig = readConfiguration(hubApi, modelFolder / "tokenizer_config.json");

    // A template from its own file replaces one in tokenizer_config.json. If that file is missing,
    // a tokenizer configuration holding just the template is created.
    if (auto chat = chatTemplate(hubApi, modelFolder)) {
        Config::Dictionary dictionary;
        if (out.tokenizerConfig && out.tokenizerConfig->dictionaryValue())
            dictionary = *out.tokenizerConfig->dictionaryValue();
        dictionary[BinaryDistinctString("chat_template")] = Config(*chat);
        out.tokenizerConfig = Config(std::move(dictionary));
    }
    return out;
}

const LanguageModelConfigurationFromHub::Configurations& LanguageModelConfigurationFromHub::configurations() const {
    // Blocks until the load is done. The reference points into the future's shared state, so it
    // must not outlive this object and its copies.
    return configPromise_.get();
}

Config LanguageModelConfigurationFromHub::tokenizerData() const { return configurations().tokenizerData; }

std::optional<std::string> LanguageModelConfigurationFromHub::modelType() const {
    const auto& loaded = configurations();
    if (!loaded.modelConfig) return std::nullopt;
    return (*loaded.modelConfig)["modelType"].string();
}

std::optional<Config> LanguageModelConfigurationFromHub::tokenizerConfig() const {
    const auto& loaded = configurations();
    if (!loaded.tokenizerConfig) return std::nullopt;
    const Config& config = *loaded.tokenizerConfig;
    // A tokenizer class of another kind than string counts as absent and is replaced below.
    auto tokenizerClass = config.member("tokenizerClass");
    if (tokenizerClass && tokenizerClass->kind() == Config::Kind::string) return config;

    auto type = modelType();
    // Without a model type no name can be derived, so the configuration goes out unchanged.
    if (!type) return config;
    Config::Dictionary dictionary;
    if (config.dictionaryValue()) dictionary = *config.dictionaryValue();
    // "llama" gives "LlamaTokenizer". The entry goes into a copy of the dictionary, as the loaded
    // configuration is shared by all accessors and must stay as it was read.
    dictionary[BinaryDistinctString("tokenizer_class")] = Config(capitalized(*type) + "Tokenizer");
    return Config(std::move(dictionary));
}

}  // namespace pellomar::hub
