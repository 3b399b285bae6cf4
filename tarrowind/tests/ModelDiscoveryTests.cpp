/*
 * Checks which speech model a device is given, and from which table: the built-in one, one parsed
 * from JSON, or one fetched from a hub. The table tests work on ModelSupportConfig alone; the
 * later ones build a LocalHub, put files on it and call Tarrowind with that hub's endpoint. Files
 * must be on the hub before the call that reads them. A table that cannot be fetched or parsed
 * leads back to the built-in one, so the repository name in the result tells which was used.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "pellomar/Hub/Progress.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Pipeline.hpp"

namespace modelDiscoveryTests {

namespace {

using orvanta::testing::TempDir;
using tarrowind::Constants;
using tarrowind::DeviceSupport;
using tarrowind::ModelSupport;
using tarrowind::ModelSupportConfig;
using tarrowind::Tarrowind;

// Doubles as the repository argument and, behind "models/", as the key of the hub's files and the
// folder below the download base.
constexpr const char* kRepo = "pellomarinc/tarrowind-coreml";

// A hub on 127.0.0.1 with the client's environment cleared.
struct LocalHub {
    // Members are destroyed in reverse order, so the folder goes first, then the environment
    // overrides end, and the hub outlives them.
    pellomar::testing::FakeHub hub;
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    orvanta::testing::ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    orvanta::testing::ScopedEnv offline{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    TempDir base;

    // A second call with the same name takes the place of the first: one test puts a broken table,
    // then a good one, and expects the good one.
    void putConfig(const std::string& json, const std::string& name = "config.json") {
        hub.put(std::string("models/") + kRepo, name, json);
    }
    // Each fetch in a fresh folder: the fake hub keeps one commit, so a
    // cached file would be taken as current.
    ModelSupportConfig fetch() {
        // The folder is destroyed only after the returned config has been built from it.
        const TempDir fresh;
        return Tarrowind::fetchModelSupportConfig(kRepo, fresh.path(), std::nullopt, "config.json", hub.endpoint());
    }
};

// A table whose single group matches no real machine.
std::string customTable(const std::string& name, const std::vector<std::string>& supported) {
    // Builds the inside of a JSON array: {"a", "b"} gives "a", "b" and an empty vector gives
    // nothing. Names go in unescaped, so they must hold no quotes or backslashes.
    std::string list;
    for (const auto& model : supported) list += (list.empty() ? "\"" : ", \"") + model + "\"";
    // The default stays openai_whisper-tiny whatever the supported list holds, so a result of tiny
    // would mean that the group had matched.
    return R"({"name": ")" + name + R"(", "version": "1.0", "device_support": [{"identifiers": ["NoSuchDevice9,9"],
        "models": {"default": "openai_whisper-tiny", "supported": [)" + list + "]}}]}";
}

TEST(ModelDiscovery, BuiltInTableMatchesTheLongestIdentifierPrefix) {
    const auto& table = Constants::fallbackModelSupportConfig();
    struct Case {
        const char* device;
        const char* defaultModel;
        std::size_t supported;
    };
    // "iPad13,16" also starts with "iPad13,1", yet the two rows expect 13 and 6 models, so taking
    // the first matching prefix is not enough. The last row matches no group and gets the default
    // support, with the full 22 models.
    for (const auto& c : std::vector<Case>{{"iPad13,16", "openai_whisper-large-v3-v20240930_626MB", 13},
                                           {"iPad13,1", "openai_whisper-base", 6},
                                           {"iPad15,7", "openai_whisper-base", 14},
                                           {"iPad15,3", "openai_whisper-large-v3-v20240930", 22},
                                           {"Mac14,2", "openai_whisper-large-v3-v20240930", 22},
                                           {"MacBookPro18,3", "openai_whisper-large-v3-v20240930_626MB", 13},
                                           {"iPhone11,8", "openai_whisper-tiny", 4},
                                           {"Standard PC (Q35 + ICH9, 2009)", "openai_whisper-base", 22}}) {
        const auto support = table.modelSupport(c.device);
        EXPECT_EQ(support.defaultModel, c.defaultModel) << c.device;
        EXPECT_EQ(support.supported.size(), c.supported) << c.device;
        // Supported and disabled split the known models between them: 6 supported leave 16
        // disabled, 22 leave none.
        EXPECT_EQ(support.supported.size() + support.disabled.size(), 22u) << c.device;
    }
    EXPECT_EQ(table.repoVersion(), "0.4");
    // An assertion that stops the test, because front() and back() below need a list that is not
    // empty.
    ASSERT_EQ(Constants::knownModels().size(), 22u);
    EXPECT_EQ(Constants::knownModels().front(), "openai_whisper-base");
    EXPECT_EQ(Constants::knownModels().back(), "openai_whisper-large-v3-v20240930_turbo");
    std::vector<std::size_t> disabled;
    for (const auto& group : table.deviceSupports()) disabled.push_back(group.models.disabled.size());
    // In group order, 22 less the supported count: 18 belongs to the group with 4 models, 0 to the
    // one with 22.
    EXPECT_EQ(disabled, (std::vector<std::size_t>{18, 8, 9, 0, 16, 8}));
    EXPECT_TRUE(table.defaultSupport().models.disabled.empty());
    // Without the repository, the recommendation is the built-in one.
    EXPECT_EQ(Tarrowind::recommendedModels(), table.modelSupport(pellomar::ProcessInfo::hwModel()));
}

TEST(ModelDiscovery, RemoteTablesOfTheOwnRepositoryAreMergedWithTheBuiltInOne) {
    // The disabled lists are left empty here because the config derives them from the known
    // models.
    const std::vector<DeviceSupport> remote{
        {"X1", {"iPhone13", "Lab1"}, {"openai_whisper-small", {"openai_whisper-small", "custom_whisper-tiny_q4", "openai_whisper-tiny"}, {}}},
        {std::nullopt, {"Lab2"}, {"openai_whisper-base", {"openai_whisper-base"}, {}}}};
    // The last argument asks for the merge, but it takes effect only together with this repository
    // name, as the loop further down shows.
    const ModelSupportConfig merged("tarrowind-coreml", "2", remote, true);
    // Both remote groups first, then the five built-in groups that share no identifier.
    ASSERT_EQ(merged.deviceSupports().size(), 7u);
    const auto& first = merged.deviceSupports()[0];
    EXPECT_EQ(first.chips, "X1");
    EXPECT_EQ(first.models.defaultModel, "openai_whisper-small");
    // The remote models keep their order and come first. The built-in group sharing "iPhone13"
    // then adds the four they lack, so 3 + 4 = 7 without duplicates.
    EXPECT_EQ(first.models.supported,
              (std::vector<std::string>{"openai_whisper-small", "custom_whisper-tiny_q4", "openai_whisper-tiny",
                                        "openai_whisper-tiny.en", "openai_whisper-base", "openai_whisper-base.en",
                                        "openai_whisper-small.en"}));
    EXPECT_EQ(merged.deviceSupports()[1].identifiers, remote[1].identifiers);
    EXPECT_EQ(merged.deviceSupports()[1].models.supported, remote[1].models.supported);
    std::vector<std::string> builtIn;
    // Starts at 2 to skip the remote groups. The size assertion above keeps the index in range.
    for (std::size_t i = 2; i < 7; ++i) builtIn.push_back(merged.deviceSupports()[i].chips.value_or(""));
    EXPECT_EQ(builtIn, (std::vector<std::string>{"A12, A13, S9, S10", "A16, A17 Pro, A18", "M1", "M2, M3, M4", "A15"}));
    // The remote default now answers for a device the built-in table also knows, while "Mac15,1"
    // below is still found in an untouched built-in group.
    EXPECT_EQ(merged.modelSupport("iPhone13,2").defaultModel, "openai_whisper-small");
    EXPECT_EQ(merged.modelSupport("Mac15,1").defaultModel, "openai_whisper-large-v3-v20240930");
    // The 22 built-in models plus custom_whisper-tiny_q4, the one remote name that is new.
    EXPECT_EQ(merged.knownModels().size(), 23u);

    // Another repository's table, or one built without the merge, stays as given.
    for (const auto& table : {ModelSupportConfig("someone-else/models", "2", remote, true),
                              ModelSupportConfig("tarrowind-coreml", "2", remote, false)}) {
        ASSERT_EQ(table.deviceSupports().size(), 2u);
        // The two groups name four different models: small, the custom one, tiny and base. The
        // second supports only base, which leaves three disabled.
        EXPECT_EQ(table.knownModels().size(), 4u);
        EXPECT_EQ(table.deviceSupports()[1].models.disabled.size(), 3u);
    }
    const ModelSupportConfig empty("x", "1", {}, false);
    EXPECT_TRUE(empty.knownModels().empty());
    EXPECT_TRUE(empty.defaultSupport().models.supported.empty());
    // With the merge on, an empty remote list still yields the six built-in groups; without it, as
    // just above, nothing is known and the default support has no models.
    EXPECT_EQ(ModelSupportConfig("tarrowind-coreml", "1", {}, true).deviceSupports().size(), 6u);
}

TEST(ModelDiscovery, JsonFormReadsWritesAndRefusesMissingKeys) {
    // The unknown "extra" key must not make the parse fail, and "chips" may be absent, as in the
    // second group.
    const auto read = ModelSupportConfig::fromJson(R"({"name": "mine", "version": "3", "extra": 1, "device_support": [
        {"chips": "C", "identifiers": ["A1"], "models": {"default": "m1", "supported": ["m1", "m2"], "disabled": ["m1"]}},
        {"identifiers": ["B1"], "models": {"default": "m3", "supported": ["m3"]}}]})");
    EXPECT_EQ(read.repoName(), "mine");
    EXPECT_EQ(read.repoVersion(), "3");
    ASSERT_EQ(read.deviceSupports().size(), 2u);
    EXPECT_EQ(read.deviceSupports()[0].chips, "C");
    EXPECT_FALSE(read.deviceSupports()[1].chips);
    // A "disabled" key is ignored: the list is derived from the known models.
    EXPECT_EQ(read.deviceSupports()[0].models.disabled, (std::vector<std::string>{"m3"}));
    EXPECT_EQ(read.deviceSupports()[1].models.disabled, (std::vector<std::string>{"m1", "m2"}));

    // A round trip must keep the groups equal although "disabled" is never written, since reading
    // derives it again.
    const auto again = ModelSupportConfig::fromJson(read.toJson());
    EXPECT_EQ(again.deviceSupports(), read.deviceSupports());
    EXPECT_EQ(read.toJson().find("disabled"), std::string::npos);

    // In turn: no name, no version, no device_support, no identifiers, no default model, a version
    // that is a number instead of a string, and text that is not JSON.
    for (const char* broken : {R"({"version": "1", "device_support": []})", R"({"name": "a", "device_support": []})",
                               R"({"name": "a", "version": "1"})",
                               R"({"name": "a", "version": "1", "device_support": [{"models": {"default": "m", "supported": []}}]})",
                               R"({"name": "a", "version": "1", "device_support": [{"identifiers": [], "models": {"supported": []}}]})",
                               R"({"name": "a", "version": 1, "device_support": []})", "not json"}) {
        EXPECT_THROW(ModelSupportConfig::fromJson(broken), tarrowind::ModelSupportConfigDecodingError) << broken;
    }
}

TEST(ModelDiscovery, RepositoryTableOrTheBuiltInOneWhateverFails) {
    LocalHub local;
    // No table in the repository.
    EXPECT_EQ(local.fetch().repoName(), "tarrowind-coreml-fallback");
    EXPECT_EQ(Tarrowind::recommendedRemoteModels(kRepo, local.base.path(), std::nullopt, "config.json", local.hub.endpoint()),
              Tarrowind::recommendedModels());
    // A broken table.
    local.putConfig(R"({"name": "tarrowind-coreml", "device_support": []})");
    // The table lacks its version, so parsing it throws; the fetch must turn that into the
    // built-in table instead of letting the exception out.
    EXPECT_EQ(local.fetch().repoName(), "tarrowind-coreml-fallback");
    // A good one, merged with the built-in groups.
    local.putConfig(customTable("tarrowind-coreml", {"openai_whisper-tiny"}));
    const auto fetched = local.fetch();
    EXPECT_EQ(fetched.repoName(), "tarrowind-coreml");
    // The custom group shares no identifier with the built-in ones, so 1 + 6 = 7 and none are
    // joined.
    EXPECT_EQ(fetched.deviceSupports().size(), 7u);
    // No hub at all.
    const auto offline = Tarrowind::fetchModelSupportConfig(kRepo, local.base.path(), std::nullopt, "config.json",
                                                            "http://127.0.0.1:9");
    // Nothing in the base folder can stand in for the hub: the fetches above used folders of their
    // own, and the one call that used this folder found no table to store.
    EXPECT_EQ(offline.repoName(), "tarrowind-coreml-fallback");
}

TEST(ModelDiscovery, AvailableModelsAreTheSupportedOnesMatchingAnyPattern) {
    LocalHub local;
    // The calls share one folder, which is fine here because the table does not change between
    // them.
    const auto available = [&](const std::vector<std::string>& patterns) {
        return Tarrowind::fetchAvailableModels("custom", patterns, local.base.path(), std::nullopt, "config.json",
                                               local.hub.endpoint());
    };
    local.hub.put("models/custom", "config.json", customTable("custom", {"openai_whisper-small", "openai_whisper-tiny.en",
                                                                         "openai_whisper-tiny",
                                                                         "distil-whisper_distil-large-v3", "notes"}));
    // No patterns means no models, not an unfiltered list.
    EXPECT_TRUE(available({}).empty());
    // The order is not the table's, which starts with small, and "notes" is left out even though
    // "*" would match it.
    EXPECT_EQ(available({"*"}), (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en",
                                                          "openai_whisper-small", "distil-whisper_distil-large-v3"}));
    // A name found by two patterns is listed once.
    EXPECT_EQ(available({"*tiny*", "*tiny.en", "*distil*"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en", "distil-whisper_distil-large-v3"}));
}

TEST(ModelDiscovery, DownloadReportsProgressAndSetupDownloadsTheRecommendedModel) {
    LocalHub local;
    const std::string repo = std::string("models/") + kRepo;
    // Two models are on the hub, so the short name "base" has to pick the right folder, and a
    // wrong pick shows in the returned path.
    local.hub.put(repo, "openai_whisper-base/TextDecoder.mlmodelc/model.onnx", std::string(4096, 'x'));
    local.hub.put(repo, "openai_whisper-tiny/TextDecoder.mlmodelc/model.onnx", std::string(100, 'y'));
    // Atomic so that the count stays correct if the callback runs on another thread.
    std::atomic<int> reports = 0;
    const auto folder = Tarrowind::download("base", local.base.path(), false, kRepo, std::nullopt, local.hub.endpoint(),
                                            [&](const pellomar::hub::Progress&) { ++reports; });
    EXPECT_EQ(folder, local.base.path() / repo / "openai_whisper-base");
    EXPECT_GT(reports.load(), 0);

    // Without a model name the set-up asks the repository's table for its
    // recommendation (for a machine no group names: the base model).
    local.putConfig(customTable("other", {"openai_whisper-tiny"}));
    // Forgets the requests of the download above, so that what is seen later comes from the set-up
    // alone.
    local.hub.clearSeen();
    tarrowind::TarrowindConfig config;
    config.downloadBase = local.base.path();
    config.modelEndpoint = local.hub.endpoint();
    config.verbose = false;
    // The model files hold only repeated letters and could not be loaded; the test needs just the
    // folder.
    config.load = false;
    EXPECT_EQ(Tarrowind(config).modelFolder(), local.base.path() / repo / "openai_whisper-base");
    const auto seen = local.hub.seen();
    // The folder alone proves little, since the built-in table also recommends base for a machine
    // it does not name. The request for config.json shows that the repository was asked.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& request) {
        return request.target.find("config.json") != std::string::npos;
    }));
}

TEST(ModelDiscovery, LanguageTable) {
    const auto& languages = Constants::languages();
    // More names than codes: 112 names share 100 codes, because aliases such as "castilian" map to
    // a code another name already has.
    EXPECT_EQ(languages.size(), 112u);
    EXPECT_EQ(languages.at("mandarin"), "zh");
    EXPECT_EQ(languages.at("castilian"), "es");
    EXPECT_EQ(languages.at("haitian creole"), "ht");
    // Not the ISO 639-1 code, which is "jv"; the name table and the token order must agree on this
    // spelling.
    EXPECT_EQ(languages.at("javanese"), "jw");
    std::set<std::string> codes;
    for (const auto& [name, code] : languages) codes.insert(code);
    const auto& tokenOrder = Constants::languageCodes();
    // Compared as sets, so order and repeats do not count, but a code present on one side only
    // fails the test.
    EXPECT_EQ(codes, std::set<std::string>(tokenOrder.begin(), tokenOrder.end()));
    EXPECT_EQ(codes.size(), 100u);
}

}  // namespace

}  // namespace modelDiscoveryTests
