/*
 * Checks how base addresses, repository and revision overrides and proxy settings are resolved,
 * and that readers see whole values while another thread writes. The settings are static state of
 * ModelRegistry, so one test's values would leak into the next. The fixture therefore resets them
 * before and after a test and overrides the two address variables for as long as it lives. Tests
 * set values through the setters or scoped environment variables, then compare what comes back.
 */
#include <gtest/gtest.h>

#include <thread>

#include "nimbrel/ModelRegistry.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace modelRegistryTests {

namespace {

using nimbrel::ModelRegistry;
using orvanta::testing::ScopedEnv;

class ModelRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }
    // Built before SetUp and destroyed after TearDown, so both resets run with these overrides in
    // place. An address variable from the developer's shell would otherwise replace the default
    // that the tests expect.
    ScopedEnv registry{"REGISTRY_URL", std::nullopt};
    ScopedEnv modelRegistry{"MODEL_REGISTRY_URL", std::nullopt};
};

TEST_F(ModelRegistryTest, BaseAddressComesFromTheCustomValueThenTheEnvironment) {
    const std::string hub(ModelRegistry::defaultBaseURL);
    EXPECT_EQ(ModelRegistry::resolveModel("Halvena/parakeet-tdt-0.6b-v3-coreml", "parakeet_vocab.json", "main"),
              hub + "/Halvena/parakeet-tdt-0.6b-v3-coreml/resolve/main/parakeet_vocab.json");
    {
        ScopedEnv second("MODEL_REGISTRY_URL", "https://second.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://second.example");
        // Set while MODEL_REGISTRY_URL still holds its value, which shows that REGISTRY_URL wins
        // when both are present.
        ScopedEnv first("REGISTRY_URL", "https://first.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://first.example");
        ModelRegistry::setBaseURL("https://custom.example");
        EXPECT_EQ(ModelRegistry::baseURL(), "https://custom.example");
    }
    // Both variables have left scope, yet the custom address remains in force until it is reset or
    // replaced.
    EXPECT_EQ(ModelRegistry::apiModels("Halvena/parakeet-realtime-eou-120m-coreml", "tree/main/160ms"),
              "https://custom.example/api/models/Halvena/parakeet-realtime-eou-120m-coreml/tree/main/160ms");
    ModelRegistry::setBaseURL("https://custom.example/");
    EXPECT_EQ(ModelRegistry::apiModels("a/b", "tree/main"), "https://custom.example//api/models/a/b/tree/main");
    ModelRegistry::setBaseURL("not a url");
    try {
        ModelRegistry::resolveModel("a/b", "c", "main");
        FAIL();
    } catch (const ModelRegistry::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid URL construction: not a url/a/b/resolve/main/c");
    }
    // Unlike resolveModel, this returns the joined text without throwing, even for this base.
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/data", "main"), "not a url/datasets/org/data/resolve/main");
}

TEST_F(ModelRegistryTest, LongestOverrideWinsForPathsAndRevisions) {
    ModelRegistry::setRepoOverrides({{"Halvena", "Mirror"}, {"Halvena/kokoro-82m-coreml", "Other/kokoro"}});
    struct Case {
        const char* path;
        const char* mapped;
    };
    // A key matches whole path segments only: the -extra path falls back to the owner's entry, and
    // HalvenaX matches nothing.
    for (const Case& c : {Case{"Halvena/kokoro-82m-coreml", "Other/kokoro"},
                          Case{"Halvena/kokoro-82m-coreml-extra", "Mirror/kokoro-82m-coreml-extra"},
                          Case{"Halvena/pocket-tts-coreml", "Mirror/pocket-tts-coreml"},
                          Case{"HalvenaX/kokoro", "HalvenaX/kokoro"}, Case{"Halvena", "Mirror"}})
        EXPECT_EQ(ModelRegistry::mapRepoPath(c.path), c.mapped) << c.path;
    // Dataset paths skip the repository overrides, although the Halvena entry is still in force.
    EXPECT_EQ(ModelRegistry::apiDatasets("Halvena/data", "tree/main"),
              std::string(ModelRegistry::defaultBaseURL) + "/api/datasets/Halvena/data/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("Halvena/data", "x.json", "main"),
              std::string(ModelRegistry::defaultBaseURL) + "/datasets/Halvena/data/resolve/main/x.json");

    EXPECT_EQ(ModelRegistry::mapRevision("Halvena/speaker-diarization-coreml", "abc"), "abc");
    ModelRegistry::setRevisionOverrides({{"Halvena/speaker-diarization-coreml", "main"}, {"Halvena", "v2"}});
    EXPECT_EQ(ModelRegistry::mapRevision("Halvena/speaker-diarization-coreml", "abc"), "main");
    EXPECT_EQ(ModelRegistry::mapRevision("Halvena/other", "main"), "v2");
    EXPECT_EQ(ModelRegistry::mapRevision("Elsewhere/other", "main"), "main");
}

TEST_F(ModelRegistryTest, ProxiesNeedAHostAndAPort) {
    struct Case {
        std::optional<std::string> https;
        std::optional<std::string> http;
        std::optional<ModelRegistry::ProxySettings> expected;
    };
    // The first field of ProxySettings comes from https_proxy, the second from http_proxy. An
    // unusable value drops only its own side, and no usable side at all gives nullopt.
    const std::vector<Case> cases{
        {"http://proxy.local:3128", std::nullopt, ModelRegistry::ProxySettings{ModelRegistry::Proxy{"proxy.local", 3128}, {}}},
        {std::nullopt, "http://proxy.local", std::nullopt},
        {"garbage", "http://p:8080/", ModelRegistry::ProxySettings{{}, ModelRegistry::Proxy{"p", 8080}}},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv a("https_proxy", c.https), b("http_proxy", c.http);
        EXPECT_EQ(ModelRegistry::configureProxySettings(), c.expected) << c.https.value_or("-") << " " << c.http.value_or("-");
    }
}

TEST_F(ModelRegistryTest, SettingsReadWhileWrittenStayWhole) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            ModelRegistry::setRepoOverrides({{"Halvena", "Mirror" + std::to_string(i % 2)}});
            ModelRegistry::setBaseURL(i % 2 ? "https://a.example" : "https://b.example");
        }
        done = true;
    });
    while (!done) {
        const std::string mapped = ModelRegistry::mapRepoPath("Halvena/x");
        // The unmapped path is legal until the writer's first call. The two setters are separate
        // calls, so the mapping and the base are checked apart, not as a pair.
        EXPECT_TRUE(mapped == "Halvena/x" || mapped == "Mirror0/x" || mapped == "Mirror1/x") << mapped;
        const std::string base = ModelRegistry::baseURL();
        EXPECT_TRUE(base == "https://a.example" || base == "https://b.example" ||
                    base == ModelRegistry::defaultBaseURL) << base;
    }
    // Destroying a joinable std::thread ends the process. The loop therefore uses EXPECT, which
    // does not return early as ASSERT would, so a mismatch still reaches this join.
    writer.join();
}

}  // namespace

}  // namespace modelRegistryTests
