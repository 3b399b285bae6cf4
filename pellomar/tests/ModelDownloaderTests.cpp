/*
 * Tests how a model is described, located and fetched. ModelInfo turns name, version and variant
 * into a glob pattern and a folder path, and the downloader uses these to look in a given folder,
 * in its local cache or on the hub. A FakeHub stands in for the server and records requests, so
 * the tests can show when no request was made. Several checks read the package's log, which a
 * small recorder captures from the shared logger for the length of a test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/ModelDownloader.hpp"
#include "pellomar/tests/HubTestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::platform::ml::MLComputeUnits;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using pellomar::ModelDownloadConfig;
using pellomar::ModelDownloader;
using pellomar::ModelDownloaderError;
using pellomar::ModelInfo;
using pellomar::ModelState;

// Log lines of the package for one test.
struct DownloaderLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback holds this object's address, so the recorder must stay where it was built and
    // detach itself in the destructor.
    DownloaderLog() {
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::debug);
        pellomar::Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~DownloaderLog() {
        pellomar::Logging::shared().setLoggingCallback(nullptr);
        pellomar::Logging::shared().setLogLevel(pellomar::Logging::LogLevel::none);
    }
    // Compares only the start of a line, because some messages go on with a path or an error text
    // that the tests do not fix.
    bool has(const std::string& prefix) {
        std::lock_guard lock(mutex);
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(ModelInfoTest, PatternsDescriptionsAndFolders) {
    const ModelInfo base{std::nullopt, std::nullopt, "base", MLComputeUnits::cpuAndNeuralEngine};
    // A missing version and variant each become a star, so the pattern keeps its four levels.
    EXPECT_EQ(base.downloadPattern(), "base/*/*/*");
    EXPECT_EQ(base.description(), "base");
    EXPECT_EQ(base.debugDescription(), "ModelInfo(name: base, version: nil, variant: nil, computeUnit: cpuAndNeuralEngine)");
    const ModelInfo full{"1.0", "q8", "m", MLComputeUnits::cpuOnly};
    EXPECT_EQ(full.downloadPattern(), "m/1.0/q8/*");
    EXPECT_EQ(full.description(), "m/1.0/q8");
    EXPECT_EQ(full.modelURL("/b"), fs::path("/b/m/1.0/q8"));
    const ModelInfo noVersion{std::nullopt, "q8", "m", MLComputeUnits::all};
    EXPECT_EQ(noVersion.downloadPattern(), "m/*/q8/*");
    // Pattern and path treat a missing version differently: the pattern has a star in its place,
    // while the path leaves the level out and gives /b/m/q8.
    EXPECT_EQ(noVersion.modelURL("/b"), fs::path("/b/m/q8"));
    // 9 matches no named compute unit and must print as unknown.
    const ModelInfo odd{std::nullopt, std::nullopt, "x", static_cast<MLComputeUnits>(9)};
    EXPECT_NE(odd.debugDescription().find("computeUnit: unknown)"), std::string::npos);
    // The result is the parent of the last path component equal to the model name. In
    // /x/m/1.0/m/q8 that is the second m, so /x/m/1.0 comes back and not /x. Without such a
    // component there is no result.
    EXPECT_EQ(full.findBaseFolder("/x/m/1.0/m/q8"), fs::path("/x/m/1.0"));
    EXPECT_EQ(full.findBaseFolder("/m"), fs::path("/"));
    EXPECT_EQ(full.findBaseFolder("/x/y"), std::nullopt);
}

class ModelDownloading : public ::testing::Test {
protected:
    // Two versions and a file at the repository root let the tests see what a pattern leaves
    // behind as well as what it fetches.
    ModelDownloading() {
        hub.put("models/org/models", "m/1.0/q8/AudioEncoder.mlmodelc/model.onnx", "onnx bytes");
        hub.put("models/org/models", "m/1.0/q8/AudioEncoder.mlmodelc/coremldata.bin", "data");
        hub.put("models/org/models", "m/2.0/q4/TextDecoder.mlmodelc/model.onnx", "more");
        hub.put("models/org/models", "config.json", "{}");
    }
    ModelDownloader downloader(bool withBase = true) {
        return ModelDownloader(ModelDownloadConfig{withBase ? std::optional(base.path().string()) : std::nullopt,
                                                   "org/models", std::nullopt, std::nullopt, false, hub.endpoint(), "main"});
    }

    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv modelToken{"MODEL_HUB_TOKEN", std::nullopt};
    ScopedEnv ci{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    pellomar::testing::FakeHub hub;
    TempDir base;
    const ModelInfo info{"1.0", "q8", "m", MLComputeUnits::all};
};

// A folder passed by the caller settles the matter: no state change is reported and the hub
// receives no request, although nothing is cached. The returned path is the model's own folder,
// not the file in it.
TEST_F(ModelDownloading, AModelFolderIsUsedWithoutTheHub) {
    TempDir folder;
    writeFile(folder / "m/1.0/q8/AudioEncoder.mlmodelc/model.onnx", "x");
    std::atomic<int> states{0};
    auto d = downloader();
    const auto url = d.resolveModel("AudioEncoder", info, folder.path(), std::nullopt, false, [&](ModelState) { ++states; });
    EXPECT_EQ(url, folder / "m/1.0/q8/AudioEncoder.mlmodelc");
    EXPECT_EQ(states.load(), 0);
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_EQ(d.resolveModelPath("AudioEncoder", info, folder.path(), std::nullopt, false), url.string());
}

// Runs the same request three times. With download disabled and no cache it throws before
// reporting any state; with download enabled it reports downloading and downloaded; with download
// disabled again it finds the cached copy and reports downloaded alone.
TEST_F(ModelDownloading, DownloadsOnceThenFindsTheCache) {
    DownloaderLog log;
    auto d = downloader();
    std::vector<ModelState> states;
    try {
        d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, false, [&](ModelState s) { states.push_back(s); });
        ADD_FAILURE();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No model found for AudioEncoder (download disabled)");
    }
    EXPECT_TRUE(states.empty());

    const auto url = d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true, [&](ModelState s) { states.push_back(s); });
    // The first models folder is the repository type and org/models is the repository id, which is
    // why the word appears twice.
    EXPECT_EQ(url, base / "models/org/models/m/1.0/q8/AudioEncoder.mlmodelc");
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    EXPECT_TRUE(fs::exists(url / "model.onnx"));
    EXPECT_FALSE(fs::exists(base / "models/org/models/m/2.0"));
    EXPECT_TRUE(log.has("[ModelDownloader] Downloaded AudioEncoder"));

    states.clear();
    const auto gets = hub.count("GET");
    EXPECT_EQ(d.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, false, [&](ModelState s) { states.push_back(s); }), url);
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloaded}));
    EXPECT_TRUE(log.has("[ModelDownloader] Found existing AudioEncoder in cache"));
    EXPECT_LE(hub.count("GET"), gets + 1);  // the listing only; no file transfer

    // A model the downloaded folder does not hold.
    EXPECT_THROW(d.resolveModel("Missing", info, std::nullopt, std::nullopt, true), ModelDownloaderError);
}

TEST_F(ModelDownloading, OfflineSearchNeedsAMatch) {
    DownloaderLog log;
    auto d = downloader();
    try {
        d.downloadModel(ModelInfo{"9.9", std::nullopt, "m", MLComputeUnits::all}, std::nullopt, true);
        ADD_FAILURE();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No models found matching \"m/9.9/*/*\" in org/models");
    }
    hub.clearSeen();
    // With no offline argument the call runs with offline mode false, as the log line confirms.
    d.downloadModel(info, std::nullopt, std::nullopt);
    EXPECT_TRUE(log.has("[ModelDownloader] Downloading model m/1.0/q8/* with offline mode: false"));
}

