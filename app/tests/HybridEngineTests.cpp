/*
 * Checks how HybridEngine shares work between a primary engine that may load slowly and a bridge
 * that answers until the primary is ready. Two scripted engines replace real models: one can hold
 * its load behind a gate, the other plays a different script on each load. Tests that need the
 * bridge in service run hybrid.load on a second thread, poll until the bridge has loaded, look at
 * the hybrid, then open the gate and join. The scripted engines return a fixed text, so the text
 * of an answer tells which one served it.
 */
#include "app/Transcription/HybridEngine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/Settings/SettingsData.hpp"

namespace orvanta::hybridEngineTests {

namespace {

// An engine whose load reports the given states, optionally after a gate
// opens, and becomes ready when it reports ready.
class StagedEngine final : public SpeechEngine {
public:
    StagedEngine(std::string name, std::vector<EngineLoadState> states) : name_(std::move(name)), states_(std::move(states)) {}
    std::string displayName() const override { return name_; }
    double maxUtteranceSeconds() const override { return limit; }
    bool isReady() const override { return ready_; }
    std::string modelLabel() const override { return name_ + " modèle"; }
    // The count rises first, so a test can see that load was entered while the gate still holds
    // it. The settings are stored next, and the states are reported last, outside the lock, so a
    // handler may call back into the engine.
    void load(const SettingsData& settings, StateHandler onState) override {
        ++loads;
        {
            std::lock_guard lock(mutex_);
            loadedWith = settings;
        }
        if (gated_) {
            std::unique_lock lock(mutex_);
            // The predicate covers an open() that came before this wait as well as spurious
            // wake-ups. Waiting releases mutex_, which open() needs.
            opened_.wait(lock, [this] { return open_; });
        }
        for (const auto& state : states_) {
            // Readiness is set before the state is reported, so a handler that asks isReady()
            // already gets true. A script without EngineReady leaves the engine not ready.
            if (std::holds_alternative<EngineReady>(state)) ready_ = true;
            onState(state);
        }
    }
    // Does not check ready_: a call made too early still counts in calls, which is how a test
    // proves that no engine was asked. The fixed 0.5 s per call makes the number of calls visible
    // in a summed duration.
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>&,
                                           const std::optional<std::string>&, bool) override {
        ++calls;
        {
            std::lock_guard lock(mutex_);
            sizes.push_back(samples.size());
        }
        return SpeechOutput{name_, "fr", 0.5};
    }
    // Must come before the thread that loads is started, because load reads gated_ without the
    // lock.
    void gate() { gated_ = true; }
    // Opens for good: nothing sets open_ back to false, so a later load on the same engine passes
    // straight through.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

    std::atomic<int> loads{0};
    std::atomic<int> calls{0};
    SettingsData loadedWith;
    std::vector<std::size_t> sizes;  // of each transcription
    double limit = 10;

private:
    std::string name_;
    std::vector<EngineLoadState> states_;
    // Atomic because load sets it on the loading thread while the test's thread polls.
    std::atomic<bool> ready_{false};
    bool gated_ = false;
    bool open_ = false;
    std::mutex mutex_;
    std::condition_variable opened_;
};

// Keeps the kind of a state and drops its payload, such as the progress or the failure text, so
// tests compare plain sequences of words. A state that matches none of the four named types
// becomes "idle".
std::string kindOf(const EngineLoadState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, EngineReady>) return "ready";
            if constexpr (std::is_same_v<T, EngineFailed>) return "failed";
            if constexpr (std::is_same_v<T, EngineDownloading>) return "downloading";
            if constexpr (std::is_same_v<T, EngineCompiling>) return "compiling";
            return "idle";
        },
        state);
}

// Collects the states one load reports. The handler keeps a pointer to the recorder, so the
// recorder must outlive the load; the lock is there because the handler can run on the loading
// thread. Tests read the list without it once the load is over.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> states;
    SpeechEngine::StateHandler handler() {
        return [this](const EngineLoadState& s) {
            std::lock_guard lock(mutex);
            states.push_back(kindOf(s));
        };
    }
};

// 1600 samples at 16 kHz are 0.1 s, far below each limit used here, so this audio is never cut
// into pieces.
const std::vector<float> someAudio(1600, 0.1f);

