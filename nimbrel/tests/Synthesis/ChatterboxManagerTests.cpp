/*
 * Runs the speech manager end to end against a fake model hub, a temporary home directory and a
 * small generated model repository whose output is predictable tones. The fixture serves or copies
 * that repository, captures the log and checks spoken audio by measuring its frequencies. The
 * cases cover downloading, loading from a full cache, recovery after a failed load, a disk that is
 * too small, concurrent first calls and damaged table files. The offline switch is global state,
 * so it is reset after each case.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxManager.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxModels.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ChatterboxManagerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

constexpr const char* kRepo = "Halvena/chatterbox-multilingual-coreml";

// The generated repository of chatterbox_fixtures.py: "abc" in English
// speaks the tokens 804, 110, 111, 112, 137, each a tone of
// 200 + 100 x (token mod 40) Hz over two mel frames (960 samples).
const fs::path& generatedRepository() {
    // Function-local statics run the fixture script once per process, on first use, and every
    // later call reuses the folder. The directory is declared before the path built inside it, so
    // it also outlives that path.
    static const TempDir dir;
    static const fs::path repo = [] {
        const fs::path folder = dir / "chatterbox-multilingual";
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/chatterbox_fixtures.py"),
                                           {"repo", folder.string()});
        return folder;
    }();
    return repo;
}

// Paths are relative to the repository and use forward slashes on every platform, so the same
// strings serve as hub paths and as paths below the cache folder.
std::vector<std::string> repositoryFiles() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(generatedRepository()))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), generatedRepository()).generic_string());
    return out;
}

void copyRepository(const fs::path& to) {
    // The recursive copy creates the target folder itself but not its missing parents.
    fs::create_directories(to.parent_path());
    fs::copy(generatedRepository(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Measures one tone per token from a WAV file written and read back. Each window covers the second
// half of a token's 960 samples: it starts at 480, 1440, 2400 and so on, so 4800 samples give five
// tones.
std::vector<double> tonesOfWrittenWav(const std::vector<float>& samples) {
    TempDir dir;
    const fs::path file = dir / "speech.wav";
    // The temporary stream closes at the end of this statement, which flushes the file before it
    // is read.
    std::ofstream(file, std::ios::binary) << AudioWAV::data(samples, 24000, false);
    const auto wav = nimbrel::testing::readWav(file);
    EXPECT_EQ(wav.sampleRate, 24000);
    std::vector<double> tones;
    for (std::size_t at = 480; at + 480 <= wav.samples.size(); at += 960)
        tones.push_back(nimbrel::testing::dominantFrequency(std::span(wav.samples).subspan(at, 480), 24000));
    return tones;
}

class ChatterboxManagerTest : public ::testing::Test, protected HubHome {
protected:
    void TearDown() override { HubHTTPClient::setOfflineMode(false); }

    // Registers every repository file with the hub except those named. A later call without
    // exceptions adds what was left out, which is how a case repairs the hub halfway through.
    void serve(const std::vector<std::string>& leaveOut = {}) {
        for (const auto& file : repositoryFiles())
            if (std::find(leaveOut.begin(), leaveOut.end(), file) == leaveOut.end())
                hub.add(kRepo, "main", file, FakeHub::text(orvanta::platform::files::readFile(generatedRepository() / file)));
    }
    // Matches by substring, and an empty path matches each file download, so the default argument
    // gives the total.
    std::size_t fileRequests(const std::string& path = "") const {
        return hub.countRequests(
            [&](const FakeHub::Seen& seen) { return seen.path.find("/resolve/main/" + path) != std::string::npos; });
    }
    // The fixed seed and sampling values keep the result repeatable. Their order is guidance
    // weight, temperature, repetition penalty, minimum p, top p and seed.
    static ChatterboxManager::Audio speakAbc(ChatterboxManager& manager) {
        return manager.synthesize("abc", "en", 0.5F, 1.0F, 1.0F, 0.5F, 1.0F, 7);
    }
    // The expected tones are 600, 3200, 3300, 3400 and 1900 Hz; token 804, for example, gives 804
    // mod 40 = 4 and so 200 + 400. Different tones lie at least 100 Hz apart, so the tolerance of
    // 15 Hz cannot confuse two of them.
    static void expectAbc(const ChatterboxManager::Audio& audio) {
        EXPECT_EQ(audio.sampleRate, 24000);
        ASSERT_EQ(audio.samples.size(), 5u * 960u);
        const std::vector<double> expected{200 + 100 * (804 % 40), 200 + 100 * (110 % 40), 200 + 100 * (111 % 40),
                                           200 + 100 * (112 % 40), 200 + 100 * (137 % 40)};
        const auto tones = tonesOfWrittenWav(audio.samples);
        ASSERT_EQ(tones.size(), expected.size());
        for (std::size_t i = 0; i < tones.size(); ++i) EXPECT_NEAR(tones[i], expected[i], 15.0) << i;
    }

    // Relies on the base class having set up home already, since bases are constructed before
    // members.
    const fs::path repoDir = home.path() / ".cache" / "nimbrel" / "Models" / "chatterbox-multilingual";
    LogCapture capture;
};

// Once loaded, the manager needs neither its files nor the hub: the second half deletes the cache
// and still expects the same speech and no request.
TEST_F(ChatterboxManagerTest, DownloadsIntoTheCacheSpeaksAndKeepsTheModelsForItsLifetime) {
    serve();
    ChatterboxManager manager;
    std::atomic<int> reports = 0;
    manager.initialize([&](const DownloadProgress&) { ++reports; });
    EXPECT_GT(reports.load(), 0);
    for (const auto& file : repositoryFiles()) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
    EXPECT_TRUE(capture.log->has("Chatterbox Multilingual models ready"));

    const ChatterboxManager::Audio audio = speakAbc(manager);
    expectAbc(audio);
    // The duration follows from the output, 4800 samples at 24000 Hz being 0.20 s. The stage
    // timings vary from run to run, so only their format is matched.
    const std::string timing = capture.log->find("Synthesized ");
    EXPECT_TRUE(std::regex_match(timing, std::regex(R"(Synthesized 0\.20s \(5 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)")))
        << timing;

    // Loaded: neither the disk nor the hub is touched again.
    fs::remove_all(repoDir);
    hub.clearRequests();
    capture.log->clear();
    manager.initialize();
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->lines().empty());
    expectAbc(speakAbc(manager));
}

// Through the synthesiser face: English unless the request names a
// language, the default sampling values.
TEST_F(ChatterboxManagerTest, SpeaksThroughTheSynthesizerFace) {
    serve();
    ChatterboxManager manager;
    using C = ChatterboxConstants;
    // The reference audio uses the default constants and seed 7, the values the face has to fill
    // in by itself for the comparison to hold.
    const ChatterboxManager::Audio family =
        manager.synthesize("abc", "en", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 7);
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::chatterbox, {.text = "abc", .seed = 7},
                                          {family.samples, family.sampleRate});
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::chatterbox,
                                          {.text = "abc", .language = "en", .seed = 7},
                                          {family.samples, family.sampleRate});
}

// No initialize() call comes first: synthesize() loads the models on demand, and with the hub
// offline they can come only from the cache.
TEST_F(ChatterboxManagerTest, AFullCacheLoadsWithoutTheHubOnTheFirstSynthesis) {
    copyRepository(repoDir);
    HubHTTPClient::setOfflineMode(true);
    ChatterboxManager manager;
    expectAbc(speakAbc(manager));
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->has("Chatterbox assets found in cache at " + repoDir.string()));
}

TEST_F(ChatterboxManagerTest, AFailedLoadKeepsNothingAndTheNextCallLoadsAgain) {
    // Leaving out one file makes the hub answer 404 for it, after which the load as a whole has to
    // fail.
    serve({"tables/tables.safetensors"});
    ChatterboxManager manager;
    try {
        manager.initialize();
        FAIL() << "loaded without tables";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "chatterbox tables/tables.safetensors");
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_TRUE(capture.log->has("Fetching chatterbox tables/tables.safetensors from " + hub.baseURL() +
                                 "/Halvena/chatterbox-multilingual-coreml/resolve/main/tables/tables.safetensors"));
    EXPECT_FALSE(capture.log->has("Chatterbox Multilingual models ready"));

    serve();
    // Clearing the requests separates the second attempt from the first, so the count below shows
    // that the missing file is fetched again by the same manager.
    hub.clearRequests();
    expectAbc(speakAbc(manager));
    EXPECT_EQ(fileRequests("tables/tables.safetensors"), 1u);
    EXPECT_TRUE(capture.log->has("Chatterbox Multilingual models ready"));
}

// An auxiliary file larger than the room on the disk is refused as its
// answer announces it, before its body is written; nothing of it is kept.
TEST_F(ChatterboxManagerTest, AnAuxiliaryFileThatDoesNotFitOnTheDiskIsNotWritten) {
    const std::string tables = ModelNames::Chatterbox::auxFiles().front();
    serve({tables});
    // Puts a body of 2,000,000 bytes at the path just left out; the copy below fills the cache
    // with everything else, so this is the one file to fetch.
    hub.add(kRepo, "main", tables, FakeHub::generated(2'000'000));
    copyRepository(repoDir);
    fs::remove(repoDir / tables);
    // Reports one byte less than the file needs. The destructor restores the real source even when
    // an assertion leaves the test early; otherwise the fake figure would leak into later cases.
    struct SmallDisk {
        SmallDisk() {
            orvanta::platform::files::DiskSpace::setSourceForTesting(
                [](const fs::path&) { return std::optional<std::int64_t>(1'999'999); });
        }
        ~SmallDisk() { orvanta::platform::files::DiskSpace::setSourceForTesting({}); }
    } disk;
    ChatterboxManager manager;
    try {
        manager.initialize();
        FAIL() << "loaded";
    } catch (const DownloadError& error) {
        const auto* space = error.as<DownloadError::InsufficientSpace>();
        ASSERT_TRUE(space) << error.what();
        // The free space is cut to two decimals, not rounded: 1,999,999 bytes read as 1.99 MB,
        // where rounding would show 2.00 MB for both figures.
        EXPECT_EQ(std::string(error.what()),
                  "Not enough disk space to download chatterbox " + tables +
                      ": 2.00 MB (2000000 bytes) needed, 1.99 MB (1999999 bytes) free in " +
                      (repoDir / tables).parent_path().string() + ".");
    }
    EXPECT_FALSE(capture.log->find("Fetching chatterbox " + tables + " from ").empty());
    // The size is learned from the answer, so one request is expected even though nothing is
    // written.
    EXPECT_EQ(fileRequests(tables), 1u);
    EXPECT_FALSE(fs::exists(repoDir / tables));
    EXPECT_FALSE(fs::exists(repoDir / (tables + ".part"))) << "no partial file kept";
}

TEST_F(ChatterboxManagerTest, ConcurrentFirstCallsShareOneLoad) {
    serve();
    // The registrations must live until the loads are over, because they keep the fake models in
    // place of the files.
    std::vector<ml::FakeModelBackend::Registration> fakes;
    for (const auto& name : ModelNames::Chatterbox::requiredModels())
        fakes.push_back(ml::FakeModelBackend::registerModel(name, ml::FakeModel{}));
    const std::string prefill(ModelNames::Chatterbox::prefillFile);
    // The load counter is shared by the whole process, so only its difference is meaningful.
    const int loadsBefore = ml::FakeModelBackend::loadCount(prefill);

    ChatterboxManager manager;
    constexpr int kCallers = 4;
    // Counts the three other callers; the first caller's progress callback blocks until all of
    // them have started.
    std::latch othersStarted(kCallers - 1);
    std::atomic<bool> heldOnce = false;
    std::atomic<int> failures = 0;
    // The first load holds on in its progress callback until the others have
    // called in, so they arrive while it runs.
    std::thread first([&] {
        try {
            manager.initialize([&](const DownloadProgress&) {
                // Only the first progress report waits. Later ones see the flag already set and
                // pass straight through.
                if (!heldOnce.exchange(true)) {
                    othersStarted.wait();
                    // The latch opens just before the others enter initialize(), so the pause
                    // gives them time to arrive there.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            });
        } catch (...) {
            ++failures;
            // Also set on failure, or the main thread would spin forever waiting for a load that
            // has already ended.
            heldOnce = true;
        }
    });
    while (!heldOnce) std::this_thread::yield();
    std::vector<std::thread> others;
    for (int i = 1; i < kCallers; ++i)
        others.emplace_back([&] {
            // Counted down before the call: initialize() may block until the first load ends, and
            // that load waits for this count.
            othersStarted.count_down();
            try {
                manager.initialize();
            } catch (...) {
                ++failures;
            }
        });
    first.join();
    for (auto& t : others) t.join();
    EXPECT_EQ(failures.load(), 0);
    // One load and one download message for four callers show that the late ones waited for the
    // running load and took its result.
    EXPECT_EQ(ml::FakeModelBackend::loadCount(prefill) - loadsBefore, 1);
    EXPECT_EQ(capture.log->count("Chatterbox Multilingual models ready"), 1u);
    EXPECT_EQ(capture.log->count("Downloading Chatterbox Multilingual"), 1u);
}

TEST_F(ChatterboxManagerTest, DamagedTablesAreRefetchedOnlineAndReportedOffline) {
    TempDir root;
    const fs::path repo = root / "chatterbox-multilingual";
    copyRepository(repo);
    // A safetensors file opens with an eight-byte header length, so seven bytes are one too few to
    // read even that.
    orvanta::testing::writeFile(repo / "tables/tables.safetensors", std::string(7, '\0'));
    const std::string malformed = "Chatterbox asset is malformed: tables.safetensors: truncated header";

    // Offline, the original parse error reaches the caller and the hub is never asked. Online, the
    // same damage leads to a new download of the auxiliary files and a successful load.
    HubHTTPClient::setOfflineMode(true);
    try {
        ChatterboxModels::load(root.path());
        FAIL() << "loaded damaged tables";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(std::string(error.what()), malformed);
    }
    EXPECT_TRUE(capture.log->has("Offline mode: aux assets failed to load and re-fetch blocked. " + malformed));
    EXPECT_EQ(hub.requests().size(), 0u);

    HubHTTPClient::setOfflineMode(false);
    serve();
    const ChatterboxModels models = ChatterboxModels::load(root.path());
    EXPECT_TRUE(capture.log->has("Aux assets failed to load (" + malformed + "); re-fetching"));
    for (const auto& file : ModelNames::Chatterbox::auxFiles()) EXPECT_EQ(fileRequests(file), 1u) << file;
    // The total of three requests shows that the model files already on disk were not downloaded
    // again.
    EXPECT_EQ(fileRequests(), 3u);
    EXPECT_EQ(models.repoDir, repo);
    EXPECT_GE(models.tables.textEmb.rows, 2454);
}

}  // namespace ChatterboxManagerTests
