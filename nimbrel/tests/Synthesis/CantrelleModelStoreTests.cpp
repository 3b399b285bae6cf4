/*
 * Checks downloading, lazy loading and unloading of the speech model files against a local fake
 * hub and temporary folders. The fixture redirects REGISTRY_URL and HOME, and tests that download
 * first publish generated models with serveVariant. They then call the downloader directly, or go
 * through a CantrelleModelStore, whose loadIfNeeded fetches what is missing before it loads the
 * encoder. Behaviour is judged from outside, by hub request counts, captured log lines and error
 * text. Counts and log lines accumulate, so a test clears them before a step it wants to measure
 * alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/Cantrelle/Assets/CantrelleResourceDownloader.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"
#include "nimbrel/tests/support/CantrelleFixtures.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace CantrelleModelStoreTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::platform::ml::MLComputeUnits;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;

constexpr const char* kHubRepo = "Halvena/cantrelle-v2-coreml";

// Reads in binary mode so the bytes keep the digest the hub will list for them. A file that cannot
// be opened gives an empty string rather than an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns a call's outcome into text that can be compared. CantrelleError alone is caught, so an
// exception of another type escapes and fails the test.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const CantrelleError& e) {
        return e.what();
    }
    return "no error";
}

// Members are built in declaration order, and that order matters: hub must exist before its
// address goes into REGISTRY_URL, and home before its path goes into HOME. Destruction runs the
// other way, so the environment overrides go before the objects they point at.
class CantrelleModelStoreTest : public ::testing::Test {
protected:
    // Serves the generated nano models from the local hub, with their digests.
    void serveVariant(const std::string& variant = "nano") {
        // The models have 128 channels whatever variant name they are published under. That is
        // enough for the micro test, which looks at files and paths and runs no model.
        const fs::path repo = testsupport::sharedCantrelleRepo({"channels=128"});
        for (const auto& name : ModelNames::Cantrelle::requiredModels())
            hub.add(kHubRepo, "main", variant + "/" + name + "/model.onnx", FakeHub::text(readAll(repo / name / "model.onnx")));
    }
    // Counts file downloads, told apart by "/resolve/" in the path. Folder listings use "/tree/"
    // and are counted separately by listings().
    std::size_t fileRequests() const {
        return hub.countRequests([](const FakeHub::Seen& seen) { return seen.path.find("/resolve/") != std::string::npos; });
    }
    std::size_t listings() const {
        return hub.countRequests([](const FakeHub::Seen& seen) { return seen.path.find("/tree/") != std::string::npos; });
    }
    // Each call builds a new store over the same base folder, so two stores in one test share
    // files on disk but not loaded models.
    std::shared_ptr<CantrelleModelStore> store(CantrelleVariant variant = CantrelleVariant::nano) {
        return std::make_shared<CantrelleModelStore>(variant, base.path(), MLComputeUnits::cpuOnly);
    }
    fs::path folder(const std::string& variant = "nano") const { return base.path() / "cantrelle-v2-coreml" / variant; }

    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir base;
    testsupport::LogCapture capture;
};

TEST_F(CantrelleModelStoreTest, DownloadsAnIncompleteFolderIntoTheGivenDirectoryOnce) {
    serveVariant();
    std::vector<double> progress;
    const auto repoDir = CantrelleResourceDownloader::ensureModels(CantrelleVariant::nano, base.path(),
                                                                   [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_EQ(repoDir, folder());
    for (const auto& name : ModelNames::Cantrelle::requiredModels()) EXPECT_TRUE(fs::exists(repoDir / name / "model.onnx")) << name;
    // Nine files are the encoder plus the eight synthesizer buckets from 256 to 2048 frames.
    EXPECT_EQ(fileRequests(), 9u);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(capture.log->has("Downloading Cantrelle nano CoreML models from the model hub\u2026"));

    // Complete now: the cache answers without the network.
    hub.clearRequests();
    EXPECT_EQ(CantrelleResourceDownloader::ensureModels(CantrelleVariant::nano, base.path()), folder());
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->has("Cantrelle nano models found in cache at " + folder().string()));

    // One missing bucket makes the folder incomplete: only that file is fetched again.
    fs::remove_all(folder() / "synthesizer_f896.mlmodelc");
    CantrelleResourceDownloader::ensureModels(CantrelleVariant::nano, base.path());
    EXPECT_TRUE(fs::exists(folder() / "synthesizer_f896.mlmodelc" / "model.onnx"));
    // The count restarted at clearRequests and the cached call added nothing, so this single
    // request belongs to the removed f896 bucket.
    EXPECT_EQ(fileRequests(), 1u);
}

TEST_F(CantrelleModelStoreTest, WithoutADirectoryTheTtsCacheModelsFolderIsUsed) {
    serveVariant("micro");
    // With no directory given, the path is built under HOME, which the fixture has pointed at a
    // temporary folder. The test therefore never writes to the real user cache.
    const auto repoDir = CantrelleResourceDownloader::ensureModels(CantrelleVariant::micro, std::nullopt);
    EXPECT_EQ(repoDir, home.path() / ".cache" / "nimbrel" / "Models" / "cantrelle-v2-coreml" / "micro");
    EXPECT_TRUE(fs::exists(repoDir / "encoder.mlmodelc" / "model.onnx"));
}

TEST_F(CantrelleModelStoreTest, HubFailuresBecomeDownloadFailed) {
    // Nothing served.
    EXPECT_TRUE(failure([&] { CantrelleResourceDownloader::ensureModels(CantrelleVariant::nano, base.path()); })
                    .starts_with("Cantrelle model download failed: "));
    // A file whose bytes do not match the listed digest is refused.
    serveVariant();
    const fs::path repo = testsupport::sharedCantrelleRepo({"channels=128"});
    auto tampered = FakeHub::text(readAll(repo / "encoder.mlmodelc" / "model.onnx"));
    // The bytes stay valid and just the listed digest changes, to 64 letters 'a'. The refusal must
    // therefore come from comparing digests, not from a damaged model.
    tampered.listedOid = std::string(64, 'a');
    hub.add(kHubRepo, "main", "nano/encoder.mlmodelc/model.onnx", tampered);
    // This goes through the store instead of the downloader, showing that loadIfNeeded passes the
    // download error on under the same prefix.
    EXPECT_TRUE(failure([&] { store()->loadIfNeeded(); }).starts_with("Cantrelle model download failed: "));
    // A rejected file must not stay under its final name, or a later completeness check could take
    // it for a cached model.
    EXPECT_FALSE(fs::exists(folder() / "encoder.mlmodelc" / "model.onnx"));
}

TEST_F(CantrelleModelStoreTest, EncoderEagerlyBucketsLazilyAndUnloadKeepsTheFolder) {
    serveVariant();
    const auto models = store();
    EXPECT_EQ(failure([&] { models->encoder(); }), "Cantrelle backend is not initialized; call initialize() first.");
    EXPECT_EQ(failure([&] { models->synthesizer(10); }), "Cantrelle backend is not initialized; call initialize() first.");

    models->loadIfNeeded();
    EXPECT_TRUE(capture.log->has("Cantrelle nano encoder loaded from " + folder().string()));
    // Loading prepares the encoder alone; a synthesizer bucket is loaded when a caller first asks
    // for a frame count that needs it.
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket"), 0u);
    models->encoder();

    // Loaded: no file-system or network work the second time.
    hub.clearRequests();
    capture.log->clear();
    models->loadIfNeeded();
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->lines().empty());

    // The smallest bucket that holds the frames is chosen: 300 goes up to 384, 384 fits exactly,
    // and 1 takes 256. Three calls thus cause two loads, since the second finds f384 already in
    // memory.
    EXPECT_EQ(models->synthesizer(300).bucket, 384);
    EXPECT_EQ(models->synthesizer(384).bucket, 384);
    EXPECT_EQ(models->synthesizer(1).bucket, 256);
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket f384 loaded"), 1u);
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket f256 loaded"), 1u);
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket f2048"), 0u);
    EXPECT_EQ(failure([&] { models->synthesizer(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");

    models->unload();
    // After unload the encoder needs loadIfNeeded again, but a bucket can still be loaded on
    // demand because the store remembers its folder. The f384 count reaches 2 since the log was
    // last cleared before its first load.
    EXPECT_EQ(failure([&] { models->encoder(); }), "Cantrelle backend is not initialized; call initialize() first.");
    EXPECT_EQ(models->synthesizer(300).bucket, 384);
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket f384 loaded"), 2u);
    models->loadIfNeeded();
    models->encoder();
}

TEST_F(CantrelleModelStoreTest, MissingAndBrokenModelFilesAreNamed) {
    testsupport::placeCantrelleRepo(testsupport::sharedCantrelleRepo({"channels=128"}), base.path() / "good", "nano");
    // A copy whose files can be removed or damaged.
    fs::create_directories(folder().parent_path());
    fs::copy(base.path() / "good" / "cantrelle-v2-coreml" / "nano", folder(), fs::copy_options::recursive);

    const auto models = store();
    // The hub serves nothing in this test, so loading succeeds only because the copied folder is
    // already complete.
    models->loadIfNeeded();
    // The bucket is removed after loadIfNeeded, so the loss shows up when the bucket is first
    // requested. Removed earlier, it would have made the folder incomplete and started a download.
    fs::remove_all(folder() / "synthesizer_f384.mlmodelc");
    EXPECT_EQ(failure([&] { models->synthesizer(300); }), "Cantrelle model file not found: synthesizer_f384.mlmodelc");
    // Other buckets are unaffected and a failed load caches nothing.
    EXPECT_EQ(models->synthesizer(10).bucket, 256);
    EXPECT_EQ(failure([&] { models->synthesizer(300); }), "Cantrelle model file not found: synthesizer_f384.mlmodelc");

    // Putting the bucket back makes the folder complete again, so the fresh store below reaches
    // the encoder load instead of trying to download.
    fs::copy(base.path() / "good" / "cantrelle-v2-coreml" / "nano" / "synthesizer_f384.mlmodelc",
             folder() / "synthesizer_f384.mlmodelc", fs::copy_options::recursive);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next store reads it. The file still exists, which keeps the folder complete while its
    // content cannot be loaded.
    std::ofstream(folder() / "encoder.mlmodelc" / "model.onnx", std::ios::trunc) << "not a model";
    const auto fresh = store();
    const auto text = failure([&] { fresh->loadIfNeeded(); });
    EXPECT_TRUE(text.starts_with("Cantrelle model encoder.mlmodelc failed to load: ")) << text;
    EXPECT_EQ(failure([&] { fresh->encoder(); }), "Cantrelle backend is not initialized; call initialize() first.");
    // The first store keeps what it had.
    models->encoder();
}

TEST_F(CantrelleModelStoreTest, ConcurrentFirstLoadsShareOneDownloadAndOneLoad) {
    serveVariant();
    // What one download lists.
    TempDir elsewhere;
    // A download into a separate folder measures how many listings one download needs, so the test
    // does not fix that number itself.
    CantrelleResourceDownloader::ensureModels(CantrelleVariant::nano, elsewhere.path());
    const std::size_t oneDownload = listings();
    // Without a positive baseline, the later comparison of listings could hold with zero on both
    // sides.
    ASSERT_GT(oneDownload, 0u);
    hub.clearRequests();

    const auto models = store();
    std::vector<std::jthread> callers;
    // Sized before the threads start, so each thread writes to its own element and the vector
    // never reallocates under them.
    std::vector<std::string> outcomes(8);
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        callers.emplace_back([&, i] { outcomes[i] = failure([&] {
                                 models->loadIfNeeded();
                                 models->synthesizer(500);
                             }); });
    // Destroying a jthread joins it, so the outcomes are read after all eight threads have
    // finished.
    callers.clear();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "no error");
    EXPECT_EQ(listings(), oneDownload);
    // Eight separate downloads would have made 72 file requests; nine means that the callers
    // shared one.
    EXPECT_EQ(fileRequests(), 9u);
    EXPECT_EQ(capture.log->count("Cantrelle nano encoder loaded"), 1u);
    // 500 frames need the 512 bucket, and the eight simultaneous requests for it must end in a
    // single load.
    EXPECT_EQ(capture.log->count("Cantrelle nano synthesizer bucket f512 loaded"), 1u);
}

}  // namespace CantrelleModelStoreTests
