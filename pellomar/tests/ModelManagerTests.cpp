/*
 * Tests the manager that takes a model through download, prewarm, load and unload. A counting
 * loader replaces the real work: it sleeps, fails or succeeds on request and records how often
 * each step ran. A harness joins loader and manager and collects the state changes. The tests then
 * check that concurrent callers share one run, that failures lead back to unloaded, and that steps
 * are refused in the wrong state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Utilities/ModelManager.hpp"

namespace {

using namespace std::chrono_literals;
using pellomar::ModelDownloader;
using pellomar::ModelLoader;
using pellomar::ModelManager;
using pellomar::ModelState;
using pellomar::PellomarCoreError;

// The counters are atomic because the manager may be called from several threads. The plain
// settings such as delay and failLoad have to be set while no call is running. A step is counted
// before it throws, so failed attempts show in the numbers too.
class CountingLoader : public ModelLoader {
public:
    std::optional<std::string> modelFolder() const override { return folder; }
    // Ignores the downloader it is given, so no test here reaches a hub.
    std::string resolveModels(ModelDownloader&, const ProgressCallback&) override {
        ++resolves;
        std::this_thread::sleep_for(delay);
        if (failResolve) throw std::runtime_error("resolve failed");
        return "/models/here";
    }
    void load(const std::string& from, bool prewarm) override {
        std::this_thread::sleep_for(delay);
        loadedFrom = from;
        (prewarm ? prewarms : loads)++;
        if (failLoad) throw std::runtime_error("load failed");
    }
    void unload() override { ++unloads; }

    std::optional<std::string> folder;
    std::chrono::milliseconds delay{0};
    bool failResolve = false;
    bool failLoad = false;
    std::atomic<int> resolves{0};
    std::atomic<int> loads{0};
    std::atomic<int> prewarms{0};
    std::atomic<int> unloads{0};
    std::string loadedFrom;
};

// The callback is installed in the constructor body, when all members exist, so it may use the
// mutex and the list declared after the manager.
struct ManagerHarness {
    ManagerHarness() {
        manager.setModelStateCallback([this](ModelState from, ModelState to) {
            std::lock_guard lock(mutex);
            transitions.emplace_back(from, to);
        });
    }
    std::shared_ptr<CountingLoader> loader = std::make_shared<CountingLoader>();
    ModelManager manager{loader, std::make_shared<ModelDownloader>("http://127.0.0.1:9", "o/n", std::nullopt, "main", false)};
    std::mutex mutex;
    std::vector<std::pair<ModelState, ModelState>> transitions;
};

// Returns the message of a PellomarCoreError, or "no error" if the call succeeds. Other exception
// types pass through and fail the test.
std::string invalidConfiguration(const std::function<void()>& call) {
    try {
        call();
    } catch (const PellomarCoreError& e) {
        return e.what();
    }
    return "no error";
}

TEST(ModelManagerTest, ConcurrentCallersShareOneLoad) {
    ManagerHarness h;
    // The delay keeps the first load running long enough for the other callers to find it in
    // progress and join it.
    h.loader->delay = 100ms;
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { h.manager.ensureModelsLoaded(); });
    // Destroying a jthread joins it, so clearing the vector waits for every caller and the counts
    // below are final.
    callers.clear();
    EXPECT_EQ(h.loader->resolves.load(), 1);
    EXPECT_EQ(h.loader->loads.load(), 1);
    EXPECT_EQ(h.loader->loadedFrom, "/models/here");
    EXPECT_TRUE(h.manager.isLoaded());
    EXPECT_EQ(h.manager.modelPath(), std::filesystem::path("/models/here"));
    using S = ModelState;
    EXPECT_EQ(h.transitions, (std::vector<std::pair<S, S>>{{S::unloaded, S::downloading}, {S::downloading, S::downloaded},
                                                          {S::downloaded, S::loading}, {S::loading, S::loaded}}));
    // Once loaded, a further call returns without loading again.
    h.manager.ensureModelsLoaded();
    EXPECT_EQ(h.loader->loads.load(), 1);
}

// Each of the three callers must see the original "load failed" message. The state falls back to
// unloaded and not to downloaded, so the next attempt resolves the models anew: one resolve for
// the shared failure plus one for the retry makes 2.
TEST(ModelManagerTest, AFailedLoadReachesEveryJoinedCaller) {
    ManagerHarness h;
    h.loader->delay = 100ms;
    h.loader->failLoad = true;
    std::atomic<int> failures{0};
    std::vector<std::jthread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            try {
                h.manager.ensureModelsLoaded();
            } catch (const std::runtime_error& e) {
                if (std::string(e.what()) == "load failed") ++failures;
            }
        });
    }
    callers.clear();
    EXPECT_EQ(failures.load(), 3);
    EXPECT_EQ(h.manager.modelState(), ModelState::unloaded);
    h.loader->failLoad = false;
    h.loader->delay = 0ms;
    h.manager.ensureModelsLoaded();
    EXPECT_EQ(h.loader->resolves.load(), 2);  // resolved again
}

// When the loader supplies a folder, downloadModels adopts it as the model path and reaches
// downloaded without calling resolveModels.
TEST(ModelManagerTest, AGivenFolderSkipsTheDownload) {
    ManagerHarness h;
    h.loader->folder = "/given";
    h.manager.downloadModels();
    EXPECT_EQ(h.manager.modelState(), ModelState::downloaded);
    EXPECT_EQ(h.manager.modelPath(), std::filesystem::path("/given"));
    EXPECT_EQ(h.manager.modelFolder(), std::filesystem::path("/given"));
    EXPECT_EQ(h.loader->resolves.load(), 0);
    EXPECT_TRUE(h.manager.isAvailable());
}

TEST(ModelManagerTest, StatesRefuseTheWrongStep) {
    ManagerHarness h;
    // Starts from unloaded, so prewarming has to resolve the models by itself first. The prewarmed
    // state does not count as available, although downloaded does.
    h.manager.prewarmModels();
    EXPECT_EQ(h.manager.modelState(), ModelState::prewarmed);
    EXPECT_FALSE(h.manager.isAvailable());
    h.manager.prewarmModels();  // already prewarmed: only a log line
    EXPECT_EQ(h.loader->prewarms.load(), 1);
    h.manager.loadModels();
    EXPECT_EQ(invalidConfiguration([&] { h.manager.prewarmModels(); }), "Cannot prewarm in state: Loaded");
    h.manager.unloadModels();
    EXPECT_EQ(h.loader->unloads.load(), 1);
    EXPECT_EQ(h.manager.modelState(), ModelState::unloaded);
    EXPECT_EQ(h.manager.modelPath(), std::filesystem::path("/models/here"));  // kept

    // Drops the earlier history so that the next check sees only what the second unload does.
    h.transitions.clear();
    h.manager.unloadModels();  // not loaded: nothing
    EXPECT_TRUE(h.transitions.empty());

    // A download in progress: a second download returns, a load is refused.
    ManagerHarness slow;
    slow.loader->delay = 200ms;
    std::jthread downloading([&] { slow.manager.downloadModels(); });
    while (slow.manager.modelState() != ModelState::downloading) std::this_thread::sleep_for(1ms);
    slow.manager.downloadModels();
    // The path is known only when the download ends, so until then a load has nothing to work
    // from.
    EXPECT_EQ(invalidConfiguration([&] { slow.manager.loadModels(); }),
              "No model path available. Call downloadModels() first, or provide modelFolder.");
    // Waits for the download before reading the counter; 1 shows that the second call did not
    // start another.
    downloading.join();
    EXPECT_EQ(slow.loader->resolves.load(), 1);
}

// loadModels downloads first when needed, and an error from that step reaches the caller
// unchanged. No path is left behind, unlike after an unload, which keeps it.
TEST(ModelManagerTest, AFailedDownloadReturnsToUnloaded) {
    ManagerHarness h;
    h.loader->failResolve = true;
    EXPECT_THROW(h.manager.loadModels(), std::runtime_error);
    EXPECT_EQ(h.manager.modelState(), ModelState::unloaded);
    EXPECT_FALSE(h.manager.modelPath());
}

}  // namespace
