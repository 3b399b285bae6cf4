#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneResourceDownloader.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneTokenizer.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/OrbenneFixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orbenneModelStoreTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using testsupport::HubHome;

template <typename F>
std::string errorText(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

class OrbenneModelStoreTest : public ::testing::Test, protected HubHome {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    fs::path defaultRoot() const { return home.path() / ".cache" / "nimbrel" / "Models"; }
    fs::path defaultRepo() const { return defaultRoot() / "orbenne"; }

    void cache(const fs::path& repo) {
        fs::create_directories(repo.parent_path());
        fs::copy(testsupport::orbenneRepository(), repo, fs::copy_options::recursive);
    }
    std::size_t requests() const { return hub.countRequests([](const FakeHub::Seen&) { return true; }); }
    std::size_t fetches(const std::string& path) const {
        const std::string wanted = std::string("/") + testsupport::kOrbenneRepoId + "/resolve/main/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }

    testsupport::LogCapture log;
};

// The catalogue keeps the repository in "orbenne" (its name without "-coreml").
TEST(OrbenneCatalogue, RepositoryFolderDropsTheSuffix) {
    EXPECT_EQ(RepoInfo::folderName(Repo::orbenne), "orbenne");
    EXPECT_EQ(RepoInfo::remotePath(Repo::orbenne), "Halvena/orbenne-coreml");
}

// A complete cache loads without the network; the vocoders load on first
// use, any bucket but 282 getting the 555 model, cached under its own value.
TEST_F(OrbenneModelStoreTest, CompleteCacheLoadsWithoutNetworkAndVocodersOnDemand) {
    cache(defaultRepo());
    OrbenneModelStore store(std::nullopt, "gpu");
    EXPECT_EQ(errorText([&] { (void)store.vocoder(282); }), "Orbenne is not initialized. Call initialize() first.");
    EXPECT_EQ(errorText([&] { (void)store.textEncoder(); }), "Orbenne is not initialized. Call initialize() first.");

    store.loadIfNeeded();
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(log.log->has("Orbenne assets found in cache at " + defaultRepo().string()));
    EXPECT_TRUE(log.log->has("Loading Orbenne CoreML models (gpu/) from " + defaultRepo().string() + "\u2026"));
    EXPECT_TRUE(log.log->has("Loaded gpu/TextEncoder.mlmodelc"));
    EXPECT_TRUE(log.log->has("Loaded gpu/FmDecoder.mlmodelc"));
    EXPECT_EQ(log.log->count("Orbenne models loaded in "), 1u);
    EXPECT_EQ(store.tokenizer()->padId(), 0);
    EXPECT_TRUE(store.textEncoder().modelDescription().inputDescriptionsByName.contains("tokens"));
    EXPECT_TRUE(store.fmDecoder().modelDescription().inputDescriptionsByName.contains("speech_condition"));
    EXPECT_EQ(log.log->count("Loaded vocoder/"), 0u);

    const auto inputShape = [](const ml::MLModel& m) {
        return m.modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint->shape;
    };
    EXPECT_EQ(inputShape(store.vocoder(282)), (std::vector<std::int64_t>{1, 100, 282}));
    EXPECT_EQ(inputShape(store.vocoder(7)), (std::vector<std::int64_t>{1, 100, 555}));
    EXPECT_EQ(inputShape(store.vocoder(7)), (std::vector<std::int64_t>{1, 100, 555}));
    EXPECT_EQ(log.log->count("Loaded vocoder/Vocoder282.mlmodelc"), 1u);
    EXPECT_EQ(log.log->count("Loaded vocoder/Vocoder555.mlmodelc"), 1u);
    (void)store.vocoder(555);
    EXPECT_EQ(log.log->count("Loaded vocoder/Vocoder555.mlmodelc"), 2u);

    // Loaded: a second call does nothing.
    store.loadIfNeeded();
    EXPECT_EQ(log.log->count("Orbenne models loaded in "), 1u);

    // Unloaded: everything is forgotten, the next load reads the files again.
    store.unload();
    EXPECT_EQ(errorText([&] { (void)store.textEncoder(); }), "Orbenne is not initialized. Call initialize() first.");
    EXPECT_EQ(errorText([&] { (void)store.tokenizer(); }), "Orbenne is not initialized. Call initialize() first.");
    store.loadIfNeeded();
    EXPECT_EQ(log.log->count("Orbenne models loaded in "), 2u);
    EXPECT_EQ(log.log->count("Orbenne assets found in cache at "), 2u);
}

// A file the engine never reads, or a model folder left unfinished, still
// sends the store to the hub; only what is missing is fetched, into the
// caller's root.
TEST_F(OrbenneModelStoreTest, MissingOrUnfinishedFilesAreDownloadedIntoTheRoot) {
    TempDir root;
    const fs::path repo = root.path() / "orbenne";
    cache(repo);
    fs::remove(repo / "config.json");
    fs::remove(repo / "gpu" / "FmDecoder.mlmodelc" / "model.onnx");
    testsupport::serveOrbenne(hub);

    std::vector<double> progress;
    OrbenneModelStore store(root.path(), "gpu");
    store.loadIfNeeded([&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_TRUE(log.log->has("Downloading Orbenne CoreML assets (gpu/) from the model hub\u2026"));
    EXPECT_EQ(fetches("config.json"), 1u);
    EXPECT_EQ(fetches("gpu/FmDecoder.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(fetches("gpu/TextEncoder.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(fetches("ane/TextEncoder.mlmodelc/model.onnx"), 0u);
    EXPECT_TRUE(fs::exists(repo / "config.json"));
    EXPECT_FALSE(progress.empty());
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
    EXPECT_NO_THROW((void)store.fmDecoder());
}

// The "ane" variant needs only its own encoder and decoder (and the shared
// vocoders); its files come from the "ane" folder.
TEST_F(OrbenneModelStoreTest, AneVariantUsesItsOwnFolder) {
    cache(defaultRepo());
    fs::remove_all(defaultRepo() / "gpu");
    OrbenneModelStore store(std::nullopt, "ane", ml::MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(log.log->has("Loaded ane/TextEncoder.mlmodelc"));
    EXPECT_TRUE(log.log->has("Loaded ane/FmDecoder.mlmodelc"));
    EXPECT_EQ(store.textEncoder().configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(store.vocoder(282).configuration().computeUnits, ml::MLComputeUnits::cpuOnly);
}

// Compute units: the override, else the Neural Engine for "ane" and the GPU
// otherwise; the vocoders always on the GPU.
TEST_F(OrbenneModelStoreTest, ComputeUnitsFollowTheVariant) {
    cache(defaultRepo());
    for (const auto& [variant, units] : {std::pair{std::string("gpu"), ml::MLComputeUnits::cpuAndGPU},
                                         std::pair{std::string("ane"), ml::MLComputeUnits::cpuAndNeuralEngine}}) {
        OrbenneModelStore store(std::nullopt, variant);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder().configuration().computeUnits, units) << variant;
        EXPECT_EQ(store.fmDecoder().configuration().computeUnits, units) << variant;
        EXPECT_EQ(store.vocoder(555).configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU) << variant;
    }
}

// The variant names a folder: anything but the two published ones is
// refused before the file system or the network is touched.
TEST_F(OrbenneModelStoreTest, OnlyPublishedVariantsAreAccepted) {
    for (const std::string variant : {"../../etc", "GPU", "", "gpu/..", "cpu"}) {
        EXPECT_THROW(OrbenneModelStore(std::nullopt, variant), std::invalid_argument) << variant;
        EXPECT_THROW(OrbenneResourceDownloader::ensureModels(std::nullopt, variant), std::invalid_argument) << variant;
    }
    EXPECT_EQ(requests(), 0u);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

// Failures: the hub's error becomes downloadFailed; a model that does not
// load names its file; a bad tokens.txt passes its own error; nothing is
// kept, so a repaired cache loads on the next call.
TEST_F(OrbenneModelStoreTest, FailuresNameTheirCauseAndLeaveTheStoreEmpty) {
    {
        OrbenneModelStore store(std::nullopt, "gpu");
        const std::string text = errorText([&] { store.loadIfNeeded(); });
        EXPECT_TRUE(text.starts_with("Orbenne model download failed: ")) << text;
    }
    hub.clearRequests();
    cache(defaultRepo());
    const fs::path encoder = defaultRepo() / "gpu" / "TextEncoder.mlmodelc" / "model.onnx";
    const std::string good = orvanta::platform::files::readFile(encoder);
    orvanta::platform::files::writeAtomically(encoder, "not a model");
    OrbenneModelStore store(std::nullopt, "gpu");
    const std::string corrupt = errorText([&] { store.loadIfNeeded(); });
    EXPECT_TRUE(corrupt.starts_with("Orbenne model gpu/TextEncoder.mlmodelc failed to load: ")) << corrupt;
    EXPECT_EQ(errorText([&] { (void)store.fmDecoder(); }), "Orbenne is not initialized. Call initialize() first.");

    orvanta::platform::files::writeAtomically(encoder, good);
    orvanta::platform::files::writeAtomically(defaultRepo() / "tokens.txt", "a\t1\n");
    EXPECT_EQ(errorText([&] { store.loadIfNeeded(); }), "Orbenne tokenizer failure: tokens.txt has no pad token '_'");

    fs::copy_file(testsupport::orbenneRepository() / "tokens.txt", defaultRepo() / "tokens.txt",
                  fs::copy_options::overwrite_existing);
    EXPECT_NO_THROW(store.loadIfNeeded());
    EXPECT_EQ(requests(), 0u);
}

// Concurrent first loads share one load.
TEST_F(OrbenneModelStoreTest, ConcurrentFirstLoadsShareOneLoad) {
    cache(defaultRepo());
    OrbenneModelStore store(std::nullopt, "gpu");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { store.loadIfNeeded(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.log->count("Orbenne models loaded in "), 1u);
    EXPECT_EQ(log.log->count("Loaded gpu/TextEncoder.mlmodelc"), 1u);
}

}  // namespace orbenneModelStoreTests
