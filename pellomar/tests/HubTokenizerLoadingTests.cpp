/*
 * Tests the hub client wrapper, the tokenizer loading built on top of it, and the text of the core
 * error type. A FakeHub holds the repositories the tests put into it, and each wrapper that
 * fetches is pointed at that hub's endpoint and at a temporary download folder. The loading tests
 * fetch through the hub or read a local folder, then compare the result with a tokenizer loaded
 * from the fixture files. Wrappers built without arguments depend on environment variables, so
 * those are controlled before construction.
 */
#include <gtest/gtest.h>

#include "pellomar/HubApiWrapper.hpp"
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/AutoTokenizerWrapper.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "pellomar/tests/TokenizerTestSupport.hpp"
#include "platform/Files/Files.hpp"

namespace hubTokenizerLoadingTests {

namespace {

namespace fs = std::filesystem;
using pellomar::HubApiWrapper;
using pellomar::hub::HubClientError;
using pellomar::tokenizers::AutoTokenizerWrapper;
using pellomar::tokenizers::LlamaPreTrainedTokenizer;
using pellomar::tokenizers::TokenizerError;
using pellomar::tokenizers::TokenizerWrapper;
using pellomar::testing::FakeHub;
using orvanta::platform::files::readFile;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

std::string fixtureText(const std::string& file) {
    return readFile(pellomar::testing::fixtures() / "whisper-tiny" / file);
}

// Makes a config that differs from the Whisper one only in the quoted tokenizer class name. The
// replaced length is 18: 16 letters of the name plus its two quotes. If the fixture no longer
// holds that name, find returns npos and replace throws std::out_of_range, so a changed fixture
// shows up here.
std::string llamaConfig() {
    std::string config = fixtureText("tokenizer_config.json");
    config.replace(config.find("\"WhisperTokenizer\""), 18, "\"LlamaTokenizerFast\"");
    return config;
}

// Must be created before any wrapper in a test, because a default wrapper takes its token from
// these variables and a value from the developer's shell would change the outcome.
struct CleanEnvironment {
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    ScopedEnv endpoint{"HUB_ENDPOINT", std::nullopt};
    ScopedEnv ci{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
};

TEST(HubApiWrapperTest, RepositoryIdentity) {
    EXPECT_EQ(pellomar::repoTypeFromRaw("spaces"), HubApiWrapper::RepoType::spaces);
    // The raw names are plural, so the singular form gives an empty result and no fallback type.
    EXPECT_FALSE(pellomar::repoTypeFromRaw("model"));
    const HubApiWrapper::Repo repo{"a/b", HubApiWrapper::RepoType::datasets};
    EXPECT_EQ(pellomar::encodeRepo(repo), R"({"id":"a/b","type":"datasets"})");
    // The keys come in the opposite order to the encoded text above, which shows that decoding
    // goes by key and not by position.
    EXPECT_EQ(pellomar::decodeWrapperRepo(R"({"type":"datasets","id":"a/b"})"), repo);
    // Unlike repoTypeFromRaw, decoding reports an unknown type by throwing.
    EXPECT_THROW(pellomar::decodeWrapperRepo(R"({"id":"a/b","type":"dataset"})"), pellomar::hub::JsonReadError);
    // The same id under two types names two different repositories, so equality must take the type
    // into account.
    EXPECT_NE(HubApiWrapper::Repo({"a/b", HubApiWrapper::RepoType::models}),
              HubApiWrapper::Repo({"a/b", HubApiWrapper::RepoType::spaces}));
    // Equal values must hash alike, or a Repo could not serve as a key in unordered containers.
    EXPECT_EQ(std::hash<HubApiWrapper::Repo>{}(repo),
              std::hash<HubApiWrapper::Repo>{}({"a/b", HubApiWrapper::RepoType::datasets}));
}

TEST(HubApiWrapperTest, DefaultsAndTheLocalLocation) {
    CleanEnvironment clean;
    pellomar::testing::fakeNetwork();
    TempDir home;
    // The default download folder lies below HOME when XDG_DOCUMENTS_DIR is not set, so both are
    // controlled to get a path the test can predict.
    ScopedEnv homeVar("HOME", home.path().string());
    ScopedEnv documents("XDG_DOCUMENTS_DIR", std::nullopt);

    HubApiWrapper plain;
    EXPECT_FALSE(plain.impl.hubToken);
    EXPECT_EQ(plain.impl.endpoint, pellomar::hub::HubApi::defaultEndpoint);
    EXPECT_EQ(plain.impl.downloadBase, home.path() / "Documents" / "modelhub");
    EXPECT_FALSE(plain.impl.useOfflineMode);
    {
        ScopedEnv a("HUB_TOKEN", "");
        ScopedEnv b("MODEL_HUB_TOKEN", "value");
        EXPECT_EQ(HubApiWrapper().impl.hubToken, "value");
    }
    HubApiWrapper based(fs::path("/tmp/x"));
    // The location is built from base folder, plural type name and id: /tmp/x, then models, then
    // a/b.
    EXPECT_EQ(based.localRepoLocation({"a/b", HubApiWrapper::RepoType::models}), fs::path("/tmp/x/models/a/b"));
    // Asking for the location only computes a path; it must not create the folder.
    EXPECT_FALSE(fs::exists("/tmp/x/models/a/b"));
}

TEST(HubApiWrapperTest, ForwardsListingAndSnapshotToTheClient) {
    CleanEnvironment clean;
    FakeHub hub;
    // The files go in as b.json, then a.json. The listing below expects that same order, so a
    // wrapper that sorted the names would fail.
    hub.put("models/o/n", "b.json", "{}");
    hub.put("models/o/n", "a.json", "[]");
    TempDir base;
    HubApiWrapper wrapper(base.path(), std::nullopt, hub.endpoint());
    // Set by hand so that the listing and the snapshot go to the hub whatever mode the constructor
    // chose.
    wrapper.impl.useOfflineMode = false;
    const HubApiWrapper::Repo repo{"o/n", HubApiWrapper::RepoType::models};

    EXPECT_EQ(wrapper.getFilenames(repo, "main"), (std::vector<std::string>{"b.json", "a.json"}));
    int reports = 0;
    auto folder = wrapper.snapshot(repo, "main", {}, [&](const pellomar::hub::Progress&) { ++reports; });
    EXPECT_EQ(folder, wrapper.localRepoLocation(repo));
    EXPECT_EQ(readFile(folder / "a.json"), "[]");
    // Only a lower bound is checked, since the number of progress reports is not part of what this
    // test fixes.
    EXPECT_GE(reports, 1);
}

// Serves two repositories with identical tokenizer data whose configs name different classes, so a
// difference in the loaded type can come only from the config.
class TokenizerLoading : public ::testing::Test {
protected:
    TokenizerLoading() {
        hub.put("models/org/whisper-tiny", "tokenizer.json", fixtureText("tokenizer.json"));
        hub.put("models/org/whisper-tiny", "tokenizer_config.json", fixtureText("tokenizer_config.json"));
        hub.put("models/org/llama-like", "tokenizer.json", fixtureText("tokenizer.json"));
        hub.put("models/org/llama-like", "tokenizer_config.json", llamaConfig());
        wrapper.impl.useOfflineMode = false;
    }

