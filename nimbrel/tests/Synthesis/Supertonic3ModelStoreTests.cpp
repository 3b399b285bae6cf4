/*
 * Tests how the Supertonic-3 model store and its downloader turn a cache folder and a model hub
 * into loaded CoreML models, with a fake hub and captured log lines as witnesses. A test fills the
 * cache, the hub or both, builds a store, and calls loadIfNeeded before it asks for models. What
 * was fetched is judged by the requests the hub saw or the files on disk, and what was loaded
 * mostly by counting log lines. Log lines add up over a test, so a count covers everything since
 * its start or the last clear.
 */
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/Supertonic3Fixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace supertonic3ModelStoreTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::caughtCase;
using testsupport::FakeHub;
using testsupport::HubHome;
using testsupport::supertonic3Repo;
using testsupport::supertonic3RepoFiles;
using E = Supertonic3Error;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;
using Units = ml::MLComputeUnits;

// Used both to publish files on the fake hub and to build the request path in fetches(); if the
// two differed, the zero-request checks would pass without proving anything.
constexpr const char* kRepo = "Halvena/supertonic-3-coreml";

class Supertonic3ModelStoreTest : public ::testing::Test, protected HubHome {
protected:
    // The registry is shared beyond a single fixture, so it is reset on both sides: a test neither
    // inherits settings nor leaves its own behind.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // The folder expected when a store gets no base folder (std::nullopt). The tests compare it
    // with what the store reports, so a change of the default cache layout must be made here too.
    fs::path repoDir() const { return home.path() / ".cache" / "nimbrel" / "Models" / "supertonic-3"; }

    // The cache holds the generated folder minus the paths starting with any of `leaveOut`.
    void cache(const std::vector<std::string>& leaveOut = {}) {
        for (const auto& file : supertonic3RepoFiles()) {
            // Matching is by prefix, so "VectorEstimatorVariants/VectorEstimator_L" drops the
            // files of every bucket at once, while "VectorEstimator.mlmodelc" leaves the Variants
            // folder alone. An empty list drops nothing.
            if (std::any_of(leaveOut.begin(), leaveOut.end(), [&](const auto& p) { return file.starts_with(p); })) continue;
            fs::create_directories((repoDir() / file).parent_path());
            fs::copy_file(supertonic3Repo() / file, repoDir() / file);
        }
    }

    // Publishes the generated files on the main revision under their relative paths. Unlike
    // cache(), `leaveOut` is compared with the whole path here, so a folder prefix would hold
    // nothing back.
    void serve(const std::vector<std::string>& leaveOut = {}) {
        for (const auto& file : supertonic3RepoFiles())
            if (std::find(leaveOut.begin(), leaveOut.end(), file) == leaveOut.end())
                hub.add(kRepo, "main", file, FakeHub::text(orvanta::platform::files::readFile(supertonic3Repo() / file)));
    }

    // Counts requests by path prefix: a folder name covers the files below it, a full file name
    // covers that file. Requests outside resolve/main are not counted here, but allRequests() sees
    // them.
    std::size_t fetches(const std::string& prefix) const {
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + prefix;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.starts_with(wanted); });
    }
    std::size_t allRequests() const { return hub.countRequests([](const FakeHub::Seen&) { return true; }); }

    testsupport::LogCapture log;
};

