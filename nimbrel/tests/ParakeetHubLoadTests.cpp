/*
 * Runs the Parakeet model loaders against a fake hub and a temporary data folder, then checks
 * which files arrive, what the loaded models hold and what is logged. Two made-up language
 * descriptions drive the same template, one with two encoders and a joint, the other with a single
 * encoder and no joint. The HubBundles fixture publishes generated models under hub names and
 * records requests, so a test can tell a cached load from a download; AutoRecovery adds the v3
 * repository to cover a damaged cache. Order matters within a test: publish first, then download
 * or load, and clear the recorded requests just before the step being counted.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <map>

namespace parakeetHubLoadTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::CapturedLog;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// A language bundle with two encoders and a joint, published in the Japanese
// repository (whose own required files the hub always fetches as well).
struct VariantLanguage {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Testish";
    static constexpr std::string_view loggerCategory = "TestishModels";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    // Kept apart from the vocab.json in the same repository, so the token count shows which file
    // was read: three tokens here, two there.
    static constexpr std::string_view vocabularyFile = "lang_vocab.json";
    static constexpr std::optional<std::string_view> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool hasEncoderPrecisionVariants = true;
    static constexpr std::optional<std::string_view> encoderFp32File = "EncoderFp32.mlmodelc";
};

// Counterpart with one encoder and no joint. It shares the repository and the first three model
// names with VariantLanguage, so one published folder serves both descriptions.
struct PlainLanguage {
    static constexpr int blankId = 3072;
    static constexpr Repo repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Plainish";
    static constexpr std::string_view loggerCategory = "PlainishModels";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool hasEncoderPrecisionVariants = false;
    static constexpr std::optional<std::string_view> encoderFp32File = std::nullopt;
};

using VariantModels = ParakeetLanguageModels<VariantLanguage>;
using PlainModels = ParakeetLanguageModels<PlainLanguage>;

// Members are built in declaration order, and the environment setup relies on it: hub must exist
// before its address goes into REGISTRY_URL, and dir before XDG_DATA_HOME is taken from it.
// Destruction runs in reverse, so the ScopedEnv objects go before the hub and the folder they
// refer to.
class HubBundles : public ::testing::Test {
protected:
    // Runs after the members are constructed, so REGISTRY_URL already names the fake hub when the
    // registry is reset.
    void SetUp() override {
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
    }
    // The log sink and the offline switch are set through static calls and outlive the fixture
    // object, so they are put back here or they could carry over into the next test.
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        ModelHub::setOfflineMode(false);
    }

    // Publishes generated models under hub names: hub name → generated model folder.
    void publish(const std::string& repo, const std::map<std::string, std::string>& models) {
        // One file is copied per model, so a generated folder appears on the hub as a single path
        // such as Encoder.mlmodelc/model.onnx.
        const fs::path bundle = nimbrel::testing::parakeetBundle();
        for (const auto& [hubName, generated] : models)
            hub.add(repo, "main", hubName + "/model.onnx", FakeHub::text(files::readFile(bundle / generated / "model.onnx")));
    }
    // Both encoder names are filled from the same generated encoder, so the tests tell int8 from
    // fp32 by file name and log label, not by what the model computes.
    void publishLanguage() {
        publish(kJaRepo, {{"Preprocessor.mlmodelc", "Preprocessor.mlmodelc"},
                          {"Encoder.mlmodelc", "Encoder.mlmodelc"},
                          {"EncoderFp32.mlmodelc", "Encoder.mlmodelc"},
                          {"Decoderv2.mlmodelc", "Decoder.mlmodelc"},
                          {"Jointerv2.mlmodelc", "JointDecisionv3.mlmodelc"}});
        // An array numbers its tokens by position, giving 0 for a, 1 for b and 2 for c, while the
        // object below states its ids as keys.
        hub.add(kJaRepo, "main", "lang_vocab.json", FakeHub::text(R"(["a", "b", "c"])"));
        hub.add(kJaRepo, "main", "vocab.json", FakeHub::text(R"({"0": "x", "1": "y"})"));
    }
    // Counts the recorded requests whose path contains part; the default picks out paths with
    // /resolve/. The match is by substring, so Encoder.mlmodelc/model.onnx does not also count
    // EncoderFp32.mlmodelc/model.onnx, where Fp32 stands in between.
    std::size_t fileRequests(const std::string& part = "/resolve/") {
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.find(part) != std::string::npos; });
    }

    // Must be the name that Repo::parakeetJa resolves to, or the loader would ask the hub for
    // files published under another repository.
    static constexpr const char* kJaRepo = "Halvena/parakeet-0.6b-ja-coreml";
    // Shared because the logger is handed the same object: the loaders write to it and the tests
    // read it afterwards.
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
    // Moves the default cache below dir, which is how defaultCacheDirectory comes to be
    // dir/Nimbrel/Models/parakeet-ja in the download test.
    ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    fs::path root = dir / "Models";
    // The last part matches the folder name the hub uses for this repository. A download aimed at
    // a sibling such as root/Mine still puts its files here.
    fs::path jaFolder = root / "parakeet-ja";
};

TEST(ParakeetLanguageBundle, EncoderChoiceAndLabel) {
    const auto variants = VariantModels::bundle();
    // The flag asks for int8 when true and for fp32 when false.
    EXPECT_EQ(variants.encoderFor(true), "Encoder.mlmodelc");
    EXPECT_EQ(variants.encoderFor(false), "EncoderFp32.mlmodelc");
    EXPECT_EQ(variants.encoderLabel(true), "int8");
    EXPECT_EQ(variants.encoderLabel(false), "fp32");
    // With no fp32 name the choice falls back to the int8 file, so a caller still gets a usable
    // name.
    auto withoutFp32 = variants;
    withoutFp32.encoderFp32File.reset();
    EXPECT_EQ(withoutFp32.encoderFor(false), "Encoder.mlmodelc");
    // Without precision variants, asking for fp32 gives the one encoder there is, labelled
    // default.
    const auto plain = PlainModels::bundle();
    EXPECT_EQ(plain.encoderFor(false), "Encoder.mlmodelc");
    EXPECT_EQ(plain.encoderLabel(false), "default");
    EXPECT_EQ(PlainModels::defaultConfiguration().computeUnits, orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(PlainModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST_F(HubBundles, LanguageBundleDownloadsOnlyTheEncodersAskedFor) {
    publishLanguage();
    EXPECT_EQ(VariantModels::defaultCacheDirectory(), dir / "Nimbrel" / "Models" / "parakeet-ja");

    // With the defaults one encoder is fetched, the int8 one. Further arguments choose int8, ask
    // for both encoders and force a new download, in that order.
    EXPECT_EQ(VariantModels::download(jaFolder), jaFolder);
    EXPECT_FALSE(fs::exists(jaFolder / "EncoderFp32.mlmodelc")) << "one encoder unless both are asked for";
    EXPECT_TRUE(fs::exists(jaFolder / "lang_vocab.json")) << "root vocabulary files come with the repository";
    EXPECT_TRUE(VariantModels::modelsExist(jaFolder));
    EXPECT_EQ(log->count("Successfully downloaded Testish models"), 1u);

    // Present: no network.
    hub.clearRequests();
    // Both encoders are asked for and EncoderFp32 is absent, yet the folder already counts as
    // present with one encoder, so nothing is fetched. That is why the vocabulary has to go before
    // the second encoder can arrive.
    VariantModels::download(jaFolder, true, true);
    EXPECT_EQ(fileRequests(), 0u);
    EXPECT_EQ(log->count("Testish models already present at: " + jaFolder.string()), 1u);

    // Without the vocabulary the folder is not complete, so the hub is asked again.
    fs::remove(jaFolder / "lang_vocab.json");
    EXPECT_FALSE(VariantModels::modelsExist(jaFolder));
    VariantModels::download(jaFolder, true, true);
    EXPECT_TRUE(fs::exists(jaFolder / "EncoderFp32.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(VariantModels::modelsExist(jaFolder));
}

TEST_F(HubBundles, ForcedLanguageDownloadRemovesOnlyTheBundleFolder) {
    publishLanguage();
    // Shares its parent with jaFolder. The hub works out its own folder name below that parent, so
    // the name Mine does not decide where the files land.
    const fs::path mine = root / "Mine";
    files::createPrivateDirectory(mine);
    files::writeAtomically(mine / "keep.txt", "precious");
    files::createPrivateDirectory(jaFolder);
    files::writeAtomically(jaFolder / "stale.bin", "old");

    // The last argument forces the download. The call returns the folder it was given, although
    // the files go to the sibling parakeet-ja, whose old content, here stale.bin, is removed
    // first.
    EXPECT_EQ(VariantModels::download(mine, true, false, true), mine);
    EXPECT_EQ(files::readFile(mine / "keep.txt"), "precious") << "the named folder is never deleted";
    EXPECT_FALSE(fs::exists(jaFolder / "stale.bin"));
    EXPECT_TRUE(fs::exists(jaFolder / "Decoderv2.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(VariantModels::modelsExist(mine)) << "the folder is read where the hub put it";
}

TEST_F(HubBundles, LanguageBundleLoadsWithItsJointVocabularyAndLogLines) {
    publishLanguage();
    const auto models = VariantModels::downloadAndLoad(jaFolder, true);
    EXPECT_TRUE(models.joint.has_value());
    EXPECT_EQ(models.blankId, 3072);
    EXPECT_EQ(models.vocabulary, (std::unordered_map<int, std::string>{{0, "a"}, {1, "b"}, {2, "c"}}));
    EXPECT_EQ(models.configuration.computeUnits, orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log->has("Loaded preprocessor, encoder (int8), decoder, and joint"));
    EXPECT_TRUE(log->has("Successfully loaded Testish models with 3 tokens"));
    EXPECT_EQ(log->count("Loaded Testish vocabulary with 3 tokens from "), 1u);

    // From here on the log holds the lines of the second load alone.
    log->clear();
    orvanta::platform::ml::MLModelConfiguration cpu;
    cpu.computeUnits = orvanta::platform::ml::MLComputeUnits::cpuOnly;
    // The same folder read through the plain description: the joint on disk is ignored, and the
    // configuration passed in takes the place of the default compute units.
    const auto plain = PlainModels::load(jaFolder, false, cpu);
    EXPECT_FALSE(plain.joint.has_value());
    EXPECT_EQ(plain.configuration.computeUnits, orvanta::platform::ml::MLComputeUnits::cpuOnly);
    // Two tokens show that vocab.json was read and not lang_vocab.json, which has three.
    EXPECT_EQ(plain.vocabulary.size(), 2u);
    EXPECT_TRUE(log->has("Loaded preprocessor, encoder (default), decoder"));
}

TEST_F(HubBundles, OnlyTheFp32EncoderPresentStillCountsAndTheLoadFetchesTheOther) {
    publishLanguage();
    // False selects fp32, but both encoders are requested, so both folders arrive. Deleting
    // Encoder.mlmodelc then leaves fp32 on its own.
    VariantModels::download(jaFolder, false, true);
    fs::remove_all(jaFolder / "Encoder.mlmodelc");
    ASSERT_TRUE(fs::exists(jaFolder / "EncoderFp32.mlmodelc"));
    // Either encoder satisfies this check, so true does not promise that the encoder a caller is
    // about to choose is on disk.
    EXPECT_TRUE(VariantModels::modelsExist(jaFolder));

    hub.clearRequests();
    // Asks for int8, the encoder just deleted, so the load has to go back to the hub for it by
    // itself.
    const auto models = VariantModels::load(jaFolder, true);
    EXPECT_EQ(fileRequests("Encoder.mlmodelc/model.onnx"), 1u);
    EXPECT_TRUE(fs::exists(jaFolder / "Encoder.mlmodelc" / "model.onnx"));
    EXPECT_EQ(models.vocabulary.size(), 3u);
}

// The models are downloaded once and stay the same; each case overwrites the vocabulary and loads
// again, so the shape of the JSON alone decides the outcome.
TEST_F(HubBundles, LanguageVocabularyShapes) {
    publishLanguage();
    VariantModels::download(jaFolder);
    struct Case {
        const char* content;
        std::optional<std::unordered_map<int, std::string>> expected;  // absent: a parse failure
    };
    // Object keys must read as integers: "+1" becomes 1, "-2" stays negative and "x" is skipped
    // without an error. Values are stricter, since a single non-string value fails the whole file.
    // An empty array is valid and gives no tokens, while a bare number is neither of the accepted
    // shapes.
    const std::vector<Case> cases{
        {R"({"0": "a", "+1": "b", "x": "skipped", "-2": "neg"})", std::unordered_map<int, std::string>{{0, "a"}, {1, "b"}, {-2, "neg"}}},
        {R"(["p", "q"])", std::unordered_map<int, std::string>{{0, "p"}, {1, "q"}}},
        {R"([])", std::unordered_map<int, std::string>{}},
        {"5", std::nullopt},
        {R"({"0": 7})", std::nullopt},
        {R"(["a", 1])", std::nullopt},
        {"{not json", std::nullopt},
    };
    for (const auto& c : cases) {
        files::writeAtomically(jaFolder / "lang_vocab.json", c.content);
        if (c.expected) {
            EXPECT_EQ(VariantModels::load(jaFolder).vocabulary, *c.expected) << c.content;
            continue;
        }
        try {
            VariantModels::load(jaFolder);
            // Reached when the load returns normally, which is a failure for these contents.
            ADD_FAILURE() << c.content;
        } catch (const AsrModelsError& error) {
            // Asserted before std::get, which would throw on another error kind and hide the
            // content that caused it.
            ASSERT_TRUE(std::holds_alternative<AsrModelsError::LoadingFailed>(error.kind())) << c.content;
            EXPECT_TRUE(std::get<AsrModelsError::LoadingFailed>(error.kind())
                            .message.starts_with("Failed to parse lang_vocab.json - expected array or dictionary format"))
                << c.content;
        }
    }
    // Not JSON at all: the parser's own complaint travels with the message.
    files::writeAtomically(jaFolder / "lang_vocab.json", "{not json");
    try {
        VariantModels::load(jaFolder);
    } catch (const AsrModelsError& error) {
        EXPECT_NE(std::string(error.what()).find("parse error"), std::string::npos) << error.what();
    }

    fs::remove(jaFolder / "lang_vocab.json");
    try {
        VariantModels::load(jaFolder);
        ADD_FAILURE() << "a missing vocabulary must fail";
    } catch (const AsrModelsError& error) {
        // get_if gives null for another error kind, so the assertion has to come before the fields
        // are read.
        const auto* missing = std::get_if<AsrModelsError::ModelNotFound>(&error.kind());
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->name, "lang_vocab.json");
        // The location is the full path of the file, not the folder that was searched.
        EXPECT_EQ(missing->location, jaFolder / "lang_vocab.json");
    }
}

TEST_F(HubBundles, LanguageLoadFailsWhenTheHubLacksTheChosenEncoder) {
    publishLanguage();
    // Taken away before anything is fetched. The download still succeeds because it wants the int8
    // encoder; the gap shows up when the load asks for fp32.
    hub.remove(kJaRepo, "main", "EncoderFp32.mlmodelc/model.onnx");
    VariantModels::download(jaFolder);
    // The fp32 encoder is not on the hub: the hub's load reports it.
    EXPECT_ANY_THROW(VariantModels::load(jaFolder, false));
}

// The v3 bundle (int8 encoder) as the hub publishes it.
class AutoRecovery : public HubBundles {
protected:
    void SetUp() override {
        // An override replaces the base version, so it is called by hand; without it the log lines
        // would not reach log and the counts below would stay at zero.
        HubBundles::SetUp();
        publish(kV3Repo, {{"Preprocessor.mlmodelc", "Preprocessor.mlmodelc"},
                          {"Encoder.mlmodelc", "Encoder.mlmodelc"},
                          {"Decoder.mlmodelc", "Decoder.mlmodelc"},
                          {"JointDecisionv3.mlmodelc", "JointDecisionv3.mlmodelc"}});
        hub.add(kV3Repo, "main", "parakeet_vocab.json",
                FakeHub::text(files::readFile(nimbrel::testing::parakeetBundle() / "parakeet_vocab.json")));
    }
    static constexpr const char* kV3Repo = "Halvena/parakeet-tdt-0.6b-v3-coreml";
};

TEST_F(AutoRecovery, LoadsTheDefaultFolderAndRecoversADamagedModel) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    // Stops the test unless the default folder lies in the temporary directory, because a file in
    // it is damaged further down.
    ASSERT_TRUE(folder.string().starts_with(dir.path().string()));
    auto models = AsrModels::loadWithAutoRecovery();
    EXPECT_EQ(models.version, AsrModelVersion::v3);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
    EXPECT_TRUE(models.encoder.has_value());
    const fs::path decoder = folder / "Decoder.mlmodelc" / "model.onnx";
    ASSERT_TRUE(fs::exists(decoder));
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3));

    // A cached model that no longer opens: purged, fetched again, loaded.
    const std::string good = files::readFile(decoder);
    // Half the bytes leave a file that exists but cannot be opened as a model, so the fault
    // appears when the model is loaded.
    files::writeAtomically(decoder, good.substr(0, good.size() / 2));
    // Forgets the first download, so a decoder request counted below must come from the recovery.
    hub.clearRequests();
    models = AsrModels::loadWithAutoRecovery(folder);
    EXPECT_EQ(log->count("Successfully deleted corrupted cache at "), 1u);
    EXPECT_GE(fileRequests("Decoder.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(files::readFile(decoder), good);
    EXPECT_EQ(models.vocabulary.size(), 8192u);
}

TEST_F(AutoRecovery, AModelBrokenOnTheHubFailsAfterOneRetry) {
    // Takes the place of the good joint published in SetUp, so downloading again brings the same
    // bad file.
    hub.add(kV3Repo, "main", "JointDecisionv3.mlmodelc/model.onnx", FakeHub::text("not a model"));
    EXPECT_THROW(AsrModels::loadWithAutoRecovery(root / "parakeet-tdt-0.6b-v3-coreml"), orvanta::platform::ml::MLModelError);
    // One line means one retry: the first load fails, the cache is deleted and fetched again, and
    // the second failure goes to the caller instead of starting another round.
    EXPECT_EQ(log->count("Deleting cache and re-downloading"), 1u);
}

}  // namespace

}  // namespace parakeetHubLoadTests
