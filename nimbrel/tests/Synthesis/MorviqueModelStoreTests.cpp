/*
 * Tests the store that brings one model variant to disk and into memory. The tests fill, damage or
 * empty a cache folder, call loadIfNeeded() and judge the result by the requests the hub saw, the
 * log lines, the typed errors and a short synthesis with the loaded models. Files are fetched only
 * when the cache lacks some; then two models and a vocabulary are loaded and handed out until
 * unload(). Before the first load and after unload() the getters throw. Overlapping first loads
 * must share one piece of work.
 */
#include "nimbrel/TTS/Morvique/Assets/MorviqueModelStore.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Morvique/Pipeline/MorviqueSynthesizer.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/MorviqueFixtures.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morviqueModelStoreTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using Units = ml::MLComputeUnits;

// Both wrong outcomes are recorded without ending the test: another error case, or no error, where
// the empty text returned then also fails the caller's comparison.
template <typename C>
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const MorviqueError& error) {
        EXPECT_TRUE(error.is<C>()) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no MorviqueError";
    return {};
}

// Nothing is served on the hub at the start; the tests choose the variant, and one relies on the
// hub being empty at first. As registry and homeEnv read from hub and home when they are built,
// they have to be declared after them.
class MorviqueModelStoreTest : public ::testing::Test {
protected:
    // Counts the fetches of files; a request whose path lacks "/resolve/" is left out.
    std::size_t fileRequests() const {
        return hub.countRequests([](const FakeHub::Seen& seen) { return seen.path.find("/resolve/") != std::string::npos; });
    }
    // Copies the generated repository into `folder` (all of it, or without some files).
    static void copyRepository(const fs::path& folder, const std::vector<std::string>& leaveOut = {}) {
        for (const auto& file : morviqueRepoFiles()) {
            // A file left out is skipped but not deleted, so a caller that wants it missing must
            // empty the folder first.
            if (std::find(leaveOut.begin(), leaveOut.end(), file) != leaveOut.end()) continue;
            // Model files lie in subfolders such as MorviqueAcoustic.mlmodelc, which copy_file
            // does not create.
            fs::create_directories((folder / file).parent_path());
            // Overwriting lets a later copy repair a file that a test has damaged.
            fs::copy_file(morviqueRepoFolder() / file, folder / file, fs::copy_options::overwrite_existing);
        }
    }
    // The loaded models speak: ids 0, 21, 0 give the tones the generated models make.
    static void expectWorkingModels(const MorviqueModelStore& store) {
        const auto models = store.models();
        expectMorviqueTones(MorviqueSynthesizer::synthesize({0, 21, 0}, 1.0f, 1, models.text, models.acoustic),
                            {{0, 1}, {21, 2}, {0, 1}});
        // "T" is 20 and "a" is 21, framed by the boundary token 0 on both sides.
        EXPECT_EQ(store.vocabulary().encode("Ta"), (std::vector<std::int32_t>{0, 20, 21, 0}));
    }

    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    LogCapture capture;
};

TEST_F(MorviqueModelStoreTest, DownloadsIntoTheCallersFolderLoadsOnceAndReloadsFromTheCacheAfterUnload) {
    serveMorvique(hub, "fp32");
    TempDir base;
    MorviqueModelStore store(MorviqueVariant::fp32, base.path(), Units::cpuOnly);
    // The getters do not load on demand: without a loadIfNeeded() they throw.
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { store.models(); }),
              "Morvique backend is not initialized; call initialize() first.");
    EXPECT_THROW(store.vocabulary(), MorviqueError);

    store.loadIfNeeded();
    const fs::path repoDir = base.path() / "morvique-8m-coreml" / "fp32";
    for (const auto& file : morviqueRepoFiles()) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
    EXPECT_EQ(fileRequests(), 3u);
    EXPECT_TRUE(capture.log->has("Downloading Morvique fp32 CoreML models from the model hub\u2026"));
    EXPECT_TRUE(capture.log->has("Morvique fp32 loaded from " + repoDir.string() + " (cpuOnly)"));
    // The caller's folder replaces the default root entirely, so nothing may appear below HOME.
    EXPECT_FALSE(fs::exists(home.path() / ".cache")) << "the default root was made";
    expectWorkingModels(store);

    // Loaded: nothing is read, fetched or logged again.
    hub.clearRequests();
    capture.log->clear();
    // With the files gone, a second load that looked at the disk would have to download again and
    // log it. The store must answer from memory alone.
    fs::remove_all(repoDir);
    store.loadIfNeeded();
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->lines().empty());

    store.unload();
    EXPECT_THROW(store.models(), MorviqueError);
    EXPECT_THROW(store.vocabulary(), MorviqueError);
    // A complete cache is used without the hub and without a download line.
    copyRepository(repoDir);
    // The earlier files were deleted, so this load can work only from the copy just made. A
    // request or a download line would mean the complete cache had not been recognised.
    store.loadIfNeeded();
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(capture.log->count("Downloading"), 0u);
    expectWorkingModels(store);
}