    CleanEnvironment clean;
    FakeHub hub;
    TempDir base;
    // Members are initialised in declaration order, and this one reads base and hub. Both must
    // stay declared above it, as must the cleared environment.
    HubApiWrapper wrapper{base.path(), std::nullopt, hub.endpoint()};
};

TEST_F(TokenizerLoading, TheHubRoadFetchesAndBuildsTheTokenizer) {
    TokenizerWrapper tokenizer = AutoTokenizerWrapper::fromPretrained("org/whisper-tiny", wrapper, true);
    auto reference = pellomar::testing::loadFixture("whisper-tiny");

    const std::string text = "Bonjour, hello world";
    // Calling encode without a flag must equal the reference with true, while decode without one
    // equals the reference with false. The explicit calls beside them check the other setting.
    EXPECT_EQ(tokenizer.encode(text), reference->encode(text, true));
    EXPECT_EQ(tokenizer.encode(text, false), reference->encode(text, false));
    const auto ids = tokenizer.encode(text);
    EXPECT_EQ(tokenizer.decode(ids), reference->decode(ids, false));
    EXPECT_EQ(tokenizer.decode(ids, true), reference->decode(ids, true));
    EXPECT_EQ(tokenizer.convertTokenToId("<|endoftext|>"), 50257);
    EXPECT_EQ(tokenizer.convertTokenToId("<|startoftranscript|>"),
              reference->convertTokenToId("<|startoftranscript|>"));
    // A token outside the vocabulary maps to the unknown token's id.
    EXPECT_EQ(tokenizer.convertTokenToId("no-such-token-anywhere"), tokenizer.unknownTokenId());
    EXPECT_EQ(tokenizer.convertIdToToken(50257), "<|endoftext|>");
    EXPECT_EQ(tokenizer.eosToken(), "<|endoftext|>");
    EXPECT_TRUE(fs::exists(base / "models/org/whisper-tiny/tokenizer.json"));

    // Copies share the one tokenizer.
    TokenizerWrapper copy = tokenizer;
    EXPECT_EQ(copy.impl.get(), tokenizer.impl.get());
}

// The same Llama config gives a LlamaPreTrainedTokenizer through the hub but not from a local
// folder. The pointer form of dynamic_cast yields null on a mismatch, so it serves as the type
// test. Both results still encode "hello" to the same ids.
TEST_F(TokenizerLoading, OnlyTheHubRoadLooksUpTheTokenizerClass) {
    auto fromHub = AutoTokenizerWrapper::fromPretrained("org/llama-like", wrapper, true);
    EXPECT_NE(dynamic_cast<const LlamaPreTrainedTokenizer*>(fromHub.impl.get()), nullptr);

    TempDir folder;
    writeFile(folder / "tokenizer.json", fixtureText("tokenizer.json"));
    writeFile(folder / "tokenizer_config.json", llamaConfig());
    auto fromFolder = AutoTokenizerWrapper::fromModelFolder(folder.path(), wrapper, true);
    EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(fromFolder.impl.get()), nullptr);
    EXPECT_EQ(fromFolder.encode("hello"), fromHub.encode("hello"));
}

// The two missing files lead to different exception types: a missing config raises TokenizerError,
// missing tokenizer data raises HubClientError. ADD_FAILURE catches the case where loading
// succeeds, and an exception of another type escapes the handler and fails the test too.
TEST_F(TokenizerLoading, MissingFilesAreReported) {
    TempDir onlyData;
    writeFile(onlyData / "tokenizer.json", fixtureText("tokenizer.json"));
    try {
        AutoTokenizerWrapper::fromModelFolder(onlyData.path(), wrapper, true);
        ADD_FAILURE() << "loaded";
    } catch (const TokenizerError& e) {
        EXPECT_STREQ(e.what(), "Tokenizer configuration is missing.");
    }

    TempDir onlyConfig;
    writeFile(onlyConfig / "tokenizer_config.json", fixtureText("tokenizer_config.json"));
    try {
        AutoTokenizerWrapper::fromModelFolder(onlyConfig.path(), wrapper, true);
        ADD_FAILURE() << "loaded";
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.errorDescription(), "Required configuration file missing: tokenizer.json");
    }

    // The hub's own errors pass through.
    EXPECT_THROW(AutoTokenizerWrapper::fromPretrained("org/absent", wrapper, true), HubClientError);
}

// The message comes back from what() without any prefix, and failureReason stays unset because
// only a message was given.
TEST(PellomarCoreErrorTest, DescribesItselfWithItsTextAlone) {
    EXPECT_STREQ(pellomar::PellomarCoreError::invalidConfiguration("bad model set").what(), "bad model set");
    const auto empty = pellomar::PellomarCoreError::invalidConfiguration("");
    EXPECT_STREQ(empty.what(), "");
    EXPECT_EQ(empty.errorDescription(), "");
    EXPECT_FALSE(empty.failureReason());
}

}  // namespace

}  // namespace hubTokenizerLoadingTests