// A complete cache loads without the network; bucket models come one by
// one, on first use, once each; the bucket is the smallest that holds the length.
TEST_F(Supertonic3ModelStoreTest, CachedFolderLoadsWithoutNetworkAndBucketsLoadOnDemand) {
    cache();
    Supertonic3ModelStore store(std::nullopt, Units::all, VE::defaultBuild());
    // Before the first load even repoDir() throws: the store reports a folder only once loading
    // has settled on one.
    caughtCase<E, E::NotInitialized>([&] { store.textEncoder(); });
    caughtCase<E, E::NotInitialized>([&] { store.repoDir(); });
    store.loadIfNeeded();
    EXPECT_EQ(allRequests(), 0u);
    EXPECT_TRUE(log.log->has("Supertonic-3 assets found in cache at " + repoDir().string()));
    EXPECT_TRUE(log.log->has("Loading Supertonic-3 CoreML models from " + repoDir().string() + "\u2026"));
    EXPECT_EQ(log.log->count("Supertonic-3 models loaded in "), 1u);
    EXPECT_EQ(store.repoDir(), repoDir());
    EXPECT_EQ(store.unicodeIndexerURL(), repoDir() / "unicode_indexer.json");
    // The load itself must not touch the estimator. This is checked before the first
    // vectorEstimator call, which would add such a line.
    EXPECT_EQ(log.log->count("Loaded VectorEstimator"), 0u);

    const std::string l128 = "Loaded VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc";
    // 15 is padded up to 128, and 128 still fits its own bucket, so the limit is inclusive. 129 is
    // the first length that needs 256. The two calls for 128 must leave one load line between
    // them.
    EXPECT_EQ(store.vectorEstimator(15).padded, 128);
    EXPECT_EQ(store.vectorEstimator(128).padded, 128);
    EXPECT_EQ(log.log->count(l128), 1u);
    EXPECT_EQ(store.vectorEstimator(129).padded, 256);
    EXPECT_EQ(store.vectorEstimator(512).padded, 512);
    EXPECT_EQ(store.vectorEstimator(512).model.configuration().computeUnits, Units::cpuAndNeuralEngine);
    // Five successful calls have used three buckets: 128, 256 and 512. A fourth line would mean
    // that a bucket was loaded twice.
    EXPECT_EQ(log.log->count("Loaded VectorEstimatorVariants/VectorEstimator_L"), 3u);
    EXPECT_EQ((caughtCase<E, E::InferenceFailed>([&] { store.vectorEstimator(513); }).underlying),
              "latent length 513 exceeds largest ANE bucket 512; use a dynamic VectorEstimator");

    // Unload drops every model, keeps the folder; loading again reads the cache.
    store.unload();
    caughtCase<E, E::NotInitialized>([&] { store.vocoder(); });
    // A bucket loaded earlier must not survive in the on-demand models: after unload, asking for
    // it is an error and not a silent reload.
    caughtCase<E, E::NotInitialized>([&] { store.vectorEstimator(15); });
    EXPECT_EQ(store.repoDir(), repoDir());
    store.loadIfNeeded();
    EXPECT_EQ(store.vectorEstimator(15).padded, 128);
    // The log was not cleared, so the second line is the reload after unload. Still one would mean
    // that the old model had been kept.
    EXPECT_EQ(log.log->count(l128), 2u);
    EXPECT_EQ(allRequests(), 0u);
}

TEST_F(Supertonic3ModelStoreTest, ComputeUnitsFollowTheBuildAndTheStoreSetting) {
    // `store` is the setting passed in, `fixed` the units expected for the text encoder, duration
    // predictor and vocoder, and `estimator` those expected for the vector estimator.
    struct Row {
        Units store;
        VE build;
        Units fixed;
        Units estimator;
    };
    // The three fixed stages take the store's setting as it is. The estimator follows its build: a
    // dynamic int8 build under `all` runs on cpuAndGPU, and a bucketed one under cpuAndGPU moves
    // to the Neural Engine. A cpuOnly store overrides both.
    const std::vector<Row> rows{
        {Units::all, VE::dynamic(Q::int8), Units::all, Units::cpuAndGPU},
        {Units::cpuOnly, VE::dynamic(Q::int8), Units::cpuOnly, Units::cpuOnly},
        {Units::cpuAndGPU, VE::fp16Dynamic(), Units::cpuAndGPU, Units::cpuAndGPU},
        {Units::cpuOnly, VE::fp16Dynamic(), Units::cpuOnly, Units::cpuOnly},
        {Units::cpuAndGPU, VE::aneBucketed(Q::int6), Units::cpuAndGPU, Units::cpuAndNeuralEngine},
        {Units::cpuOnly, VE::aneBucketed(Q::int6), Units::cpuOnly, Units::cpuOnly},
    };
    cache();
    for (const auto& row : rows) {
        // The rows share one log, so it is cleared to make the single estimator line below belong
        // to this row.
        log.log->clear();
        Supertonic3ModelStore store(std::nullopt, row.store, row.build);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder().configuration().computeUnits, row.fixed);
        EXPECT_EQ(store.durationPredictor().configuration().computeUnits, row.fixed);
        EXPECT_EQ(store.vocoder().configuration().computeUnits, row.fixed);
        // 300 lies between buckets: a bucketed build pads it to 512, the smallest that holds it,
        // while the dynamic builds keep 300. The file name checked below follows the same split.
        const auto choice = store.vectorEstimator(300);
        EXPECT_EQ(choice.model.configuration().computeUnits, row.estimator);
        const bool bucketed = std::holds_alternative<VE::AneBucketed>(row.build.kind);
        EXPECT_EQ(choice.padded, bucketed ? 512 : 300);
        const std::string file = bucketed ? "VectorEstimatorVariants/VectorEstimator_L512_int6.mlmodelc"
                                 : std::holds_alternative<VE::Dynamic>(row.build.kind)
                                     ? "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"
                                     : "VectorEstimator.mlmodelc";
        EXPECT_TRUE(log.log->has("Loaded " + file)) << file;
        EXPECT_EQ(log.log->count("Loaded VectorEstimator"), 1u);
    }
}