TEST_F(MorviqueModelStoreTest, WithoutAFolderTheRepositoryLivesUnderTheTtsCacheModels) {
    serveMorvique(hub, "int8");
    MorviqueModelStore store(MorviqueVariant::int8, std::nullopt, Units::cpuAndNeuralEngine);
    store.loadIfNeeded();
    // The default root lies below HOME, here the fixture's temporary folder. The last two folders,
    // repository and variant, are the same as under a caller's folder.
    const fs::path repoDir = home.path() / ".cache" / "nimbrel" / "Models" / "morvique-8m-coreml" / "int8";
    for (const auto& file : morviqueRepoFiles()) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
    EXPECT_TRUE(capture.log->has("Morvique int8 loaded from " + repoDir.string() + " (cpuAndNeuralEngine)"));
    expectWorkingModels(store);
}

TEST_F(MorviqueModelStoreTest, GpuComputeUnitsAreRefusedBeforeTheCacheIsTouchedEveryTime) {
    serveMorvique(hub, "int8");
    TempDir base;
    // The last row casts 9, which the table expects to be named "unknown", to show that a value
    // outside the known units is refused as well.
    const struct {
        Units units;
        const char* name;
    } rows[] = {{Units::cpuAndGPU, "cpuAndGPU"}, {Units::all, "all"}, {static_cast<Units>(9), "unknown"}};
    for (const auto& r : rows) {
        // The folder does not exist yet, so its absence at the end proves that no attempt created
        // it.
        MorviqueModelStore store(MorviqueVariant::int8, base.path() / "models", r.units);
        // Tried twice, because a refused load must not leave a state that lets the next call pass.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_EQ(errorText<MorviqueError::UnsupportedComputeUnits>([&] { store.loadIfNeeded(); }),
                      std::string("Morvique does not support compute units ") + r.name +
                          ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_FALSE(fs::exists(base.path() / "models"));
    MorviqueModelStore defaultRoot(MorviqueVariant::int8, std::nullopt, Units::all);
    EXPECT_THROW(defaultRoot.loadIfNeeded(), MorviqueError);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(MorviqueModelStoreTest, AnIncompleteCacheIsCompletedFromTheHub) {
    serveMorvique(hub, "int8");
    TempDir base;
    const fs::path repoDir = base.path() / "morvique-8m-coreml" / "int8";
    const struct {
        const char* name;
        std::vector<std::string> leaveOut;
    } rows[] = {
        {"no vocabulary", {"vocab.json"}},
        // A model folder without its graph is not a model.
        {"an empty model folder", {"MorviqueAcoustic.mlmodelc/model.onnx"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts each row from an empty folder; files that the row before had fetched would
        // otherwise hide the gap.
        fs::remove_all(repoDir);
        copyRepository(repoDir, r.leaveOut);
        hub.clearRequests();
        MorviqueModelStore store(MorviqueVariant::int8, base.path(), Units::cpuOnly);
        store.loadIfNeeded();
        // The missing file is fetched exactly once. The synthesis that follows shows that the
        // files already there and the new one work together.
        EXPECT_EQ(hub.countRequests([&](const FakeHub::Seen& seen) { return seen.path.ends_with(r.leaveOut[0]); }), 1u);
        expectWorkingModels(store);
    }
}

TEST_F(MorviqueModelStoreTest, FailuresNameTheirCauseAndAFailedLoadIsRetriedWhole) {
    TempDir base;
    const fs::path repoDir = base.path() / "morvique-8m-coreml" / "int8";
    {
        // Nothing on the hub.
        MorviqueModelStore store(MorviqueVariant::int8, base.path(), Units::cpuOnly);
        // Only the start of the message is compared, since the rest comes from the failed request.
        EXPECT_TRUE(errorText<MorviqueError::DownloadFailed>([&] { store.loadIfNeeded(); })
                        .starts_with("Morvique model download failed: "));
    }
    {
        // A vocabulary that is not an object.
        fs::remove_all(repoDir);
        copyRepository(repoDir);
        // All files are present, so no download is needed although the hub is still empty. The bad
        // content shows up only when the vocabulary is parsed.
        std::ofstream(repoDir / "vocab.json") << "[1, 2]";
        MorviqueModelStore store(MorviqueVariant::int8, base.path(), Units::cpuOnly);
        EXPECT_EQ(errorText<MorviqueError::ModelFileNotFound>([&] { store.loadIfNeeded(); }),
                  "Morvique model file not found: vocab.json: KokoroAne vocab.json at " + (repoDir / "vocab.json").string() +
                      " is malformed: expected top-level JSON object");
        // Both models loaded before the vocabulary failed, and stay.
        EXPECT_TRUE(store.hasModels());
        EXPECT_FALSE(store.hasVocabulary());
    }
    {
        // An acoustic model that refuses to load; the text model stays alone.
        copyRepository(repoDir);
        MorviqueModelStore store(MorviqueVariant::int8, base.path(), Units::cpuOnly);
        {
            // The refusal lasts as long as this object. The inner block ends it, so the load after
            // the block meets the real model again.
            const auto refusal = ml::FakeModelBackend::registerLoadFailure("MorviqueAcoustic.mlmodelc", "truncated graph");
            EXPECT_EQ(errorText<MorviqueError::CorruptedModel>([&] { store.loadIfNeeded(); }),
                      "Morvique model MorviqueAcoustic.mlmodelc failed to load: truncated graph");
            // One loaded model does not count: the store reports and hands out the two as a pair
            // or not at all.
            EXPECT_FALSE(store.hasModels());
            EXPECT_THROW(store.models(), MorviqueError);
        }
        // The same store is used again, so the failed attempt must not have been remembered as
        // finished.
        store.loadIfNeeded();
        expectWorkingModels(store);
    }
}

// Holds the download's log line long enough for every caller to arrive.
class SlowDownloadLog : public AppLogger::SystemLog {
public:
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
        if (message.starts_with("Downloading Morvique")) {
            // Atomic, because the log can be written from several calling threads. A second
            // download by another caller would raise the count to 2.
            ++downloads;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }
    std::atomic<int> downloads{0};
};

TEST_F(MorviqueModelStoreTest, OverlappingFirstLoadsShareOneDownloadAndOneLoad) {
    serveMorvique(hub, "int8");
    TempDir base;
    auto slow = std::make_shared<SlowDownloadLog>();
    // Takes the place of the fixture's log while the callers run, and is swapped back before the
    // results are checked.
    AppLogger::setSystemLog(slow);
    MorviqueModelStore store(MorviqueVariant::int8, base.path(), Units::cpuOnly);
    std::atomic<int> succeeded{0};
    {
        // A jthread joins when destroyed, so the end of this block waits for the four callers. An
        // error leaving loadIfNeeded() on one of these threads would end the whole program.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] {
                store.loadIfNeeded();
                ++succeeded;
            });
    }
    AppLogger::setSystemLog(capture.log);
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_EQ(slow->downloads.load(), 1);
    // Four callers, but no more file fetches than a single load makes.
    EXPECT_EQ(fileRequests(), 3u);
    expectWorkingModels(store);
}

}  // namespace morviqueModelStoreTests
