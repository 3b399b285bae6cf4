/*
 * Tests how a model's configuration files are read from a folder or a hub repository and combined
 * into one tokenizer configuration. "tokenizer.json" is the one required file. Over
 * "tokenizer_config.json" the loader lays a separate chat template and, if no tokenizer class is
 * named, one derived from the model type. Most tests write files into the fixture's folder and
 * build a loader on it; the last one starts a fake hub and checks what is downloaded.
 */
#include <gtest/gtest.h>

#include "pellomar/Hub/LanguageModelConfigurationFromHub.hpp"
#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/tests/HubTestSupport.hpp"

namespace hubConfigurationTests {

namespace {

namespace fs = std::filesystem;
using pellomar::HubApiWrapper;
using pellomar::hub::Config;
using pellomar::hub::HubClientError;
using pellomar::hub::LanguageModelConfigurationFromHub;
using pellomar::testing::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Just enough for the loader to accept the file; the tests look only at the type inside "model".
const char* kTokenizerData = R"({"model":{"type":"BPE","vocab":{},"merges":[]}})";

class HubConfiguration : public ::testing::Test {
protected:
    HubConfiguration() { pellomar::testing::fakeNetwork(); }

    // Makes a new loader on each call, so files that a test has just changed or removed are read
    // afresh.
    LanguageModelConfigurationFromHub fromFolder() const { return {dir.path(), wrapper}; }

    // Runs fn and hands back the HubClientError it throws. Exceptions of other types are not
    // caught and fail the test.
    template <class Fn>
    HubClientError clientError(Fn&& fn) {
        try {
            fn();
        } catch (const HubClientError& e) {
            return e;
        }
        ADD_FAILURE() << "no HubClientError";
        // Keeps the test running after the recorded failure. No caller expects UnexpectedError, so
        // its own checks fail as well.
        return HubClientError(HubClientError::UnexpectedError{});
    }