// Only the variant's files count: the shared files and another build's
// estimator do not make an ane-int4 cache; fetching brings just the buckets.
TEST_F(Supertonic3ModelStoreTest, EnsureModelsFetchesOnlyWhatTheVariantLacks) {
    // This leaves the shared files and the dynamic int8 estimator in the cache. The bucket files
    // of all quantizations are missing, as are the fp16 estimator and the other two dynamic ones.
    cache({"VectorEstimatorVariants/VectorEstimator_L", "VectorEstimator.mlmodelc", "VectorEstimatorVariants/VectorEstimator_int4",
           "VectorEstimatorVariants/VectorEstimator_int6"});
    serve();
    std::vector<double> progress;
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(
        std::nullopt, "ane-int4", [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_EQ(folder, repoDir());
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(log.log->has("Downloading Supertonic-3 CoreML assets from the model hub\u2026"));
    for (const int bucket : {128, 256, 512})
        EXPECT_TRUE(fs::exists(repoDir() / ("VectorEstimatorVariants/VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc") /
                               "model.onnx"));
    // The first two were held back from the cache as well, so zero requests shows that gaps
    // belonging to other builds are not filled. The vocoder is not requested because it is already
    // cached.
    EXPECT_EQ(fetches("VectorEstimatorVariants/VectorEstimator_L128_int8"), 0u);
    EXPECT_EQ(fetches("VectorEstimator.mlmodelc"), 0u);
    EXPECT_EQ(fetches("Vocoder.mlmodelc"), 0u);

    // The earlier downloads would count too, so they are dropped first. The second call must then
    // find the folder complete and stay off the network.
    hub.clearRequests();
    Supertonic3ResourceDownloader::ensureModels(std::nullopt, "ane-int4");
    EXPECT_EQ(allRequests(), 0u);

    // The tag's rest names a file: nothing but a known quantization gets there.
    for (const char* bad : {"dyn-../../x", "ane-int5", "dyn-"})
        EXPECT_EQ((caughtCase<E, E::DownloadFailed>([&] { Supertonic3ResourceDownloader::ensureModels(std::nullopt, bad); }).reason),
                  "unknown vector estimator variant '" + std::string(bad) + "'");
    // Bad tags are refused before the hub is contacted, so the count since the clear is still
    // zero.
    EXPECT_EQ(allRequests(), 0u);
}

// A model folder left without its graph is no cache: the download repairs
// it. When the hub cannot, the failure is a download error, not a load of half a folder.
TEST_F(Supertonic3ModelStoreTest, UnfinishedModelsAreFetchedAgainOrReported) {
    cache();
    fs::remove(repoDir() / "Vocoder.mlmodelc" / "model.onnx");
    serve();
    Supertonic3ModelStore store(std::nullopt, Units::all, VE::dynamic(Q::int8));
    store.loadIfNeeded();
    EXPECT_TRUE(fs::exists(repoDir() / "Vocoder.mlmodelc" / "model.onnx"));
    // At least one, so the test does not depend on how many requests a download makes for a file.
    EXPECT_GE(fetches("Vocoder.mlmodelc/model.onnx"), 1u);

    // The first store has already loaded its models, so a new store is needed to have the cache
    // checked again. The file has to vanish from both places, or the download would repair the
    // folder as above.
    fs::remove(repoDir() / "TextEncoder.mlmodelc" / "model.onnx");
    hub.remove(kRepo, "main", "TextEncoder.mlmodelc/model.onnx");
    Supertonic3ModelStore second(std::nullopt, Units::all, VE::dynamic(Q::int8));
    const auto failed = caughtCase<E, E::DownloadFailed>([&] { second.loadIfNeeded(); });
    EXPECT_NE(failed.reason.find("TextEncoder.mlmodelc"), std::string::npos) << failed.reason;
    // A failed load leaves the store unloaded as a whole: the duration predictor is intact on
    // disk, yet asking for it is still NotInitialized.
    EXPECT_FALSE(second.isLoaded());
    caughtCase<E, E::NotInitialized>([&] { second.durationPredictor(); });
}

// A custom folder is the base: the model folder goes under it, nothing in the default cache.
TEST_F(Supertonic3ModelStoreTest, ACallersFolderIsTheBase) {
    TempDir base;
    // Neither folder holds anything yet, so the files must come from the hub. That makes the last
    // check meaningful: a download into the default cache would create repoDir().
    serve();
    Supertonic3ModelStore store(base.path(), Units::cpuOnly, VE::fp16Dynamic());
    store.loadIfNeeded();
    EXPECT_EQ(store.repoDir(), base.path() / "supertonic-3");
    EXPECT_TRUE(fs::exists(base.path() / "supertonic-3" / "VectorEstimator.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(repoDir()));
}

// A tts.json the pipeline cannot use keeps the defaults, visibly.
TEST_F(Supertonic3ModelStoreTest, ConfigurationIsReadAndABadOneIsReported) {
    cache();
    struct Row {
        std::string json;
        Supertonic3Config config;
        bool problem;
    };
    // The bad rows are broken JSON, a missing latent_dim and a chunk size of 0. The third has a
    // usable rate of 24000 but still expects the plain defaults, so a file is taken whole or not
    // at all.
    const std::vector<Row> rows{
        {R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         {{24000, 512}, {6, 24}}, false},
        {"{", Supertonic3Config::defaults(), true},
        {R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6}})",
         Supertonic3Config::defaults(), true},
        {R"({"ae":{"sample_rate":44100,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         Supertonic3Config::defaults(), true},
    };
    for (const auto& row : rows) {
        log.log->clear();
        orvanta::platform::files::writeAtomically(repoDir() / "tts.json", row.json);
        Supertonic3ModelStore store(std::nullopt, Units::all, VE::defaultBuild());
        // The file is already on disk at this point; the defaults show that building a store does
        // not read it, only loading does.
        EXPECT_EQ(store.config(), Supertonic3Config::defaults());
        store.loadIfNeeded();
        EXPECT_EQ(store.config(), row.config) << row.json;
        EXPECT_EQ(store.configProblem().has_value(), row.problem) << row.json;
        EXPECT_EQ(log.log->count("Failed to decode tts.json ("), row.problem ? 1u : 0u) << row.json;
        if (row.problem) {
            EXPECT_TRUE(log.log->find("Failed to decode tts.json (").ends_with("); using compile-time defaults"));
        }
    }
}

// Four threads race through the first load and then the first use of the bucket for length 200,
// which is 256. One line for each shows that late callers use the first caller's result instead of
// loading again.
TEST_F(Supertonic3ModelStoreTest, ConcurrentFirstLoadsShareOneLoad) {
    cache();
    Supertonic3ModelStore store(std::nullopt, Units::all, VE::defaultBuild());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            store.loadIfNeeded();
            store.vectorEstimator(200);
        });
    // The counts are read after the joins, when no thread can still add a line.
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.log->count("Supertonic-3 models loaded in "), 1u);
    EXPECT_EQ(log.log->count("Loaded VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc"), 1u);
}