// Each load does what its turn of the script says: the states it reports and
// whether the engine is ready afterwards (the last turn repeats).
class ReloadingEngine final : public SpeechEngine {
public:
    // An empty list of states with ready left true describes a load that succeeds without a word.
    struct Turn {
        std::vector<EngineLoadState> states;
        bool ready = true;
    };
    explicit ReloadingEngine(std::vector<Turn> script) : script_(std::move(script)) {}
    std::string displayName() const override { return "Whisper"; }
    double maxUtteranceSeconds() const override { return 27; }
    bool isReady() const override { return ready_; }
    // The settings are recorded first, so the size is at least 1 when the turn is chosen. With
    // five turns, the first load takes index min(1, 5) - 1 = 0 and a sixth would take min(6, 5) -
    // 1 = 4 again. The script must hold at least one turn, or the index would wrap around.
    void load(const SettingsData& settings, StateHandler onState) override {
        loads.push_back(settings);
        const Turn& turn = script_[std::min(loads.size(), script_.size()) - 1];
        // Set for the whole turn before its states go out, so a failing turn already makes the
        // engine not ready while it reports "compiling".
        ready_ = turn.ready;
        for (const auto& state : turn.states) onState(state);
    }
    std::optional<SpeechOutput> transcribe(std::span<const float>, const std::vector<std::string>&,
                                           const std::optional<std::string>&, bool) override {
        return SpeechOutput{"modèle", "en", 0};
    }
    std::vector<SettingsData> loads;

private:
    std::vector<Turn> script_;
    std::atomic<bool> ready_{false};
};

// Audio of the given length at 16 kHz: 27 s give 432000 samples and 25 s give 400000.
std::vector<float> seconds(double length) { return std::vector<float>(static_cast<std::size_t>(length * 16000), 0.1f); }

}  // namespace

