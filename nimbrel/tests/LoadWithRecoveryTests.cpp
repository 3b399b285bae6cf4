/*
 * Checks how models are loaded from a cache folder that may be missing, damaged or incomplete.
 * ModelHub fetches what is absent, runs the load step, and on a failure that a new download might
 * cure it deletes the cache, fetches once more and retries once; if that fails too, it compares
 * file sizes with the hub to tell a truncated cache from a model that cannot run. Cancellation,
 * transient network errors, offline mode and repositories without a loadable model leave the cache
 * alone. The tests observe this through the requests a FakeHub has seen, the captured log and the
 * files on disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/VAD/VadManager.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace loadWithRecoveryTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using nimbrel::testsupport::CapturedLog;

constexpr const char* kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
constexpr const char* kRepo = "Halvena/silero-vad-coreml";

// Each test starts with an empty cache folder and a hub that publishes one working model file. The
// bytes of a working and of a broken model are kept in memory, so a test can damage the cache or
// the hub at will.
class LoadWithRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
        const auto good = orvanta::testing::makeOnnxFixture(fixtures.path(), "good.mlmodelc", "double");
        const auto broken = orvanta::testing::makeOnnxFixture(fixtures.path(), "broken.mlmodelc", "broken");
        goodModel = files::readFile(good / "model.onnx");
        brokenModel = files::readFile(broken / "model.onnx");
        hub.add(kRepo, "main", std::string(kVadModel) + "/model.onnx", FakeHub::text(goodModel));
    }
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        // Offline mode is process-wide; resetting it here covers a test that leaves early through
        // a fatal assertion.
        ModelHub::setOfflineMode(false);
    }

    // Counts downloads of file contents only. Listing requests use other paths and are not
    // included.
    std::size_t fileRequests() {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }

    // Loads through the real entry point on the CPU. Progress is collected only if a vector is
    // passed, which must outlive the call.
    std::map<std::string, ml::MLModel> loadModels(std::vector<DownloadProgress>* reports = nullptr,
                                                  std::vector<std::string> names = {kVadModel}) {
        return ModelHub::loadModels(Repo::vad, names, root, ml::MLComputeUnits::cpuOnly, std::nullopt,
                                    DownloadConfig::defaultConfig(), [reports](const DownloadProgress& p) {
                                        if (reports) reports->push_back(p);
                                    });
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    FakeHub hub;
    // Needs the address of hub, so it has to be declared after it.
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir fixtures;
    TempDir dir;
    fs::path root = dir / "Models";
    // The cached file itself: the cache root, then a folder for the repository, then the model
    // folder.
    fs::path model = root / "silero-vad-coreml" / kVadModel / "model.onnx";
    std::string goodModel, brokenModel;
};

// Three loads in a row: from the hub, from the cache, and with no names at all.
TEST_F(LoadWithRecovery, DownloadsLoadsAndThenWorksOffTheCache) {
    std::vector<DownloadProgress> reports;
    auto models = loadModels(&reports);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models.begin()->second.modelDescription().inputDescriptionsByName.size(), 1u);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(log->count("Models not found in cache at "), 1u);
    EXPECT_EQ(log->count("Compiled model " + std::string(kVadModel) + " in "), 1u);

    hub.clearRequests();
    reports.clear();
    loadModels(&reports);
    EXPECT_TRUE(hub.requests().empty()) << "everything present: no network";
    // With nothing to download, progress starts at 0.5, since the first half belongs to the
    // download. The second report names the model being compiled, and the last one reaches 1.0
    // with an empty name.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].fractionCompleted, 0.5);
    EXPECT_EQ(std::get<DownloadPhaseCompiling>(reports[1].phase).modelName, kVadModel);
    EXPECT_EQ(reports[2].fractionCompleted, 1.0);
    EXPECT_EQ(std::get<DownloadPhaseCompiling>(reports[2].phase).modelName, "");
    EXPECT_EQ(log->count("Found silero-vad-coreml locally, no download needed"), 1u);

    reports.clear();
    // An empty list of names succeeds with an empty map. Only the reports at 0.5 and 1.0 remain,
    // as there is no model to announce.
    EXPECT_TRUE(loadModels(&reports, {}).empty());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fractionCompleted, 0.5);
    EXPECT_EQ(reports[1].fractionCompleted, 1.0);
}

// Each kind of damage must cost exactly one purge and one download, and leave the published bytes
// in the cache.
TEST_F(LoadWithRecovery, ADamagedCachedModelIsPurgedAndFetchedAgain) {
    struct Case {
        const char* label;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"truncated", [&] { files::writeAtomically(model, goodModel.substr(0, goodModel.size() / 2)); }},
        {"garbage", [&] { files::writeAtomically(model, brokenModel); }},
        {"empty", [&] { files::writeAtomically(model, ""); }},
    };
    // Fills the cache, so that each case damages a file that was complete before.
    loadModels();
    for (const auto& c : cases) {
        c.damage();
        hub.clearRequests();
        // The log keeps growing across the cases, so the count before the load is needed to see
        // the one purge it adds.
        const std::size_t purges = log->count("Successfully deleted corrupted cache at ");
        EXPECT_EQ(loadModels().size(), 1u) << c.label;
        EXPECT_EQ(log->count("Successfully deleted corrupted cache at "), purges + 1) << c.label;
        EXPECT_EQ(fileRequests(), 1u) << c.label;
        EXPECT_EQ(files::readFile(model), goodModel) << c.label;
    }
    // One first failure for each of the three cases; the filling load above added none.
    EXPECT_EQ(log->count("First load failed: "), 3u);
}

TEST_F(LoadWithRecovery, AModelThatCannotRunIsDiagnosedAfterOneRecovery) {
    // Replaces the published file with one that cannot be loaded. The cached copy then matches the
    // hub byte for byte, so fetching it again cannot help.
    hub.add(kRepo, "main", std::string(kVadModel) + "/model.onnx", FakeHub::text(brokenModel));
    EXPECT_THROW(loadModels(), ml::MLModelError);
    EXPECT_EQ(fileRequests(), 2u) << "one download, one re-download";
    EXPECT_EQ(log->count("Deleting cache and re-downloading\u2026"), 1u);
    // The sizes agree, so the verdict blames the model or the machine and not the download.
    EXPECT_EQ(log->find("Load still failing but all 1 required silero-vad-coreml files match their published hub sizes \u2014 "),
              "Load still failing but all 1 required silero-vad-coreml files match their published hub sizes \u2014 the "
              "download is intact and re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try "
              "a different precision or variant.");
}

// The kind of exception thrown by the load step decides what happens to the cache. The step is a
// plain function here, so each kind can be raised at will and the attempts counted.
TEST_F(LoadWithRecovery, TheLoadStepsFailureDecidesWhetherTheCacheGoes) {
    int calls = 0;
    const std::set<std::string> required{kVadModel};
    auto loadWith = [&](std::function<int()> step) {
        return ModelHub::loadWithRecovery<int>(Repo::vad, root, required, std::nullopt, DownloadConfig::defaultConfig(),
                                               {}, step);
    };
    // The cache is still empty, so this call also downloads the model. The value returned by the
    // step is passed through.
    EXPECT_EQ(loadWith([&] { return ++calls; }), 1);

    // A cancellation and a transient network error keep the cache; one attempt only.
    calls = 0;
    EXPECT_THROW(loadWith([&]() -> int {
                     ++calls;
                     throw orvanta::platform::CancellationError();
                 }),
                 orvanta::platform::CancellationError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log->count("Load cancelled; preserving model cache. "), 1u);
    calls = 0;
    EXPECT_THROW(loadWith([&]() -> int {
                     ++calls;
                     throw orvanta::platform::http::HttpError(orvanta::platform::http::HttpErrorKind::timeout, "slow");
                 }),
                 orvanta::platform::http::HttpError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log->count("Load failed with transient network error; preserving model cache for resume. "), 1u);
    // Still the file fetched by the first call: neither of the two failures removed it.
    EXPECT_TRUE(fs::exists(model));

    // Any other failure: one purge, one more attempt, then the diagnosis.
    calls = 0;
    // Drops the requests of the first download, so the single file request below is the one made
    // after the purge.
    hub.clearRequests();
    EXPECT_THROW(loadWith([&]() -> int {
                     ++calls;
                     throw std::runtime_error("compilation failed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(log->count("Load still failing but all 1 required"), 1u);

    // A cancelled second attempt is not diagnosed.
    calls = 0;
    EXPECT_THROW(loadWith([&]() -> int {
                     // Fails in an ordinary way once, which triggers the purge and the retry, and
                     // is cancelled on the second attempt.
                     if (++calls == 1) throw std::runtime_error("first");
                     throw orvanta::platform::CancellationError();
                 }),
                 orvanta::platform::CancellationError);
    // Still 1 from the block before, so the cancelled retry added no verdict.
    EXPECT_EQ(log->count("Load still failing but all 1 required"), 1u);
}

TEST_F(LoadWithRecovery, UnfinishedAndOfflineCaches) {
    loadModels();
    // A compiled model folder holding a partial file is fetched again first.
    files::writeAtomically(model.parent_path() / "weights.bin.partial", "half");
    hub.clearRequests();
    ModelHub::loadWithRecovery<int>(Repo::vad, root, {kVadModel}, std::nullopt, DownloadConfig::defaultConfig(), {},
                                    [] { return 0; });
    // The model file itself was complete; the .partial file beside it is enough to make the folder
    // count as incomplete.
    EXPECT_EQ(log->count("Models missing or incomplete in cache at "), 1u);
    EXPECT_FALSE(hub.requests().empty());

    // Offline with files missing: the sorted names, no download, no purge.
    fs::remove(model);
    ModelHub::setOfflineMode(true);
    hub.clearRequests();
    try {
        // The step would return 0, so the exception shows that the missing files are noticed
        // before it can succeed.
        ModelHub::loadWithRecovery<int>(Repo::vad, root, {kVadModel, "b.json", "a.json"}, std::nullopt,
                                        DownloadConfig::defaultConfig(), {}, [] { return 0; });
        FAIL();
    } catch (const DownloadError& e) {
        const auto* missing = e.as<DownloadError::ModelMissing>();
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->missing, (std::vector<std::string>{"a.json", "b.json", kVadModel}));
    }
    // loadModels only looks for names: the model folder is still there, its
    // layout check fails, and offline that failure is passed on untouched.
    EXPECT_THROW(loadModels(), CompiledModelLayoutError);
    // Counts the layout failure just above. The refusal by loadWithRecovery before it did not
    // write this line, or the count would be 2.
    EXPECT_EQ(log->count("Offline mode: load failed and re-download blocked. "), 1u);
    // With the whole folder gone even the name is missing, so the failure changes from a layout
    // error to ModelMissing.
    fs::remove_all(model.parent_path());
    try {
        loadModels();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.as<DownloadError::ModelMissing>());
    }
    EXPECT_EQ(log->count("Offline mode: load failed and re-download blocked. "), 2u);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(fs::exists(root / "silero-vad-coreml")) << "no purge offline";
    // The size check needs the hub's listing, so offline it gives no verdict, neither for a
    // truncated cache nor for an intact one.
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, root, {kVadModel});
    EXPECT_EQ(log->count("Load still failing"), 0u);
}

// Three extra files are published with 100 bytes each and cut to the 5 bytes of "short" in the
// cache. model.onnx keeps its size and is not listed. The names come out sorted although they were
// added as c, a, b.
TEST_F(LoadWithRecovery, TruncatedCacheVerdictListsTheFiles) {
    for (const char* name : {"c.bin", "a.bin", "b.bin"})
        hub.add(kRepo, "main", std::string(kVadModel) + "/" + name, FakeHub::generated(100));
    loadModels();
    // Damages the cache after a successful load, so only the sizes differ from the hub.
    for (const char* name : {"c.bin", "a.bin", "b.bin"}) files::writeAtomically(model.parent_path() / name, "short");
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, root, {kVadModel});
    const std::string prefix = std::string(kVadModel) + "/";
    EXPECT_EQ(log->find("Load still failing and 3 "),
              "Load still failing and 3 silero-vad-coreml file(s) are smaller than their published hub size \u2014 the cache "
              "is truncated; clear it (ModelHub.clearCache) and re-download: " +
                  prefix + "a.bin (5/100 bytes), " + prefix + "b.bin (5/100 bytes), " + prefix + "c.bin (5/100 bytes)");
    // The listing now fails. The diagnosis must only log that it is unavailable and not throw, as
    // it runs while another failure is being handled.
    hub.queueFault("tree:", FakeHub::Fault{.status = 503});
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, root, {kVadModel});
    EXPECT_EQ(log->count("Load-failure size diagnosis unavailable: "), 1u);
}

// What the repository lacks shows in its listing, so the load must give up before it requests a
// file, and without the purge and retry that other failures get.
TEST_F(LoadWithRecovery, ARepositoryWithNoLoadableModelFailsOnceAndIsNeverFetched) {
    // The model folder as the other platform compiles it: no model.onnx.
    hub.remove(kRepo, "main", std::string(kVadModel) + "/model.onnx");
    hub.add(kRepo, "main", std::string(kVadModel) + "/coremldata.bin", FakeHub::text("compiled"));
    hub.add(kRepo, "main", std::string(kVadModel) + "/weights/weight.bin", FakeHub::generated(4096));
    // An unrelated file in the repository's cache folder. It would vanish with a purge, so its
    // survival proves that there was none.
    const fs::path kept = root / "silero-vad-coreml" / "notes.txt";
    orvanta::testing::writeFile(kept, "already here");
    const std::string message = "Models of silero-vad-coreml cannot be loaded here: the repository has no model.onnx in " +
                                std::string(kVadModel) + "; nothing is downloaded.";
    // Runs a load that must fail with UnloadableModels and the exact message; the label tells
    // which of the three attempts went wrong.
    const auto expectUnloadable = [&](const std::function<void()>& load, const char* when) {
        try {
            load();
            ADD_FAILURE() << when << ": loaded";
        } catch (const DownloadError& e) {
            EXPECT_TRUE(e.as<DownloadError::UnloadableModels>()) << when << ": " << e.what();
            EXPECT_EQ(e.what(), message) << when;
        }
    };
    // Counts listing requests, the counterpart of fileRequests.
    const auto listings = [&] {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/tree/") != std::string::npos; });
    };

    // A store starts and fails once; a second load in the same process, and a
    // store of the next start over the same folder, fail the same way.
    expectUnloadable([&] { VadManager store(VadConfig::defaultConfig(), dir.path()); }, "first start");
    // Measured instead of written as a number, so the test does not depend on how many folders one
    // listing visits.
    const std::size_t oneListing = listings();  // the root and the model folder's own folders
    EXPECT_GT(oneListing, 0u);
    expectUnloadable([&] { loadModels(); }, "same process");
    expectUnloadable([&] { VadManager store(VadConfig::defaultConfig(), dir.path()); }, "next start");
    EXPECT_EQ(fileRequests(), 0u) << "never downloaded";
    // Every attempt asks the hub again, so a refusal is not remembered. A retry inside an attempt
    // would push the count above three times the first one.
    EXPECT_EQ(listings(), 3 * oneListing) << "one listing per attempt, no second one inside it";
    EXPECT_EQ(log->count("Deleting cache and re-downloading"), 0u);
    EXPECT_EQ(log->count("Successfully deleted corrupted cache at "), 0u);
    EXPECT_EQ(log->count("No loadable model; preserving model cache. " + message), 3u);
    EXPECT_EQ(files::readFile(kept), "already here") << "nothing purged";
    // Not even an empty model folder may be left, as a later load could take it for a cached
    // model.
    EXPECT_FALSE(fs::exists(root / "silero-vad-coreml" / kVadModel));
}

// One load watches the model file while a second one wants to delete and refetch it. The deletion
// has to wait until the first load is done.
TEST_F(LoadWithRecovery, TwoLoadsOfOneFolderNeverOverlap) {
    // Puts the model in place beforehand, so if the file is ever absent during the first load, the
    // other load must have removed it.
    loadModels();
    std::atomic<bool> firstLoading{false};
    std::atomic<bool> sawFileMissing{false};
    std::thread first([&] {
        ModelHub::loadWithRecovery<int>(Repo::vad, root, {kVadModel}, std::nullopt, DownloadConfig::defaultConfig(), {},
                                        [&] {
                                            // Set inside the load step, so the main thread goes on
                                            // only once this load is under way.
                                            firstLoading = true;
                                            // Looks 30 times with 10 ms between, about 300 ms in
                                            // all, which gives the second load ample time to
                                            // interfere if nothing holds it back.
                                            for (int i = 0; i < 30; ++i) {
                                                if (!fs::exists(model)) sawFileMissing = true;
                                                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                            }
                                            return 0;
                                        });
    });
    while (!firstLoading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This load fails once, so it purges the folder and fetches it again.
    int calls = 0;
    ModelHub::loadWithRecovery<int>(Repo::vad, root, {kVadModel}, std::nullopt, DownloadConfig::defaultConfig(), {},
                                    [&]() -> int {
                                        if (++calls == 1) throw std::runtime_error("bad load");
                                        return 0;
                                    });
    // The flag is final only after the thread has ended, so the join must come before the check.
    first.join();
    EXPECT_FALSE(sawFileMissing) << "the purge waited for the other load";
    // The lock file belongs to the repository folder and is still on disk after both loads,
    // although the folder was purged in between.
    EXPECT_TRUE(fs::exists(ModelHub::lockFile(root / "silero-vad-coreml")));
}

}  // namespace

}  // namespace loadWithRecoveryTests