TEST_F(Supertonic3ModelStoreTest, VoiceStylesAreFetchedOneByOne) {
    cache({"voice_styles/"});
    serve();
    // With the voices left out of the cache, this one call has to download the file and then parse
    // it.
    const Supertonic3VoiceStyle m2 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m2, std::nullopt);
    EXPECT_EQ(m2.name, "M2");
    EXPECT_EQ(m2.ttlValues.at(0), 6.0f);
    EXPECT_TRUE(log.log->has("Downloading Supertonic-3 voice M2 from the model hub\u2026"));
    EXPECT_GE(fetches("voice_styles/M2.json"), 1u);
    EXPECT_EQ(fetches("voice_styles/M1.json"), 0u);
    EXPECT_FALSE(fs::exists(repoDir() / "voice_styles" / "M1.json"));

    // Present: no network.
    hub.clearRequests();
    EXPECT_EQ(Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m2, std::nullopt),
              repoDir() / "voice_styles" / "M2.json");
    EXPECT_TRUE(log.log->has("Supertonic-3 voice M2 found in cache"));
    EXPECT_EQ(allRequests(), 0u);

    // Not on the hub.
    hub.remove(kRepo, "main", "voice_styles/F3.json");
    const auto missing = caughtCase<E, E::DownloadFailed>(
        [&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, std::nullopt); });
    EXPECT_EQ(missing.reason, "voice F3 missing after download");
}

}  // namespace supertonic3ModelStoreTests