TEST_F(ModelDownloading, RepositoryPartsByPattern) {
    DownloaderLog log;
    auto d = downloader();
    EXPECT_EQ(d.localRepoLocation(base.path()), base / "models/org/models");
    try {
        d.resolveRepo({"m/1.0/*"}, std::nullopt, false);
        ADD_FAILURE();
    } catch (const ModelDownloaderError& e) {
        EXPECT_STREQ(e.what(), "No valid local models found for repo 'org/models' and download is disabled.");
    }
    // The refusal must come from the local check alone, without asking the hub first.
    EXPECT_TRUE(hub.seen().empty());

    std::atomic<int> reports{0};
    const auto folder = d.resolveRepo({"m/1.0/*"}, std::nullopt, true, [&](const pellomar::hub::Progress&) { ++reports; });
    EXPECT_EQ(folder, base / "models/org/models");
    EXPECT_GT(reports.load(), 0);
    EXPECT_TRUE(log.has("[ModelDownloader] Downloading 1 model(s) from org/models..."));
    EXPECT_TRUE(log.has("[ModelDownloader] Download complete: "));

    hub.clearSeen();
    EXPECT_EQ(d.resolveRepo({"m/1.0/*"}, std::nullopt, false), folder);
    EXPECT_TRUE(log.has("[ModelDownloader] Found valid local cache at "));
    // A valid cache is accepted without a listing or a header request, so resolving works with no
    // network.
    EXPECT_EQ(hub.count("GET") + hub.count("HEAD"), 0u);

    // Patterns whose literal folders are missing, empty or files fail the local check.
    fs::create_directories(folder / "empty");
    for (const char* pattern : {"*", "config.json", "empty/*", "m/3.0/*"}) {
        EXPECT_THROW(d.resolveRepo({pattern}, std::nullopt, false), ModelDownloaderError) << pattern;
    }
    // Version 2.0 was never downloaded here, so this name can only come from the hub's listing.
    EXPECT_EQ(d.fetchFilenames({"m/2.0/*"}, std::nullopt),
              (std::vector<std::string>{"m/2.0/q4/TextDecoder.mlmodelc/model.onnx"}));
}

// An empty list never counts as a valid cache, so it throws when download is disabled. With
// download enabled it filters nothing out: the log speaks of 0 models because it counts patterns,
// yet config.json at the root arrives.
TEST_F(ModelDownloading, AnEmptyPatternListGoesToTheOfflineCheck) {
    DownloaderLog log;
    auto d = downloader();
    EXPECT_THROW(d.resolveRepo({}, std::nullopt, false), ModelDownloaderError);
    EXPECT_TRUE(log.has("[ModelDownloader] Local cache for 'org/models' didn't validate ("));
    d.resolveRepo({}, std::nullopt, true);
    EXPECT_TRUE(log.has("[ModelDownloader] Downloading 0 model(s) from org/models..."));
    EXPECT_TRUE(fs::exists(base / "models/org/models/config.json"));
}

}  // namespace
