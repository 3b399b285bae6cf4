/*
 * Checks the self-test and the LLM test command, from their small helpers up to the built program.
 * The helpers are called directly. The commands run inside the test process on an environment
 * object whose functions for printing, variables, keychain, backend and engine are replaced, so
 * their decisions are read from the exit status, the printed lines and flags set by the replaced
 * functions. The last test instead starts the program as a child process, with a sound server and
 * home folder of its own, and reads its output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/SelfTest/SelfTest.hpp"
#include "app/SelfTest/TestCommands.hpp"
#include "app/SelfTest/ToolSupport.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/tests/TestCommandsTestSupport.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::selfTestTests {
namespace {

using tools::EventBox;

// The creation time is set by hand because lastComplete chooses by it, not by the order in which
// updates arrive.
Suggestion selfTestSuggestion(Uuid id, std::string text, bool complete, int secondsAfterEpoch) {
    Suggestion s;
    s.id = id;
    s.text = std::move(text);
    s.isComplete = complete;
    s.createdAt = std::chrono::system_clock::time_point(std::chrono::seconds(secondsAfterEpoch));
    return s;
}

// Walks one box through its states, so each check depends on the updates before it.
TEST(SelfTestBoxes, LastCompleteFollowsUpdatesRetractsAndCreationTime) {
    EventBox box;
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    EXPECT_FALSE(box.lastComplete());
    box.add(SuggestionUpdate{selfTestSuggestion(a, "Can", false, 10)});
    EXPECT_FALSE(box.lastComplete()) << "a suggestion still streaming is not judged";
    box.add(SuggestionUpdate{selfTestSuggestion(a, "Canberra", true, 10)});
    box.add(SuggestionUpdate{selfTestSuggestion(b, "Ottawa", true, 30)});
    // Paris arrives last but was created at 20, before Ottawa at 30, so Ottawa is still the last
    // complete one. Once Ottawa is retracted, Paris (20) wins over Canberra (10).
    box.add(SuggestionUpdate{selfTestSuggestion(c, "Paris", true, 20)});
    ASSERT_TRUE(box.lastComplete());
    EXPECT_EQ(box.lastComplete()->text, "Ottawa");
    box.add(SuggestionRetract{b});
    EXPECT_EQ(box.lastComplete()->text, "Paris");
    box.add(SuggestionRetract{c});
    box.add(SuggestionRetract{a});
    EXPECT_FALSE(box.lastComplete());
    box.add(SuggestionUpdate{selfTestSuggestion(a, "Canberra", true, 10)});
    EXPECT_EQ(box.lastComplete()->text, "Canberra") << "a later update of a retracted id is findable again";
    box.clear();
    EXPECT_FALSE(box.lastComplete());
}

// Versions of a line share an id, and copies made here keep it. A later version replaces the
// earlier one, so a partial that is emptied afterwards leaves no line at all.
TEST(SelfTestBoxes, OwnSideLinesKeepTheLastVersionWithText) {
    TranscriptSegment partial{Uuid::random(), Speaker::me, "bonjour", {}, {}, false, {}};
    TranscriptSegment emptied = partial;
    emptied.text.clear();
    TranscriptSegment kept{Uuid::random(), Speaker::me, "écho", {}, {}, false, {}};
    TranscriptSegment keptFinal = kept;
    keptFinal.isFinal = true;
    keptFinal.text = "écho final";
    TranscriptSegment keptEmptyLater = keptFinal;
    TranscriptSegment other{Uuid::random(), Speaker::other, "hello", {}, {}, true, {}};
    EXPECT_TRUE(tools::ownSideLines({partial, emptied, other}).empty());
    // Five segments give one line: the first two share an id and end empty, other is the far side,
    // and kept and keptFinal are two versions of one line, of which the final is printed.
    const auto lines = tools::ownSideLines({partial, emptied, kept, other, keptFinal});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "final:« écho final »");
    tools::SegBox box;
    box.add(partial);
    box.add(keptFinal);
    box.add(other);
    // The partial is counted by all but not by finals, which hold keptFinal and the far side's
    // line.
    EXPECT_EQ(box.finals().size(), 2u);
    EXPECT_EQ(box.all().size(), 3u);
}

TEST(SelfTestTools, CheckLinesVolumesAndSpeechCommands) {
    // The dash and the detail after it appear only when a detail is given.
    EXPECT_EQ(tools::checkLine(true, "moteur"), "  ✓ PASS  moteur");
    EXPECT_EQ(tools::checkLine(false, "question → suggestion", "aucune"), "  ✗ FAIL  question → suggestion — aucune");

    // The percentage is relative to 65536: 25559 / 65536 is 39 %. Text that is not a volume line,
    // such as a connection error or a lone percentage, gives no value rather than a wrong one.
    const std::pair<const char*, std::optional<int>> volumes[] = {
        {"Volume: front-left: 25559 /  39% / -24.54 dB,   front-right: 25559 /  39% / -24.54 dB", 39},
        {"Volume: mono: 65536 / 100% / 0.00 dB", 100},
        {"", std::nullopt},
        {"Connection failure: Connection refused", std::nullopt},
        {"50 %", std::nullopt},
    };
    for (const auto& [text, expected] : volumes) EXPECT_EQ(tools::parseVolumePercent(text), expected) << text;

    using Args = std::vector<std::string>;
    // The voice name selects an espeak-ng voice. The optional arguments add a speed of 250 and a
    // file to write to, and the text to speak stays last.
    EXPECT_EQ(tools::speechCommand("Thomas", "Bonjour"), (Args{"espeak-ng", "-v", "fr", "Bonjour"}));
    EXPECT_EQ(tools::speechCommand("Samantha", "Hi", true, std::filesystem::path("/t/clip.wav")),
              (Args{"espeak-ng", "-v", "en-us+f2", "-s", "250", "-w", "/t/clip.wav", "Hi"}));
}

// EchoVolume raises the volume when constructed and restores it when destroyed. The limit is 40:
// 39 is raised to 45 and later set back to 39, while 40 is left alone. percent reports the volume
// as it was read, not the raised one. An unreadable volume counts as 50 and is never written,
// since there would be nothing to restore.
TEST(SelfTestTools, EchoVolumeIsRaisedOnlyWhenQuietAndAlwaysSetBack) {
    const struct {
        std::optional<int> read;
        int reported;
        std::vector<int> sets;
    } cases[] = {
        {std::nullopt, 50, {}},
        {39, 39, {45, 39}},
        {40, 40, {}},
        {0, 0, {45, 0}},
    };
    for (const auto& c : cases) {
        // Declared outside the try block so that it outlives the guard and also records the write
        // made by its destructor.
        std::vector<int> sets;
        try {
            tools::EchoVolume volume([&] { return c.read; }, [&](int v) { sets.push_back(v); });
            EXPECT_EQ(volume.percent(), c.reported);
            // Leaves by exception on purpose: the old volume must come back through stack
            // unwinding, not only at a normal end.
            throw std::runtime_error("the stage ends early");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(sets, c.sets) << c.reported;
    }
}

TEST(SelfTestTools, ProcessRunnerReturnsOutputOnlyWhenUtf8) {
    EXPECT_EQ(tools::runProcess({"printf", "caf\xc3\xa9"}), "café");
    // The program printf receives the four characters \377 and writes the single byte 0xFF, which
    // can never occur in UTF-8.
    EXPECT_EQ(tools::runProcess({"printf", "\\377"}), "");
    EXPECT_EQ(tools::runProcess({"/nonexistent/program"}), "");
    tools::ChildProcess failing({"sh", "-c", "exit 3"});
    // wait passes on the child's own exit status.
    EXPECT_EQ(failing.wait(), 3);
}

// A backend that replays fixed pieces or fails, and keeps the requests.
class SelfTestFakeBackend final : public LLMBackend {
public:
    // Sent as two pieces, so the command has to join them to print the whole answer.
    std::vector<std::string> pieces{"ANSWER: ", "Canberra."};
    // In order: input, output, cache read and cache write tokens, as the printed usage line shows.
    LLMUsage usage{1200, 12, 1000, 0};
    int failOnCall = 0;  // 1-based; 0 never
    std::vector<LLMRequest> requests;

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token) override {
        // Recorded before the failure check, so a failing call is counted too: with failOnCall at
        // 1, the first request is stored, then the error is thrown before any text is delivered.
        requests.push_back(request);
        if (static_cast<int>(requests.size()) == failOnCall) throw LLMError(LLMError::Transport{"hors ligne"});
        for (const auto& p : pieces) onText(p);
        return usage;
    }
    void prewarm() noexcept override {}
};

// Adds a backend to the simulated machine. The returned environment points back at the rig, which
// must therefore outlive it.
struct SelfTestCommandRig : testing::CommandMachine {
    std::shared_ptr<SelfTestFakeBackend> backend = std::make_shared<SelfTestFakeBackend>();
    std::optional<std::string> workspaceGiven;

    tools::TestCommandEnvironment environment() {
        tools::TestCommandEnvironment e = machineEnvironment();
        e.makeBackend = [this](const std::string&, std::optional<std::string> workspace) {
            workspaceGiven = workspace;
            return backend;
        };
        return e;
    }
};

// A variable holding a key settles the search, so the keychain must stay untouched. The four lines
// are the prompt's, one for each of the two runs, and a closing note.
TEST(LLMTestCommand, TwoRunsPrintTimesUsageAndTheAnswer) {
    SelfTestCommandRig rig;
    rig.env["ANTHROPIC_API_KEY"] = "sk-test";
    rig.env["ANTHROPIC_WORKSPACE_ID"] = "";
    EXPECT_EQ(tools::runLLMTest({"orvanta", "--llm-test", "What is the capital of Canada?"}, rig.environment()), 0);
    EXPECT_FALSE(rig.keychainAsked);
    EXPECT_EQ(rig.workspaceGiven, std::optional<std::string>(""));
    ASSERT_EQ(rig.lines.size(), 4u);
    EXPECT_TRUE(rig.lines[0].starts_with("Prompt système : ")) << rig.lines[0];
    EXPECT_TRUE(rig.lines[1].starts_with("#1 premier token ")) << rig.lines[1];
    EXPECT_NE(rig.lines[1].find("in=1200 cacheR=1000 cacheW=0 out=12 · coût ≈ $"), std::string::npos) << rig.lines[1];
    EXPECT_TRUE(rig.lines[1].ends_with("\n    → ANSWER: Canberra.")) << rig.lines[1];
    EXPECT_TRUE(rig.lines[2].starts_with("#2 ")) << rig.lines[2];
    EXPECT_TRUE(rig.lines[3].starts_with("Note : le cache")) << rig.lines[3];
    ASSERT_EQ(rig.backend->requests.size(), 2u);
    const LLMRequest& sent = rig.backend->requests[0];
    EXPECT_EQ(sent.model, "claude-haiku-5-5");
    EXPECT_EQ(sent.maxTokens, 150);
    // The question is sent twice: as a line of the transcript and as the trigger that asks for an
    // answer.
    EXPECT_EQ(sent.user,
              "<transcription>\n[Interlocuteur] What is the capital of Canada?\n</transcription>\n"
              "<declencheur type=\"question\" locuteur=\"Interlocuteur\">What is the capital of Canada?</declencheur>");
    // With no question on the command line, a built-in one is used.
    EXPECT_EQ(tools::llmTestQuestion({"orvanta", "--llm-test"}), "Quelle est la capitale de l'Australie ?");
}

TEST(LLMTestCommand, MissingKeysAndFailuresEndTheTestWithAFailingStatus) {
    {
        // An empty variable is the key the user gave: the keychain is not asked.
        SelfTestCommandRig rig;
        rig.env["ANTHROPIC_API_KEY"] = "";
        rig.keychain = "sk-from-keychain";
        EXPECT_EQ(tools::runLLMTest({"orvanta", "--llm-test"}, rig.environment()), 1);
        EXPECT_FALSE(rig.keychainAsked);
        EXPECT_EQ(rig.lines, std::vector<std::string>{
                                 "Aucune clé : définis ANTHROPIC_API_KEY ou enregistre-la dans les Réglages."});
        EXPECT_TRUE(rig.backend->requests.empty());
    }
    {
        // No variable is set here, so the keychain is asked and its key lets the command start.
        // The failure comes at the first call, after the prompt line, hence two lines in all.
        SelfTestCommandRig rig;
        rig.keychain = "sk-from-keychain";
        rig.backend->failOnCall = 1;
        EXPECT_EQ(tools::runLLMTest({"orvanta", "--llm-test"}, rig.environment()), 1);
        EXPECT_TRUE(rig.keychainAsked);
        ASSERT_EQ(rig.lines.size(), 2u);
        EXPECT_TRUE(rig.lines[1].starts_with("Erreur : ")) << rig.lines[1];
        EXPECT_EQ(rig.backend->requests.size(), 1u) << "no second run after a failure";
    }
    {
        // Only the keychain rule reads the environment alone for the other commands.
        SelfTestCommandRig rig;
        rig.keychain = "sk-from-keychain";
        EXPECT_FALSE(tools::resolveKey(tools::KeyRule::environmentOnly, rig.environment().completed()));
        EXPECT_FALSE(rig.keychainAsked);
    }
}

// The self-test with every outside part replaced, to check its decisions.
struct SelfTestRig {
    // Members are initialised in this order, and each needs the one above: the preferences file
    // lies in the directory, and the store is built on the preferences.
    testing::TempDir dir;
    platform::Preferences preferences{dir / "prefs.json"};
    SettingsStore store{preferences};
    std::vector<std::string> lines;
    std::map<std::string, std::string> env;
    bool engineMade = false;

    tools::SelfTestEnvironment environment() {
        tools::SelfTestEnvironment e;
        e.print = [this](std::string_view line) { lines.emplace_back(line); };
        // Reads the rig's map instead of the process environment, so variables set on the machine
        // cannot change a result. A name not in the map counts as unset.
        e.getenv = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        e.keychainKey = [] { return std::optional<std::string>(); };
        e.envFolders = {dir.path()};
        e.soundServerReachable = [] { return true; };
        e.makeEngine = [this]() -> std::shared_ptr<SpeechEngine> {
            // The flag is set before the throw, so a test can tell whether the run got as far as
            // asking for an engine.
            engineMade = true;
            throw std::logic_error("no engine in this test");
        };
        return e;
    }
    bool printed(std::string_view text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
    }
};

// Each missing prerequisite must end the run with status 1. In the cases of the loop, engineMade
// also shows that it stopped before an engine was asked for.
TEST(SelfTestRun, MissingPrerequisitesStopBeforeAnyRequest) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"true", std::nullopt},  // only "1" selects the mock: the key search runs and finds nothing
        {"", std::string("")},   // an empty key cannot call anything
    };
    for (const auto& [mockValue, key] : cases) {
        SelfTestRig rig;
        rig.env["ORVANTA_MOCK_LLM"] = mockValue;
        if (key) rig.env["ANTHROPIC_API_KEY"] = *key;
        tools::SelfTestCLI cli(rig.store, {"orvanta", "--selftest"}, rig.environment());
        EXPECT_EQ(cli.run(), 1);
        EXPECT_TRUE(rig.printed("  ✗ FAIL  clé API disponible (Keychain / .env)")) << mockValue;
        EXPECT_FALSE(rig.printed("  (LLM simulé : ORVANTA_MOCK_LLM=1)"));
        EXPECT_TRUE(rig.printed("Arrêt : prérequis manquants."));
        EXPECT_FALSE(rig.engineMade);
    }
    // The mock setting alone satisfies the key check, with no key anywhere, so the unreachable
    // sound server is the one failure counted.
    SelfTestRig rig;
    rig.env["ORVANTA_MOCK_LLM"] = "1";
    auto environment = rig.environment();
    environment.soundServerReachable = [] { return false; };
    tools::SelfTestCLI cli(rig.store, {"orvanta", "--selftest"}, environment);
    EXPECT_EQ(cli.run(), 1);
    EXPECT_TRUE(rig.printed("  (LLM simulé : ORVANTA_MOCK_LLM=1)"));
    EXPECT_TRUE(rig.printed("  ✓ PASS  clé API disponible (Keychain / .env)"));
    EXPECT_TRUE(rig.printed("  ✗ FAIL  serveur de son joignable (capture du son système)"));
    EXPECT_EQ(cli.failures(), 1);
}

// The prerequisites and the direct request pass, then the engine never becomes ready. The run must
// end there, with the engine's failure as its last line.
TEST(SelfTestRun, EngineNotReadyEndsTheRunAfterTheDirectRequest) {
    SelfTestRig rig;
    rig.env["ORVANTA_MOCK_LLM"] = "1";
    auto environment = rig.environment();
    class SilentEngine final : public SpeechEngine {
    public:
        std::string displayName() const override { return "Muet"; }
        double maxUtteranceSeconds() const override { return 25; }
        bool isReady() const override { return false; }
        // Returns without reporting any state, and isReady stays false, so waiting longer would
        // not help.
        void load(const SettingsData&, StateHandler) override {}
        std::optional<SpeechOutput> transcribe(std::span<const float>, const std::vector<std::string>&,
                                               const std::optional<std::string>&, bool) override {
            return std::nullopt;
        }
    };
    environment.makeEngine = [] { return std::make_shared<SilentEngine>(); };
    tools::SelfTestCLI cli(rig.store, {"orvanta", "--selftest"}, environment);
    EXPECT_EQ(cli.run(), 1);
    // Stops the test before lines[4] is read if fewer lines were printed.
    ASSERT_GE(rig.lines.size(), 5u);
    EXPECT_TRUE(rig.lines[4].starts_with("  ✓ PASS  LLM direct (claude-haiku-5-5) — ")) << rig.lines[4];
    EXPECT_NE(rig.lines[4].find("« ANSWER: Canberra (pas Sydney). », in=100 out=10"), std::string::npos);
    EXPECT_TRUE(rig.lines.back().starts_with("  ✗ FAIL  moteur de transcription (Muet) chargé — ")) << rig.lines.back();
}

// The whole program on this machine: a sound server of its own, the system
// recogniser, the offline backend. What CI runs from a fresh machine.
TEST(SelfTestRun, ProgramPassesEndToEndOnAPrivateSoundServer) {
    testing::PrivateSoundServer server;
    // Home, configuration and data all point into a temporary folder, so the run neither reads nor
    // changes the settings of the person running the tests. The variables are set before the child
    // starts because it inherits its environment at that moment.
    testing::TempDir home;
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
    testing::ScopedEnv mock("ORVANTA_MOCK_LLM", "1");
    testing::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    // The path is relative to the working directory, so the test has to run from the folder that
    // holds app/orvanta.
    tools::ChildProcess program({std::filesystem::absolute("app/orvanta").string(), "--selftest"}, true);
    const int status = program.wait();
    const std::string& out = program.output();
    // The whole output is attached to each failure, since it is what shows at which stage the
    // child stopped.
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("  ✓ PASS  moteur de transcription (PocketSphinx (instantané)) chargé"), std::string::npos) << out;
    // The speech filter runs on the detector shipped beside the program.
    EXPECT_EQ(out.find("(filtre de parole : détecteur absent, tout passe)"), std::string::npos) << out;
    // Matches only up to the opening quotation mark, because the words the recogniser hears after
    // it may vary. The suggestion below can be matched in full, since the offline backend supplies
    // it.
    EXPECT_NE(out.find("  ✓ PASS  audio système → transcription (Samantha) — « "), std::string::npos) << out;
    EXPECT_NE(out.find("  ✓ PASS  question → suggestion RÉPONSE — « Ottawa. »"), std::string::npos) << out;
    EXPECT_NE(out.find("  ✓ PASS  fiche d'appel enregistrée et relue"), std::string::npos) << out;
    EXPECT_NE(out.find("=== TOUT PASSE ==="), std::string::npos) << out;
}

}  // namespace
}  // namespace orvanta::selfTestTests
