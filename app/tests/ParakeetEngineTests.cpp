/*
 * Exercises ParakeetEngine against a small generated model installed in a temporary data folder.
 * Coded audio makes that model produce known tokens, so texts can be compared exactly. The tests
 * follow an engine through loading, with the states it reports on the way, then through
 * transcription and the gate that lets one inference run at a time. Failed loads are tried too,
 * with a missing model and a damaged one, and so is a hybrid engine that keeps serving from its
 * stand-by. The data folder must be in place before an engine loads.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/Transcription/HybridEngine.hpp"
#include "app/Transcription/ModelStorage.hpp"
#include "app/Transcription/ParakeetEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "app/tests/EngineTestSupport.hpp"
#include "core/Settings/SettingsData.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"
#include "platform/tests/support/AudioFixtures.hpp"

namespace orvanta::parakeetEngineTests {
namespace {

namespace fs = std::filesystem;
using nimbrel::AsrModelVersion;
using nimbrel::testing::FrameCode;
using testing::ReadableLog;
using testing::ScopedEnv;
using testing::TempDir;

// Three of the ten frames carry a token, and together they read "hello!"; token 7 is the "!". A
// sample count such as 4000 cuts the take short, and the "!" at the end is lost.
std::vector<float> parakeetHello(std::size_t samples = 0) {
    std::vector<FrameCode> frames(10, FrameCode{});
    frames[1] = {5, 1, 0.75f};
    frames[3] = {6, 2, 0.5f};
    frames[5] = {7, 1, 0.875f};
    return nimbrel::testing::codedAudio(frames, samples);
}

// The user's data folder in a temporary place, with the generated bundle
// where the speech package keeps the model when asked to.
struct ParakeetHome {
    TempDir dir;
    // Needs dir to exist, so it is declared after it. Being destroyed first, it also puts the
    // variable back before the folder goes away.
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};

    void install(AsrModelVersion version, const std::vector<std::string>& options = testing::kParakeetPieces) {
        testing::installParakeet(version, options);
    }
};

// Turns the speech package's downloads off for a scope: nothing can be fetched.
struct ParakeetOffline {
    // The mode is one switch for the whole process. The destructor turns it off whatever it was
    // before, so these scopes must not be nested.
    ParakeetOffline() { nimbrel::ModelHub::setOfflineMode(true); }
    ~ParakeetOffline() { nimbrel::ModelHub::setOfflineMode(false); }
};

// The handler writes into a local list, so this relies on load having reported everything by the
// time it returns. An empty list means that load had nothing to report.
std::vector<EngineLoadState> parakeetLoad(ParakeetEngine& engine) {
    std::vector<EngineLoadState> states;
    engine.load(SettingsData{}, [&](const EngineLoadState& state) { states.push_back(state); });
    return states;
}

TEST(ParakeetEngine, InstalledModelLoadsAndTranscribesEveryUtteranceAfresh) {
    ParakeetHome home;
    home.install(AsrModelVersion::v3);
    ReadableLog log;
    ParakeetEngine engine(AsrModelVersion::v3, &log.log());
    EXPECT_EQ(engine.displayName(), "Parakeet");
    EXPECT_EQ(engine.maxUtteranceSeconds(), 14.0);
    // Two compiling states come before the ready one and none for a download, because the model is
    // already installed.
    EXPECT_EQ(parakeetLoad(engine), (std::vector<EngineLoadState>{EngineCompiling{}, EngineCompiling{}, EngineReady{}}));
    EXPECT_TRUE(engine.isReady());
    EXPECT_EQ(engine.layers(), 2);
    EXPECT_TRUE(log.contains("modèle Parakeet v3 prêt en "));
    EXPECT_FALSE(engine.gate().busy()) << "the warm-up gave the gate back";

    // The candidates and the locked language change nothing.
    const auto hello = engine.transcribe(parakeetHello(), {"fr", "en"}, std::string("de"), true);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->text, "hello!");
    EXPECT_EQ(hello->language, "auto");
    EXPECT_GT(hello->seconds, 0.0);

    // A decoder state carried over would read this "!" (the token last fed) as blank.
    std::vector<FrameCode> bang(10, FrameCode{});
    bang[1] = {7, 1, 0.75f};
    const auto second = engine.transcribe(nimbrel::testing::codedAudio(bang), {}, std::nullopt, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "!");

    // A quarter of a second is below what the recogniser takes: it is padded to one second.
    const auto shortOne = engine.transcribe(parakeetHello(4000), {}, std::nullopt, false);
    ASSERT_TRUE(shortOne);
    EXPECT_EQ(shortOne->text, "hello");

    EXPECT_FALSE(engine.transcribe({}, {}, std::nullopt, true)) << "no samples, no result";
    // A second load on a ready engine reports nothing.
    EXPECT_TRUE(parakeetLoad(engine).empty());
}

TEST(ParakeetEngine, MissingModelThatCannotBeFetchedIsNamedAndALaterLoadRecovers) {
    ParakeetHome home;
    ReadableLog log;
    // Both versions share one data folder. In the second round v3 is already installed, and Quorra
    // must still be reported as missing: each version looks for its own model.
    for (const auto version : {AsrModelVersion::v3, AsrModelVersion::quorra}) {
        ParakeetEngine engine(version, &log.log());
        const std::string name = version == AsrModelVersion::v3 ? "Parakeet" : "Parakeet Quorra";
        EXPECT_EQ(engine.displayName(), name);
        std::vector<EngineLoadState> states;
        {
            ParakeetOffline offline;
            states = parakeetLoad(engine);
        }
        ASSERT_EQ(states.size(), 2u) << name;
        EXPECT_EQ(states[0], EngineLoadState{EngineDownloading{0.0}});
        const auto* failed = std::get_if<EngineFailed>(&states[1]);
        ASSERT_TRUE(failed) << name;
        EXPECT_TRUE(failed->message.starts_with("Modèle " + name + " non installé, téléchargement impossible : ")) << failed->message;
        EXPECT_FALSE(engine.isReady());
        EXPECT_TRUE(log.contains("échec du chargement : Modèle " + name + " non installé"));

        // Nothing loaded: no result, and the gate is not touched.
        EXPECT_FALSE(engine.transcribe(parakeetHello(), {}, std::nullopt, true));
        EXPECT_FALSE(engine.gate().busy());

        // Once the model is there, loading again starts from the installed test.
        home.install(version);
        // The same engine object is used again: a failed load must not stick, and this time no
        // download state appears.
        EXPECT_EQ(parakeetLoad(engine), (std::vector<EngineLoadState>{EngineCompiling{}, EngineCompiling{}, EngineReady{}})) << name;
        const auto hello = engine.transcribe(parakeetHello(), {}, std::nullopt, true);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->text, "hello!");
    }
}

TEST(ParakeetEngine, MissingModelLeavesTheStandByRecogniserServing) {
    ParakeetHome home;
    ReadableLog log;
    auto primary = std::make_shared<ParakeetEngine>(AsrModelVersion::v3, &log.log());
    auto bridge = std::make_shared<testing::ScriptedEngine>([](const testing::EngineCall&) {
        return std::optional<SpeechOutput>(SpeechOutput{"bonjour", "fr", 0.01});
    });
    HybridEngine hybrid("Parakeet", 14.0, primary, [bridge] { return bridge; }, &log.log());
    {
        ParakeetOffline offline;
        hybrid.load(SettingsData{}, {});
    }
    // An ASSERT, since std::get on another alternative would throw.
    ASSERT_TRUE(std::holds_alternative<EngineFailed>(primary->state()));
    EXPECT_TRUE(std::get<EngineFailed>(primary->state()).message.starts_with("Modèle Parakeet non installé"));
    EXPECT_TRUE(hybrid.isReady());
    const auto output = hybrid.transcribe(parakeetHello(), {"fr"}, std::nullopt, true);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "bonjour");
}

TEST(ParakeetEngine, BrokenModelFailsWithTheLoadersDescription) {
    ParakeetHome home;
    home.install(AsrModelVersion::v3);
    const fs::path models = nimbrel::AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    // Only one piece is removed: the folder still passes the installed test, and the fault shows
    // up while the model is being loaded. Offline mode below makes sure that a repair by download
    // cannot hide it.
    fs::remove_all(models / "Decoder.mlmodelc");
    ReadableLog log;
    ParakeetEngine engine(AsrModelVersion::v3, &log.log());
    std::vector<EngineLoadState> states;
    {
        ParakeetOffline offline;
        states = parakeetLoad(engine);
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], EngineLoadState{EngineCompiling{}}) << "the folder is there";
    const auto* failed = std::get_if<EngineFailed>(&states[1]);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->message.empty());
    EXPECT_EQ(failed->message.find("non installé"), std::string::npos) << failed->message;
    EXPECT_FALSE(engine.isReady());
}

TEST(ParakeetEngine, OneInferenceAtATimeWaitersServedAndOthersTurnedAway) {
    ParakeetHome home;
    home.install(AsrModelVersion::v3);
    ReadableLog log;
    ParakeetEngine engine(AsrModelVersion::v3, &log.log());
    parakeetLoad(engine);
    ASSERT_TRUE(engine.isReady());

    // The test itself holds the gate, so the outcome does not depend on how fast an inference
    // runs.
    ASSERT_TRUE(engine.gate().acquire(false));  // another inference runs
    EXPECT_FALSE(engine.transcribe(parakeetHello(), {}, std::nullopt, false)) << "a partial does not queue";
    // The last argument is true here, so the call queues. Its thread needs a moment to get there,
    // hence the loop on the waiter count before anything is checked.
    auto waiting = std::async(std::launch::async, [&] { return engine.transcribe(parakeetHello(), {}, std::nullopt, true); });
    while (engine.gate().waiterCount() == 0) std::this_thread::yield();
    // Has to stay an EXPECT. Leaving the test here with the gate still held would hang, because
    // the future's destructor waits for the call to finish and the call waits for the gate.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    engine.gate().release();
    const auto result = waiting.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "hello!");
    EXPECT_FALSE(engine.gate().busy());
}

TEST(ParakeetEngine, RealRecordingRunsThroughEveryStage) {
    ParakeetHome home;
    // A louder encoder, so that real speech reads as tokens.
    home.install(AsrModelVersion::v3, {"gain=20000"});
    ReadableLog log;
    ParakeetEngine engine(AsrModelVersion::v3, &log.log());
    parakeetLoad(engine);
    ASSERT_TRUE(engine.isReady());
    const auto recording = testing::readMono16k(orvanta::testing::pocketsphinxRecordings().back());
    // More than one second, so the padding of short takes plays no part.
    ASSERT_GT(recording.size(), 16000u);
    const auto result = engine.transcribe(recording, {"en"}, std::nullopt, true);
    ASSERT_TRUE(result);
    // The generated model cannot be expected to recognise real speech, so only the shape of the
    // result is checked: some text, no outer blanks, the fixed language.
    EXPECT_FALSE(result->text.empty());
    EXPECT_EQ(result->text, std::string(platform::text::trimmedWhitespace(result->text))) << "trimmed";
    EXPECT_EQ(result->language, "auto");
}

}  // namespace
}  // namespace orvanta::parakeetEngineTests