    TempDir dir;
    // Declared after dir because it takes the folder's path when it is built.
    HubApiWrapper wrapper{dir.path(), std::string(""), std::string("http://127.0.0.1:9")};
};

TEST_F(HubConfiguration, OnlyTheTokenizerDataIsRequired) {
    writeFile(dir / "tokenizer.json", kTokenizerData);
    auto loader = fromFolder();
    // Missing optional files read as empty values and raise no error.
    EXPECT_FALSE(loader.configurations().modelConfig);
    EXPECT_FALSE(loader.tokenizerConfig());
    EXPECT_FALSE(loader.modelType());
    EXPECT_EQ(loader.tokenizerData()["model"]["type"].string(), "BPE");

    TempDir other;
    writeFile(other / "tokenizer_config.json", R"({"tokenizer_class":"X"})");
    writeFile(other / "config.json", "{}");
    LanguageModelConfigurationFromHub missing(other.path(), wrapper);
    // Both optional files exist in this folder, and "tokenizer_config.json" is the very one asked
    // for. The read still fails, because the missing "tokenizer.json" makes the whole set
    // unusable.
    auto error = clientError([&] { missing.tokenizerConfig(); });
    EXPECT_EQ(error.errorDescription(), "Required configuration file missing: tokenizer.json");
    // Every read fails the same way.
    EXPECT_THROW(missing.tokenizerData(), HubClientError);
}

TEST_F(HubConfiguration, AChatTemplateJoinsTheTokenizerConfiguration) {
    writeFile(dir / "tokenizer.json", kTokenizerData);
    writeFile(dir / "chat_template.jinja", "{{ messages }}");
    auto only = fromFolder().tokenizerConfig();
    ASSERT_TRUE(only);
    ASSERT_TRUE(only->dictionaryValue());
    // With no "tokenizer_config.json" the template alone forms the configuration, with nothing
    // added to it.
    EXPECT_EQ(only->dictionaryValue()->size(), 1u);
    EXPECT_EQ((*only)["chat_template"].string(), "{{ messages }}");

    // The .jinja file wins over the .json one, and joins an existing configuration.
    writeFile(dir / "chat_template.json", R"({"chat_template":"from json"})");
    writeFile(dir / "tokenizer_config.json", R"({"tokenizer_class":"WhisperTokenizer","chat_template":"old"})");
    auto both = fromFolder().tokenizerConfig();
    // Three templates compete here. The order is the .jinja file, then "chat_template.json", then
    // the entry in "tokenizer_config.json"; the steps below take the stronger ones away in turn.
    EXPECT_EQ((*both)["chat_template"].string(), "{{ messages }}");
    EXPECT_EQ((*both)["tokenizer_class"].string(), "WhisperTokenizer");

    fs::remove(dir / "chat_template.jinja");
    EXPECT_EQ((*fromFolder().tokenizerConfig())["chat_template"].string(), "from json");
    // A list of templates is no template.
    writeFile(dir / "chat_template.json", R"({"chat_template":[{"name":"a","template":"t"}]})");
    // The list is skipped, so the template from "tokenizer_config.json" shows through instead of
    // being replaced by an unusable value.
    EXPECT_EQ((*fromFolder().tokenizerConfig())["chat_template"].string(), "old");
    // An unreadable template is ignored.
    writeFile(dir / "chat_template.json", "{not json");
    EXPECT_NO_THROW(fromFolder().tokenizerConfig());
}

TEST_F(HubConfiguration, TheTokenizerClassIsDerivedFromTheModelType) {
    writeFile(dir / "tokenizer.json", kTokenizerData);
    writeFile(dir / "tokenizer_config.json", R"({"bos_token":"<s>"})");
    // No model configuration: unchanged.
    EXPECT_TRUE((*fromFolder().tokenizerConfig())["tokenizer_class"].isNull());

    // The class is the model type with its first letter in upper case and the rest in lower case,
    // followed by "Tokenizer". So "BERT" becomes "Bert" and then "BertTokenizer", and "gpt2"
    // becomes "Gpt2Tokenizer".
    for (const auto& [type, derived] : std::vector<std::pair<std::string, std::string>>{
             {"llama", "LlamaTokenizer"}, {"whisper", "WhisperTokenizer"}, {"gpt2", "Gpt2Tokenizer"},
             {"BERT", "BertTokenizer"}}) {
        writeFile(dir / "config.json", R"({"model_type":")" + type + "\"}");
        auto loader = fromFolder();
        // modelType() returns the text as written; only the derived class changes its case.
        EXPECT_EQ(loader.modelType(), type);
        auto config = loader.tokenizerConfig();
        EXPECT_EQ((*config)["tokenizer_class"].string(), derived);
        // Adding the class must leave the existing entries in place.
        EXPECT_EQ((*config)["bos_token"].string(), "<s>");
    }
    writeFile(dir / "tokenizer_config.json", R"({"tokenizer_class":"T5Tokenizer"})");
    // "config.json" still says "BERT" from the last pass of the loop, yet the class named in the
    // file is kept.
    EXPECT_EQ((*fromFolder().tokenizerConfig())["tokenizer_class"].string(), "T5Tokenizer");
    // A model type that is not a string counts as absent, not as an error.
    writeFile(dir / "config.json", R"({"model_type":3})");
    EXPECT_FALSE(fromFolder().modelType());
}

TEST_F(HubConfiguration, TheReaderWantsAJsonObject) {
    // The client inside the wrapper is called directly to test its file reader without the loader
    // around it.
    pellomar::hub::HubApi& hub = wrapper.impl;
    // Valid JSON of the wrong shape is a Parse error, whereas the lone brace below is not JSON at
    // all and gives JsonSerialization with the file's path.
    writeFile(dir / "array.json", "[1,2]");
    EXPECT_TRUE(clientError([&] { hub.configuration(dir / "array.json"); }).is<HubClientError::Parse>());

    writeFile(dir / "brace.json", "{");
    auto error = clientError([&] { hub.configuration(dir / "brace.json"); });
    ASSERT_TRUE(error.is<HubClientError::JsonSerialization>());
    EXPECT_EQ(error.errorDescription(),
              "JSON Serialization failed for " + pellomar::hub::fileUrlText(dir / "brace.json") +
                  ". Please verify that you have set the HUB_TOKEN environment variable.");
    EXPECT_EQ(error.as<HubClientError::JsonSerialization>()->fileURL, dir / "brace.json");

    // Through the loader: the reader's error as it is; an unreadable file is a file-system error.
    writeFile(dir / "tokenizer.json", "{");
    EXPECT_TRUE(clientError([&] { fromFolder().tokenizerData(); }).is<HubClientError::JsonSerialization>());
    fs::remove(dir / "tokenizer.json");
    // A folder with the required name exists but cannot be read as a file, which sets this case
    // apart from the missing file in the first test.
    fs::create_directories(dir / "tokenizer.json");
    EXPECT_TRUE(clientError([&] { fromFolder().tokenizerData(); }).is<HubClientError::FileSystemError>());
}

TEST_F(HubConfiguration, FromARepositoryOnlyTheConfigurationFilesAreFetched) {
    ScopedEnv ci("CI_DISABLE_NETWORK_MONITOR", std::nullopt);
    FakeHub hub;
    hub.put("models/org/model", "tokenizer.json", kTokenizerData);
    hub.put("models/org/model", "config.json", R"({"model_type":"whisper"})");
    hub.put("models/org/model", "tokenizer_config.json", "{}");
    hub.put("models/org/model", "weights.bin", "not needed");
    TempDir base;
    HubApiWrapper online(base.path(), std::nullopt, hub.endpoint());
    // Offline mode is switched off before the loader is built, so the loader really asks the fake
    // hub.
    online.impl.useOfflineMode = false;

    LanguageModelConfigurationFromHub loader("org/model", "main", online);
    // The downloaded "tokenizer_config.json" is empty, so the class can only come from the model
    // type in "config.json". The value depends on the downloaded files, which is why this read
    // comes before the checks on disk.
    EXPECT_EQ((*loader.tokenizerConfig())["tokenizer_class"].string(), "WhisperTokenizer");
    EXPECT_TRUE(fs::exists(base / "models/org/model/tokenizer.json"));
    EXPECT_FALSE(fs::exists(base / "models/org/model/weights.bin"));
    // The weights must not be requested at all, which is stricter than not finding them on disk.
    for (const auto& s : hub.seen()) EXPECT_EQ(s.target.find("weights.bin"), std::string::npos);

    // A hub that cannot be reached: the client's error on every read.
    const std::string gone = hub.endpoint();
    hub.server.stop();
    HubApiWrapper unreachable(base.path(), std::nullopt, gone);
    unreachable.impl.useOfflineMode = false;
    // Another repository name is used because "org/model" already has files under the same base
    // folder, and those must not hide the failure.
    LanguageModelConfigurationFromHub failing("org/other", "main", unreachable);
    EXPECT_TRUE(clientError([&] { failing.tokenizerConfig(); }).is<HubClientError::DownloadError>());
}

}  // namespace

}  // namespace hubConfigurationTests
