#include "nimbrel/TTS/NeuTts/NeuTtsManager.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace neuTtsManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using testsupport::HubHome;

constexpr const char* kRepo = "Halvena/neutts-2e-coreml";

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

// One generated bundle for every test (the end token comes after 50 draws).
const fs::path& generatedBundle() {
    static TempDir* dir = [] {
        auto* d = new TempDir();
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/neutts_fixtures.py"),
                                           {"bundle", (d->path() / "neutts-2e").string(), "end_at=20"});
        return d;
    }();
    static const fs::path bundle = dir->path() / "neutts-2e";
    return bundle;
}

std::vector<std::string> bundleFiles() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(generatedBundle()))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), generatedBundle()).generic_string());
    return out;
}

class NeuTtsManagerTest : public ::testing::Test, protected HubHome {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    fs::path repoDir() const { return home.path() / ".cache" / "nimbrel" / "Models" / "neutts-2e"; }

    void cacheBundle() {
        fs::create_directories(repoDir().parent_path());
        fs::copy(generatedBundle(), repoDir(), fs::copy_options::recursive);
    }

    void serve(const std::vector<std::string>& leaveOut = {}) {
        for (const auto& file : bundleFiles())
            if (std::find(leaveOut.begin(), leaveOut.end(), file) == leaveOut.end())
                hub.add(kRepo, "main", file, FakeHub::text(orvanta::platform::files::readFile(generatedBundle() / file)));
    }

    std::size_t fetches(const std::string& path) const {
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }

    testsupport::LogCapture log;
};

// A complete cache loads without the network, once, also when the first
// calls come together; synthesis loads on demand and reports its timings.
TEST_F(NeuTtsManagerTest, ConcurrentFirstCallsShareOneLoadFromTheCache) {
    cacheBundle();
    NeuTtsManager manager;
    std::vector<NeuTtsManager::Audio> audio(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < audio.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                audio[i] = manager.synthesize("ok", "emily", "neutral", 1.0f, 50, 9);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(log.log->count("NeuTTS-2E models ready"), 1u);
    EXPECT_EQ(log.log->count("NeuTTS-2E assets found in cache at " + repoDir().string()), 1u);
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen&) { return true; }), 0u);
    for (const auto& a : audio) {
        EXPECT_EQ(a.sampleRate, 24000);
        EXPECT_EQ(a.samples.size(), 50u * 480);
        EXPECT_EQ(a.samples, audio[0].samples);
    }
    EXPECT_EQ(log.log->count("Synthesized "), 2u);
    EXPECT_TRUE(std::regex_match(log.log->find("Synthesized "),
                                 std::regex(R"(Synthesized 1\.00s \(50 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)")))
        << log.log->find("Synthesized ");

    // Loaded: initialize returns at once and never reports progress.
    bool reported = false;
    manager.initialize([&](const DownloadProgress&) { reported = true; });
    EXPECT_FALSE(reported);
    EXPECT_EQ(log.log->count("NeuTTS-2E models ready"), 1u);
}

// Through the synthesiser face: the request's voice is the speaker, the
// rest the defaults.
TEST_F(NeuTtsManagerTest, SpeaksThroughTheSynthesizerFace) {
    cacheBundle();
    NeuTtsManager manager;
    const NeuTtsManager::Audio family = manager.synthesize("ok", "emily", "neutral", 1.0f, 50, 9);
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::neuTts, {.text = "ok", .seed = 9},
                                          {family.samples, family.sampleRate});
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::neuTts, {.text = "ok", .voice = "emily", .seed = 9},
                                          {family.samples, family.sampleRate});
}

// A caller's folder is the parent as it stands: nothing is created in the
// default cache, and a complete bundle there needs no network.
TEST_F(NeuTtsManagerTest, ACallersFolderIsUsedAsTheParent) {
    TempDir parent;
    fs::copy(generatedBundle(), parent.path() / "neutts-2e", fs::copy_options::recursive);
    const NeuTtsModels models = NeuTtsModels::load(parent.path());
    EXPECT_EQ(models.repoDir, parent.path() / "neutts-2e");
    EXPECT_EQ(models.tokenizer->tokenId("<|speech_0|>"), 1000);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen&) { return true; }), 0u);

    // An absent caller's folder is not made here; the download stack gets it as given.
    const fs::path absent = parent.path() / "absent";
    EXPECT_THROW(NeuTtsModels::load(absent), std::exception);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

// A cache lacking a speaker file goes through the repository download; only
// what is missing is fetched, and the voice then speaks.
TEST_F(NeuTtsManagerTest, AMissingSpeakerFileIsFetchedAgain) {
    cacheBundle();
    fs::remove(repoDir() / "samples" / "paul.json");
    serve();
    NeuTtsManager manager;
    manager.initialize();
    EXPECT_EQ(orvanta::platform::files::readFile(repoDir() / "samples" / "paul.json"),
              orvanta::platform::files::readFile(generatedBundle() / "samples" / "paul.json"));
    EXPECT_GE(fetches("samples/paul.json"), 1u);
    EXPECT_EQ(fetches("samples/emily.json"), 0u);
    EXPECT_EQ(fetches("LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(manager.synthesize("ok", "paul", "neutral", 1.0f, 50, 1).samples.size(), 50u * 480);
}

// A model folder left without its graph counts as missing: the download repairs it.
TEST_F(NeuTtsManagerTest, AnIncompleteModelFolderIsRepaired) {
    cacheBundle();
    fs::remove(repoDir() / "LM-Decode-M2048-fp16-stateful.mlmodelc" / "model.onnx");
    serve();
    NeuTtsManager manager;
    manager.initialize();
    EXPECT_TRUE(fs::exists(repoDir() / "LM-Decode-M2048-fp16-stateful.mlmodelc" / "model.onnx"));
    EXPECT_EQ(log.log->count("NeuTTS-2E assets found in cache"), 0u);
    EXPECT_TRUE(manager.isLoaded());
}

// Speaker files the repository download did not bring are fetched one by
// one; a 404 fails the load with the file's name, keeps what came before
// it, and the next call tries again.
TEST_F(NeuTtsManagerTest, ASpeakerFileAnswered404FailsTheLoadAndTheNextCallRetries) {
    serve({"samples/sophie.json", "samples/steven.json"});
    NeuTtsManager manager;
    std::atomic<int> progress{0};
    try {
        manager.initialize([&](const DownloadProgress&) { ++progress; });
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.description(), "neutts samples/sophie.json");
        EXPECT_EQ(e.statusCode(), 404);
    }
    EXPECT_GT(progress.load(), 0);
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_TRUE(fs::exists(repoDir() / "samples" / "emily.json"));
    EXPECT_TRUE(fs::exists(repoDir() / "samples" / "paul.json"));
    EXPECT_FALSE(fs::exists(repoDir() / "samples" / "sophie.json"));
    EXPECT_EQ(fetches("samples/steven.json"), 0u);
    EXPECT_TRUE(log.log->has("Fetching neutts samples/sophie.json from " + hub.baseURL() + "/" + kRepo +
                             "/resolve/main/samples/sophie.json"));

    // An error page with a success status is not kept as a voice.
    hub.add(kRepo, "main", "samples/sophie.json", FakeHub::text("<html>busy</html>"));
    EXPECT_EQ(errorText([&] { manager.initialize(); }),
              "Unexpected response (status 200) while downloading neutts samples/sophie.json");
    EXPECT_FALSE(fs::exists(repoDir() / "samples" / "sophie.json"));

    serve();
    manager.initialize();
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_TRUE(fs::exists(repoDir() / "samples" / "steven.json"));
}

}  // namespace neuTtsManagerTests