// Follows one load from nothing ready, through the bridge, to the primary. The gate freezes the
// middle stage so that it can be examined.
TEST(HybridEngine, TheBridgeServesUntilThePrimaryIsReadyThenIsDropped) {
    auto primary = std::make_shared<StagedEngine>(
        "Parakeet", std::vector<EngineLoadState>{EngineDownloading{0.5}, EngineReady{}});
    primary->gate();
    auto bridge = std::make_shared<StagedEngine>("Système", std::vector<EngineLoadState>{EngineReady{}});
    int made = 0;
    HybridEngine hybrid("Parakeet", 14.0, primary, [&] {
        ++made;
        return bridge;
    });
    EXPECT_FALSE(hybrid.transcribe(someAudio, {"fr"}, std::nullopt, true));  // nothing ready: no engine called
    EXPECT_EQ(bridge->calls + primary->calls, 0);

    SettingsData settings;
    settings.speechEngine = SpeechEngineKind::parakeet;
    settings.languages = {"de"};
    Recorder seen;
    // Runs on its own thread because the gated primary holds the load back, and this thread is the
    // one that opens the gate.
    std::thread loading([&] { hybrid.load(settings, seen.handler()); });
    // The bridge becomes ready while the primary is still held back.
    for (int i = 0; i < 6000 && !hybrid.isReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above sleeps at most 6000 times 5 ms, about 30 s, so a bridge that never becomes
    // ready ends the wait instead of hanging it.
    ASSERT_TRUE(hybrid.isReady());
    EXPECT_EQ(hybrid.note(), "mode rapide (Système) en attendant le modèle Parakeet");
    EXPECT_EQ(hybrid.modelLabel(), "") << "the primary's model does not serve yet";
    EXPECT_EQ(hybrid.transcribe(someAudio, {"fr"}, std::nullopt, true)->text, "Système");
    // The bridge loads as a Whisper-on-GPU choice with the effective languages.
    EXPECT_EQ(bridge->loadedWith.speechEngine, SpeechEngineKind::whisper);
    EXPECT_TRUE(bridge->loadedWith.whisperUseGPU);
    // Compared with effectiveLanguages() rather than the raw list, since the bridge is given the
    // resolved languages.
    EXPECT_EQ(bridge->loadedWith.languages, settings.effectiveLanguages());

    primary->open();
    // After the join the load is over, so the recorded states and the dropped bridge can be
    // checked without a race.
    loading.join();
    EXPECT_EQ(hybrid.note(), "");
    EXPECT_EQ(hybrid.modelLabel(), "Parakeet modèle");
    // The hybrid has let go of the bridge; the test's own shared pointer keeps the object alive.
    EXPECT_EQ(hybrid.status().bridge, nullptr);
    EXPECT_EQ(hybrid.transcribe(someAudio, {"fr"}, std::nullopt, true)->text, "Parakeet");
    // The primary's download was news only before the bridge served.
    EXPECT_EQ(seen.states, (std::vector<std::string>{"ready", "ready"}));

    // Ready now: a second load makes no bridge and does not reload the primary.
    hybrid.load(settings, {});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(primary->loads, 1);
}

TEST(HybridEngine, WhenABridgeIsMadeAndWhatFailuresReachTheCaller) {
    // One row gives the scripts of both engines and what must come out. bridgeMade is an expected
    // result and also decides whether the primary is gated.
    struct Case {
        const char* name;
        SpeechEngineKind kind;
        bool gpu;
        std::vector<EngineLoadState> primary;
        std::vector<EngineLoadState> bridge;
        bool bridgeMade;
        std::vector<std::string> reported;
        std::string answeredBy;  // empty: none
    };
    // In the second row the primary fails while the bridge already serves, so the caller hears
    // "ready" and no failure. In the third row both fail, so both failures are passed on and no
    // engine answers.
    const std::vector<Case> cases = {
        {"whisper on the GPU: never bridged", SpeechEngineKind::whisper, true, {EngineReady{}}, {EngineReady{}}, false,
         {"ready"}, "Primaire"},
        {"whisper on the processor: bridged", SpeechEngineKind::whisper, false, {EngineFailed{"absent"}},
         {EngineReady{}}, true, {"ready"}, "Secours"},
        {"primary fails before the bridge is ready", SpeechEngineKind::parakeet, false, {EngineFailed{"absent"}},
         {EngineFailed{"pas de modèle"}}, true, {"failed", "failed"}, ""},
    };
    for (const auto& c : cases) {
        auto primary = std::make_shared<StagedEngine>("Primaire", c.primary);
        auto bridge = std::make_shared<StagedEngine>("Secours", c.bridge);
        // The row without a bridge must stay ungated: the gate is opened below only when a bridge
        // is expected, so its load would never end.
        if (c.bridgeMade) primary->gate();  // the bridge's states come first
        bool made = false;
        HybridEngine hybrid("Primaire", 27.0, primary, [&] {
            made = true;
            return bridge;
        });
        SettingsData settings;
        settings.speechEngine = c.kind;
        settings.whisperUseGPU = c.gpu;
        Recorder seen;
        std::thread loading([&] { hybrid.load(settings, seen.handler()); });
        if (c.bridgeMade) {
            for (int i = 0; i < 6000 && bridge->loads == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The bridge's load count rises on entry, before its states are reported. This pause
            // gives it time to report them before the primary is released.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            primary->open();
        }
        loading.join();
        EXPECT_EQ(made, c.bridgeMade) << c.name;
        EXPECT_EQ(seen.states, c.reported) << c.name;
        const auto answer = hybrid.transcribe(someAudio, {"fr"}, std::nullopt, true);
        EXPECT_EQ(answer ? answer->text : "", c.answeredBy) << c.name;
    }
}

TEST(HybridEngine, AReadyPrimaryHearsOfNewModelSettings) {
    // Like the Whisper engine: a first load, then a reload of the new variant,
    // then nothing to say when only its prompt changes, then a failed reload.
    auto primary = std::make_shared<ReloadingEngine>(std::vector<ReloadingEngine::Turn>{
        {{EngineCompiling{}, EngineReady{}}, true},
        {{EngineDownloading{0.2}, EngineReady{}}, true},
        {{}, true},
        {{EngineCompiling{}, EngineFailed{"absent"}}, false},
        {{EngineCompiling{}, EngineReady{}}, true},
    });
    // Has to stay false to the end, even after the fourth turn has left the primary not ready.
    bool bridged = false;
    HybridEngine hybrid("Whisper", 27.0, primary, [&] {
        bridged = true;
        return std::make_shared<StagedEngine>("Secours", std::vector<EngineLoadState>{EngineReady{}});
    });
    SettingsData settings;
    settings.speechEngine = SpeechEngineKind::whisper;
    // With the GPU on, the first load makes no bridge, so the script plays out on the primary
    // alone.
    settings.whisperUseGPU = true;
    settings.whisperModel = "openai_whisper-tiny.en";
    hybrid.load(settings, {});
    ASSERT_TRUE(hybrid.status().primaryReady);

    // The load count runs over the whole test and includes the first load above, while the
    // reported states belong to one step, as each step gets a new recorder.
    struct Step {
        const char* name;
        std::function<void(SettingsData&)> change;
        std::size_t loads;  // of the primary, in all
        std::vector<std::string> reported;
    };
    // The steps share one settings object and follow the order of the script, so they cannot be
    // reordered. The first two cause no load, yet the caller still hears "ready". The third is the
    // second load and plays the second turn; the glossary step plays the silent turn, and "ready"
    // is reported all the same.
    const std::vector<Step> steps = {
        {"same settings: the primary is left alone", [](SettingsData&) {}, 1, {"ready"}},
        {"settings the engines do not load with", [](SettingsData& s) { s.languages = {"de"}; }, 1, {"ready"}},
        {"another variant reaches the primary", [](SettingsData& s) { s.whisperModel = "openai_whisper-base"; }, 2,
         {"downloading", "ready"}},
        {"a glossary the primary takes in silence", [](SettingsData& s) { s.dictationGlossary = "hub spot = HubSpot"; },
         3, {"ready"}},
        {"a failed reload is reported", [](SettingsData& s) { s.whisperModel = "openai_whisper-small"; }, 4,
         {"compiling", "failed"}},
        {"and the same settings load again", [](SettingsData&) {}, 5, {"compiling", "ready"}},
    };
    for (const auto& step : steps) {
        step.change(settings);
        Recorder seen;
        hybrid.load(settings, seen.handler());
        EXPECT_EQ(primary->loads.size(), step.loads) << step.name;
        // Holds for steps without a load too: the last recorded settings then still carry the same
        // model and glossary.
        EXPECT_EQ(primary->loads.back().whisperModel, settings.whisperModel) << step.name;
        EXPECT_EQ(primary->loads.back().dictationGlossary, settings.dictationGlossary) << step.name;
        EXPECT_EQ(seen.states, step.reported) << step.name;
    }
    EXPECT_FALSE(bridged) << "a ready primary is never bridged again";
    EXPECT_EQ(hybrid.transcribe(someAudio, {"en"}, std::nullopt, true)->text, "modèle");
}

// The limit in force is the smaller of the hybrid's own and the serving bridge's: 27 and 25 give
// 25, while 14 and 40 give 14.
TEST(HybridEngine, WhileTheBridgeServesUtterancesStayWithinItsLimit) {
    auto primary = std::make_shared<StagedEngine>("Whisper", std::vector<EngineLoadState>{EngineReady{}});
    primary->limit = 27;
    primary->gate();
    auto bridge = std::make_shared<StagedEngine>("Système", std::vector<EngineLoadState>{EngineReady{}});
    bridge->limit = 25;
    HybridEngine hybrid("Whisper", 27.0, primary, [&] { return bridge; });
    EXPECT_EQ(hybrid.maxUtteranceSeconds(), 27) << "no bridge yet";

    SettingsData settings;
    settings.speechEngine = SpeechEngineKind::whisper;
    settings.whisperUseGPU = false;
    std::thread loading([&] { hybrid.load(settings, {}); });
    for (int i = 0; i < 6000 && !hybrid.isReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hybrid.isReady());
    // A transcriber made now cuts at the bridge's limit.
    EXPECT_EQ(hybrid.maxUtteranceSeconds(), 25);
    // One made before cuts at 27 s: the bridge gets it in pieces within 25 s.
    const auto answer = hybrid.transcribe(seconds(27), {"fr"}, std::nullopt, true);
    ASSERT_TRUE(answer);
    // Two pieces were transcribed, each answering with the engine's name, and the texts are joined
    // with one space.
    EXPECT_EQ(answer->text, "Système Système");
    // The durations of the pieces are added: 0.5 + 0.5.
    EXPECT_EQ(answer->seconds, 1.0);
    ASSERT_EQ(bridge->sizes.size(), 2u);
    // The pieces add up to the full 432000 samples, so the cut neither loses nor repeats audio.
    EXPECT_EQ(bridge->sizes[0] + bridge->sizes[1], 27u * 16000);
    for (const auto size : bridge->sizes) EXPECT_LE(size, 25u * 16000);
    // Within the limit: whole.
    hybrid.transcribe(seconds(25), {"fr"}, std::nullopt, true);
    // The limit is inclusive: exactly 400000 samples go through in one call.
    EXPECT_EQ(bridge->sizes.back(), 25u * 16000);

    primary->open();
    loading.join();
    EXPECT_EQ(hybrid.maxUtteranceSeconds(), 27);
    hybrid.transcribe(seconds(27), {"fr"}, std::nullopt, true);
    // A single entry also shows that none of the audio served by the bridge was sent to the
    // primary afterwards.
    EXPECT_EQ(primary->sizes, std::vector<std::size_t>{27u * 16000}) << "the primary takes its own limit whole";

    // A bridge with a longer limit never lengthens the engine's.
    auto roomy = std::make_shared<StagedEngine>("Large", std::vector<EngineLoadState>{EngineReady{}});
    roomy->limit = 40;
    auto slow = std::make_shared<StagedEngine>("Parakeet", std::vector<EngineLoadState>{EngineReady{}});
    slow->gate();
    HybridEngine parakeet("Parakeet", 14.0, slow, [&] { return roomy; });
    settings.speechEngine = SpeechEngineKind::parakeet;
    std::thread other([&] { parakeet.load(settings, {}); });
    for (int i = 0; i < 6000 && !parakeet.isReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(parakeet.maxUtteranceSeconds(), 14);
    slow->open();
    other.join();
}

}  // namespace orvanta::hybridEngineTests
