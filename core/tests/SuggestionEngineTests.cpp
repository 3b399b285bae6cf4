// Sessions, intake of segments, triggers and the gates before an LLM call.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/SuggestionEngine.hpp"
#include "core/tests/SuggestionEngineTestSupport.hpp"

namespace suggestionEngineTests {

using namespace std::chrono_literals;
using namespace orvanta;
using orvanta::testing::EngineHarness;
using orvanta::testing::reply;
using orvanta::testing::Script;

namespace {

// A plain question of eight words with no small talk in it, so a single utterance of it by the
// other side is enough to fire.
constexpr std::string_view kBudgetQuestion = "Quel est votre budget pour ce projet ?";
constexpr std::string_view kBreak = "Je comprends bien votre position actuelle";  // the user's turn ends a run

// The trigger element of the last request, e.g. `<declencheur type="question" …>…</declencheur>`.
std::string triggerOf(const LLMRequest& request) {
    // Takes everything from the element to the end of the request. An equality check against
    // triggerElement therefore also proves that nothing follows the trigger. A request without one
    // gives an empty string, which fails the comparison instead of throwing.
    const auto start = request.user.find("<declencheur");
    return start == std::string::npos ? std::string() : request.user.substr(start);
}

// The exact text expected at the end of a request. The sentence goes in as it is, with no
// escaping.
std::string triggerElement(std::string_view type, std::string_view speaker, std::string_view sentence) {
    return "<declencheur type=\"" + std::string(type) + "\" locuteur=\"" + std::string(speaker) + "\">" +
           std::string(sentence) + "</declencheur>";
}

// Compares whole lines, not substrings: an expected message must match everything that
// logLines(tag) leaves after the tag.
bool contains(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

long countOf(const std::vector<std::string>& lines, std::string_view line) {
    return std::count(lines.begin(), lines.end(), line);
}

}  // namespace

// MARK: final segments

TEST(SuggestionEngineTriggers, QuestionOfTheOtherSideFiresAndTheUsersOwnOnlyWhenAskedFor) {
    // The user's own question is tried with the setting off and on; the other side's question has
    // to fire while it is off.
    struct Case {
        Speaker speaker;
        bool answerMyOwnQuestions;
        bool fires;
    };
    for (const Case c : {Case{Speaker::other, false, true}, Case{Speaker::me, false, false},
                         Case{Speaker::me, true, true}}) {
        SCOPED_TRACE(std::string(toRaw(c.speaker)) + (c.answerMyOwnQuestions ? " (own questions on)" : ""));
        EngineHarness h;
        h.setSettings([&](SettingsData& s) { s.answerMyOwnQuestions = c.answerMyOwnQuestions; });
        h.say(c.speaker, std::string(kBudgetQuestion));
        // The count means something only once the engine is idle. Read earlier, a zero could just
        // be a generation that had not reached the backend yet.
        h.settle();
        // A fatal check, because lastRequest() below needs at least one request.
        ASSERT_EQ(h.backend->streamCount(), c.fires ? 1u : 0u);
        if (c.fires) {
            EXPECT_EQ(triggerOf(h.lastRequest()), triggerElement("question", toRaw(c.speaker), kBudgetQuestion));
        }
    }
}

// The first line ends with a question mark and still must not fire, so punctuation alone is not a
// trigger. All three come from one speaker with no turn of the user between them, so together they
// must stay silent too.
TEST(SuggestionEngineTriggers, SmallTalkAndFragmentsDoNotFire) {
    EngineHarness h;
    for (const char* text : {"Vous m'entendez bien ?", "Oui.", "D'accord, merci."}) h.say(Speaker::other, text);
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 0u);
}

TEST(SuggestionEngineTriggers, TwoSentencesEndingWithAQuestionFireWithTheWholeTriggerText) {
    EngineHarness h;
    // The question is the second sentence, yet the expected trigger holds both: the engine keeps
    // the text around the question, not just the part that matched.
    const std::string text = "Nous avons regardé votre offre hier soir. Quel est le délai de mise en place ?";
    h.say(Speaker::other, text);
    h.settle();
    ASSERT_EQ(h.backend->streamCount(), 1u);
    EXPECT_EQ(triggerOf(h.lastRequest()), triggerElement("question", "Interlocuteur", text));
    // The bracket holds the trigger type and then the reason, here the question mark itself.
    EXPECT_TRUE(contains(h.logLines("engine"), "→ LLM claude-haiku-5-5 [question: ?]"));
}

TEST(SuggestionEngineTriggers, TriggerTextGathersTheSpeakersRecentRun) {
    EngineHarness h;
    h.say(Speaker::other, "Nous avons regardé votre offre hier soir.");
    // Four seconds on the manual clock leave the two utterances in the same run. The expected
    // trigger joins them with one space, and the single request shows that the first sentence did
    // not fire by itself.
    h.clock.advance(4s);
    h.say(Speaker::other, "Quel est le délai de mise en place ?");
    h.settle();
    ASSERT_EQ(h.backend->streamCount(), 1u);
    EXPECT_EQ(triggerOf(h.lastRequest()),
              triggerElement("question", "Interlocuteur",
                             "Nous avons regardé votre offre hier soir. Quel est le délai de mise en place ?"));
}

// The same sentence is said with and without notes, so the only thing that can make it fire is its
// overlap with them. Kubernetes and Terraform appear in both texts, which gives the "2 termes" of
// the logged reason.
TEST(SuggestionEngineTriggers, WordsSharedWithTheNotesMakeARecall) {
    const std::string sentence = "Nous utilisons Kubernetes et Terraform en production.";
    for (const bool withNotes : {false, true}) {
        SCOPED_TRACE(withNotes ? "with notes" : "without notes");
        EngineHarness h;
        if (withNotes)
            h.setSettings([](SettingsData& s) { s.extraContext = "Le client migre vers Kubernetes avec Terraform."; });
        h.say(Speaker::other, sentence);
        h.settle();
        ASSERT_EQ(h.backend->streamCount(), withNotes ? 1u : 0u);
        if (withNotes) {
            EXPECT_EQ(triggerOf(h.lastRequest()), triggerElement("recall", "Interlocuteur", sentence));
            EXPECT_TRUE(contains(h.logLines("engine"), "→ LLM claude-haiku-5-5 [recall: recoupe le contexte (2 termes)]"));
        }
    }
}

// MARK: early trigger on partial segments

TEST(SuggestionEngineEarlyTrigger, FiresOnTheSecondIdenticalPartialOnlyForQuestionsAndObjections) {
    struct Case {
        const char* partial;
        bool fires;
    };
    for (const Case c : {Case{"Quel est votre budget pour ce projet", true},
                         Case{"C'est vraiment trop cher pour nous", true},
                         Case{"On voudrait un outil pour suivre nos ventes", false},  // a need waits for the final
                         Case{"Quel budget total", false}}) {                         // fewer than four words
        SCOPED_TRACE(c.partial);
        EngineHarness h;
        // The partials share one id, as successive versions of one segment do. Fresh ids would
        // make them unrelated segments.
        const Uuid id = Uuid::random();
        h.engine->ingest(h.segment(Speaker::other, c.partial, false, id));
        // Settling here pins the silence to the first partial. Without it, a firing on the first
        // could not be told from one on the second.
        h.settle();
        EXPECT_EQ(h.backend->streamCount(), 0u) << "a first partial never fires";
        h.engine->ingest(h.segment(Speaker::other, c.partial, false, id));
        h.engine->ingest(h.segment(Speaker::other, c.partial, false, id));  // a third one never fires again
        h.settle();
        EXPECT_EQ(h.backend->streamCount(), c.fires ? 1u : 0u);
        if (c.fires) {
            // Early firings are recognised in two ways: the partial's words are in the trigger,
            // and the logged reason ends with the "anticipé" mark.
            EXPECT_NE(triggerOf(h.lastRequest()).find(c.partial), std::string::npos);
            const auto lines = h.logLines("engine");
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.ends_with(", anticipé]"); }));
        }
    }
}

// Each version adds words, so no two in a row are identical. The last one is the very text that
// fires in the test above when repeated, which shows that the repetition is what counts, not the
// wording.
TEST(SuggestionEngineEarlyTrigger, ChangedPartialDoesNotFire) {
    EngineHarness h;
    const Uuid id = Uuid::random();
    h.engine->ingest(h.segment(Speaker::other, "Quel est votre budget", false, id));
    h.engine->ingest(h.segment(Speaker::other, "Quel est votre budget pour", false, id));
    h.engine->ingest(h.segment(Speaker::other, "Quel est votre budget pour ce projet", false, id));
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 0u);
}

TEST(SuggestionEngineEarlyTrigger, FinalCoveredByTheEarlyFiringIsSkippedAndADifferentOneFires) {
    struct Case {
        const char* final;
        std::size_t streams;
    };
    // The longer final has 14 words, 13 of them distinct, and the partial's seven cover about
    // half. That is under 70 %, so it fires a second time. The shorter one reaches 7/9, about 78
    // %: the repeat filter would let it through, so its silence comes from the early firing alone.
    const char* partial = "Quel est votre budget pour ce projet";
    // 7 of 9 words: covered by the early firing (70 %), yet not a repeat (80 %).
    for (const Case c : {Case{"Quel est votre budget pour ce projet cette année ?", 1},
                         Case{"Quel est votre budget pour ce projet et pour la maintenance annuelle du logiciel ?", 2}}) {
        SCOPED_TRACE(c.final);
        EngineHarness h;
        const Uuid id = Uuid::random();
        h.engine->ingest(h.segment(Speaker::other, partial, false, id));
        h.engine->ingest(h.segment(Speaker::other, partial, false, id));
        // The final keeps the id of its partials, which ties it to the early firing.
        h.engine->ingest(h.segment(Speaker::other, c.final, true, id));
        h.settle();
        EXPECT_EQ(h.backend->streamCount(), c.streams);
    }
}

// MARK: repeat filter and cooldown

TEST(SuggestionEngineGates, RepeatFilterOverNinetySecondsAndMoreThanEightyPercentOverlap) {
    struct Case {
        const char* second;
        std::chrono::seconds after;
        bool fires;
    };
    // Five words, the base of the ratios below. Adding "global" gives 5/6, about 83 %, which is
    // blocked; dropping "annuel" gives 4/5, exactly 80 %, which passes because the limit must be
    // exceeded. The 91 s case repeats the sentence word for word just outside the ninety seconds.
    const char* first = "Quel est votre budget annuel ?";
    for (const Case c : {Case{first, 30s, false},
                         Case{"Quel est votre budget annuel global ?", 30s, false},  // 5/6 of the words
                         Case{"Quel est votre budget ?", 30s, true},                 // exactly 4/5: not blocked
                         Case{first, 91s, true}}) {
        SCOPED_TRACE(std::string(c.second) + " after " + std::to_string(c.after.count()) + " s");
        EngineHarness h;
        h.say(Speaker::other, first);
        h.clock.advance(c.after);
        h.say(Speaker::other, c.second);
        h.settle();
        // The first question accounts for one request in every case, so 1 means that the second
        // was blocked.
        EXPECT_EQ(h.backend->streamCount(), c.fires ? 2u : 1u);
    }
}

// Timeline on the manual clock: a claim fires at 0 s, another is dropped at 3 s, a question fires
// at 3 s and a last claim fires at 6 s.
TEST(SuggestionEngineGates, ClaimsWithinFiveSecondsAreDroppedButQuestionsAreNot) {
    EngineHarness h;
    h.say(Speaker::other, "C'est vraiment trop cher pour notre équipe actuelle.");
    // Without this turn the next claim could be gathered with the first one into a single trigger
    // text.
    h.say(Speaker::me, std::string(kBreak));
    h.clock.advance(3s);
    h.say(Speaker::other, "On a déjà un outil interne qui fait ça très bien.");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 1u) << "a second claim 3 s later is dropped";

    h.say(Speaker::me, std::string(kBreak));
    h.say(Speaker::other, std::string(kBudgetQuestion));
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 2u) << "a question 3 s after a claim fires";

    h.say(Speaker::me, std::string(kBreak));
    // The dropped claim and the question are both just 3 s old at this point. That the next claim
    // fires shows that neither of them restarted the five seconds.
    h.clock.advance(3s);  // 6 s after the claim that fired
    h.say(Speaker::other, "Notre problème principal reste la qualité des données clients.");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 3u);
}

// Four requests are expected: two for the same typed question, which differs only in surrounding
// blanks, and two for the instant helps. Both helps come after startSession, so they repeat each
// other whatever a new session clears.
TEST(SuggestionEngineGates, TypedQuestionsAndInstantHelpSkipTheRepeatFilter) {
    EngineHarness h;
    h.engine->ask("Quel est le prix ?");
    h.engine->ask("  Quel est le prix ?\n");
    h.engine->ask(" \n ");  // blank: nothing
    h.engine->startSession({});
    h.engine->triggerInstantHelp();
    h.engine->triggerInstantHelp();
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 4u);
}

// MARK: rate limit, cap, key

TEST(SuggestionEngineGates, TwentyCallsPerMinuteWithAPauseNoticeAtMostEveryThirtySeconds) {
    const std::string pause = "Beaucoup de demandes d'un coup : Orva fait une courte pause";
    EngineHarness h;
    // The clock stands still during the loop, so all twenty calls carry the same time and leave
    // the window together.
    for (int i = 0; i < 20; ++i) h.engine->ask("Question " + std::to_string(i) + " ?");
    h.settle();
    ASSERT_EQ(h.backend->streamCount(), 20u);
    EXPECT_TRUE(h.recorder.notices().empty());

    // The twenty-first call at 0 s is refused with a notice. The one at 10 s is refused without,
    // being within thirty seconds of it.
    h.engine->ask("Une de trop ?");
    h.clock.advance(10s);
    h.engine->ask("Encore une ?");
    // There is no settle() before this check: the notice of a refused call has to be delivered by
    // the time ask() returns.
    EXPECT_EQ(h.recorder.notices(), std::vector<std::string>{pause});

    h.clock.advance(21s);  // 31 s after the notice, the window is still full
    h.engine->ask("Et celle-ci ?");
    EXPECT_EQ(h.recorder.notices(), (std::vector<std::string>{pause, pause}));
    // The thirty-second limit applies to notices, not to the log: three refusals, at 0, 10 and 31
    // s, leave three lines but two notices.
    EXPECT_EQ(countOf(h.logLines("cost"), "limite de 20 demandes par minute atteinte : demande ignorée"), 3);

    h.clock.advance(30s);  // 61 s after the first twenty
    h.engine->ask("Enfin ?");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 21u);
}

TEST(SuggestionEngineGates, SpendingCapIsNoticedOncePerSessionAndANewSessionResumes) {
    const std::string capNotice = "Plafond de dépense atteint — LLM désactivé";
    EngineHarness h;
    h.cost->record("claude-test", LLMUsage{1'000'000, 0, 0, 0});  // $5, the default cap
    h.engine->ask("Quel est le prix ?");
    // Refused like the first question, but without a second notice or a second log line.
    h.engine->ask("Et le délai ?");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 0u);
    EXPECT_EQ(h.recorder.notices(), std::vector<std::string>{capNotice});
    EXPECT_EQ(countOf(h.logLines("cost"), "plafond atteint"), 1);

    // A new session clears two things: the spending, so that the next question goes out, and the
    // memory of having shown the notice, so that reaching the cap again shows it once more.
    h.engine->startSession({});  // totals start again at zero
    EXPECT_EQ(h.cost->snapshot().calls, 0);
    h.engine->ask("Quel est le prix ?");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 1u);

    h.cost->record("claude-test", LLMUsage{1'000'000, 0, 0, 0});
    h.engine->ask("Et le délai ?");
    h.settle();
    EXPECT_EQ(h.recorder.notices(), (std::vector<std::string>{capNotice, capNotice}));
}

// Unlike the cap, a missing key is reported each time, even for the same question twice in a row.
TEST(SuggestionEngineGates, MissingKeyIsNoticedOnEveryAttempt) {
    const std::string missing = "Clé API manquante (Réglages)";
    EngineHarness h;
    h.setApiKey(std::nullopt);
    h.engine->ask("Quel est le prix ?");
    h.engine->ask("Quel est le prix ?");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 0u);
    EXPECT_EQ(h.recorder.notices(), (std::vector<std::string>{missing, missing}));

    // The key is read again at the next question, so entering one takes effect without starting a
    // new session.
    h.setApiKey("sk-saisie");
    h.engine->ask("Quel est le prix ?");
    h.settle();
    EXPECT_EQ(h.backend->streamCount(), 1u);
}

// MARK: backend cache

TEST(SuggestionEngineBackend, BuiltOncePerSettingsKeyIncludingTheConfidentialMode) {
    // All the steps share one harness, so their changes add up. The expected numbers are running
    // totals of factory calls, which makes the order of the steps part of the test.
    EngineHarness h;
    struct Step {
        const char* what;
        std::function<void()> change;
        int factoryCalls;
    };
    // Six of the ten steps build a backend: first use, API key, workspace, confidential mode,
    // local server and server address. A new model name or local model tag must reuse the one
    // already built.
    const std::vector<Step> steps{
        {"first use", [] {}, 1},
        {"same settings", [] {}, 1},
        {"another model name", [&] { h.setSettings([](SettingsData& s) { s.fastModel = "claude-autre"; }); }, 1},
        {"another API key", [&] { h.setApiKey("sk-autre"); }, 2},
        {"a workspace", [&] { h.setSettings([](SettingsData& s) { s.anthropicWorkspaceID = "ws-1"; }); }, 3},
        {"confidential mode on", [&] { h.setSettings([](SettingsData& s) { s.confidentialMode = true; }); }, 4},
        {"still confidential", [] {}, 4},
        {"local server", [&] { h.setSettings([](SettingsData& s) { s.backend = LLMBackendKind::ollama; }); }, 5},
        {"local model tag", [&] { h.setSettings([](SettingsData& s) { s.ollamaModel = "mistral"; }); }, 5},
        {"server address", [&] { h.setSettings([](SettingsData& s) { s.ollamaURL = "http://127.0.0.1:9999"; }); }, 6},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        h.engine->ask("Question " + std::to_string(++n) + " ?");
        // Checked before settle(), so the backend has to be chosen within ask() itself.
        EXPECT_EQ(h.factoryCalls(), step.factoryCalls);
    }
    h.settle();
    // The harness's factory hands out the same fake each time, so this total spans all the
    // rebuilds. Ten requests also stay below the limit of twenty per minute.
    EXPECT_EQ(h.backend->streamCount(), steps.size());
}

TEST(SuggestionEngineBackend, SessionStartAndPrewarmWarmTheBackend) {
    EngineHarness h;
    h.engine->startSession({});
    // Waits for the count instead of reading it, so the warm-up may run on another thread.
    h.backend->waitForPrewarms(1);
    h.engine->prewarm();
    h.backend->waitForPrewarms(2);
    // The explicit prewarm finds the backend that the session start had already built.
    EXPECT_EQ(h.factoryCalls(), 1);
}

// MARK: sessions

TEST(SuggestionEngineSession, StartEmptiesTheMemoryAndLogsThePromptAndDocuments) {
    EngineHarness h;
    // Said before any session is open, and kept in memory nonetheless: startSession has to remove
    // it, or "fournisseur" would show up in the transcript of the next request.
    h.say(Speaker::other, "Nous avons signé avec un autre fournisseur hier.");
    h.engine->startSession({});
    h.engine->ask("Quel est le prix ?");
    h.settle();
    EXPECT_EQ(h.lastRequest().user.find("fournisseur"), std::string::npos);
    EXPECT_TRUE(contains(h.logLines("engine"), "session démarrée · prompt: repli intégré · contexte: 0 doc(s)"));
}

TEST(SuggestionEngineSession, StopCancelsTheGenerationSilentlyAndLeavesItsSuggestion) {
    // Two ways for a stopped reply to end. The first honours the stop and throws CancellationError
    // by itself. The second ignores the stop and fails with an ordinary error once released, which
    // must stay just as silent.
    struct Case {
        const char* what;
        std::exception_ptr onStop;  // what the held reply ends with
    };
    for (const Case& c : {Case{"cancellation", nullptr},
                          Case{"transport error", std::make_exception_ptr(std::runtime_error("connexion coupée"))}}) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.backend->responder = [&](const LLMRequest&) {
            Script s = reply({"ANSWER: Premier"});
            s.hold = true;
            s.honoursStop = c.onStop == nullptr;
            s.failure = c.onStop;
            return s;
        };
        h.engine->startSession({});
        h.engine->ask("Quel est le prix ?");
        // The first text must have been delivered before the stop. Otherwise the stop could win
        // the race and there would be no suggestion left to check.
        h.recorder.waitForEntries(1);
        h.engine->stopSession();
        // The reply that ignores the stop waits for this release; without it settle() would not
        // return. The other one is woken by the stop itself.
        if (c.onStop) h.backend->release();
        // Also makes it possible to replace the responder below, which is assigned without the
        // backend's lock and must not be in use at that moment.
        h.settle();
        const auto events = h.recorder.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<SuggestionUpdate>(events[0]));
        EXPECT_TRUE(h.recorder.notices().empty());

        // The stopped generation is no longer running: a new one retracts nothing.
        h.backend->responder = [](const LLMRequest&) { return reply({"ANSWER: Second"}); };
        h.engine->ask("Et le délai ?");
        h.settle();
        for (const auto& event : h.recorder.events()) {
            EXPECT_FALSE(std::holds_alternative<SuggestionRetract>(event));
        }
    }
}

// Operations run one at a time in call order: one called from another thread
// while a firing waits on the keychain waits for that firing to end.
TEST(SuggestionEngineOrder, OperationCalledDuringAFiringRunsAfterIt) {
    // The generates flag tells whether the firing is sure to reach the backend. After a stop it
    // may be cancelled before that, so waiting for a request could run into the deadlock guard.
    struct Case {
        const char* what;
        std::function<void(SuggestionEngine&)> second;
        std::function<void(EngineHarness&)> check;
        bool generates = false;
    };
    const std::vector<Case> cases = {
        {"a stop cancels the generation the firing started",
         [](SuggestionEngine& engine) { engine.stopSession(); },
         [](EngineHarness& h) {
             // A stop that ran in the middle of the firing would find no generation to cancel. The
             // reply would then go on after the release and show "Trop tard".
             EXPECT_TRUE(h.recorder.events().empty()) << "a suggestion was shown after the call ended";
         }},
        {"new screen text is not in the request already being built",
         [](SuggestionEngine& engine) { engine.updateScreenContext("Diapositive secrète"); },
         [](EngineHarness& h) {
             ASSERT_EQ(h.backend->streamCount(), 1u);
             for (const auto& block : h.lastRequest().systemBlocks)
                 EXPECT_EQ(block.find("Diapositive secrète"), std::string::npos);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.backend->responder = [](const LLMRequest&) {
            Script s;
            s.hold = true;  // until released, or cancelled by a stop
            s.afterRelease = {"ANSWER: Trop tard"};
            return s;
        };
        h.engine->startSession({});

        // Two signals hold the firing in the middle: reading tells the test that the key is being
        // read, and resume lets the read return.
        std::promise<void> reading;
        std::promise<void> resume;
        // Shared because the hook is stored in a std::function, which needs a copyable callable,
        // and a plain future can only be moved.
        std::shared_future<void> resumed = resume.get_future().share();
        // Installed after startSession, so that a key read made there cannot use up the hook and
        // block this thread before anyone can resume it. The hook runs once, which matters because
        // a second set_value() would throw.
        h.onNextApiKeyRead([&reading, resumed] {
            reading.set_value();
            resumed.wait();
        });
        std::thread first([&] { h.engine->ask("Quel est le prix ?"); });
        reading.get_future().wait();  // the firing is reading the keychain

        // The async policy is explicit: a deferred call would not start, and wait_for would report
        // deferred instead of a timeout.
        auto second = std::async(std::launch::async, [&] { c.second(*h.engine); });
        // Without ordering the second call would finish at once, inside the firing.
        EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
        // Must come before the join: the first thread is blocked in the hook until then, and the
        // second call is queued behind it.
        resume.set_value();
        first.join();
        second.get();

        // The generation runs on its own thread: a release only lets replies
        // already held go on, so wait for the one a firing that went ahead started.
        if (c.generates) h.backend->waitForStreams(1);
        h.backend->release();
        h.settle();
        c.check(h);
    }
}

TEST(SuggestionEngineSession, InstantHelpOutsideASessionStartsOne) {
    EngineHarness h;
    h.engine->triggerInstantHelp();
    h.settle();
    EXPECT_TRUE(contains(h.logLines("engine"), "session démarrée · prompt: repli intégré · contexte: 0 doc(s)"));
    EXPECT_EQ(h.backend->streamCount(), 1u);
}

// MARK: manual help

TEST(SuggestionEngineManual, InstantHelpSentenceAndReason) {
    const std::string fallback = "Que dire ou quelle question poser maintenant selon le contexte de la réunion ?";
    // In each case the reason is the trimmed instruction, or "aide immédiate" when there is none
    // or it is blank.
    struct Case {
        const char* what;
        std::vector<std::pair<Speaker, std::string>> said;
        std::optional<std::string> instruction;
        std::string sentence;
        std::string reason;
    };
    const std::string question(kBudgetQuestion);
    const std::vector<Case> cases{
        {"nothing said, no instruction", {}, std::nullopt, fallback, "aide immédiate"},
        {"nothing said, blank instruction", {}, "  \n", fallback, "aide immédiate"},
        {"nothing said, an instruction", {}, " Propose une remise ", "Propose une remise", "Propose une remise"},
        {"a question of the other side and an instruction",
         {{Speaker::other, question}, {Speaker::me, std::string(kBreak)}},
         "Propose une remise",
         question + " — Consigne immédiate : Propose une remise",
         "Propose une remise"},
        {"only the user spoke", {{Speaker::me, std::string(kBreak)}}, std::nullopt, std::string(kBreak),
         "aide immédiate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h;
        h.engine->startSession({});
        for (const auto& [speaker, text] : c.said) h.say(speaker, text);
        // The other side's question fires by itself. Settling first puts that request into the
        // count taken next, so the increase of one belongs to the instant help.
        h.settle();
        const std::size_t before = h.backend->streamCount();
        h.engine->triggerInstantHelp(c.instruction);
        h.settle();
        ASSERT_EQ(h.backend->streamCount(), before + 1);
        const LLMRequest request = h.lastRequest();
        // Instant help adds no turn: the transcript holds only what was said.
        std::string transcript;
        for (const auto& [speaker, text] : c.said)
            transcript += (transcript.empty() ? "" : "\n") + ("[" + std::string(toRaw(speaker)) + "] ") + text;
        // The speaker in the trigger is the other side even when the sentence is the user's own.
        // With nothing said, the transcript is an empty line between its tags.
        EXPECT_EQ(request.user, "<transcription>\n" + transcript + "\n</transcription>\n" +
                                    triggerElement("question", "Interlocuteur", c.sentence));
        EXPECT_TRUE(contains(h.logLines("engine"), "→ LLM claude-haiku-5-5 [question: " + c.reason + "]"));
    }
}

TEST(SuggestionEngineManual, TypedQuestionJoinsTheTranscriptAsTheOtherSide) {
    EngineHarness h;
    h.engine->ask("  Quel est le prix ?  ");
    h.settle();
    // The question is there twice, as a turn of the other side and as the trigger, trimmed in both
    // places.
    EXPECT_EQ(h.lastRequest().user,
              "<transcription>\n[Interlocuteur] Quel est le prix ?\n</transcription>\n" +
                  triggerElement("question", "Interlocuteur", "Quel est le prix ?"));
    EXPECT_TRUE(contains(h.logLines("engine"), "→ LLM claude-haiku-5-5 [question: test manuel]"));
}

// MARK: rolling summary

namespace {

// Summaries and suggestions go through the same fake backend; the first system block tells them
// apart. The emptiness check comes first because it guards the index.
bool isSummaryRequest(const LLMRequest& request) {
    return !request.systemBlocks.empty() && request.systemBlocks[0] == RollingSummary::kSystemPrompt;
}

// The turns are the user's and ask nothing, so they fire no suggestion: a request sent while they
// are said is a summary. The numbers start at 1, which lets the tests tell which turns were
// folded.
void sayTurns(EngineHarness& h, int count) {
    for (int i = 1; i <= count; ++i) {
        h.clock.advance(1s);
        h.say(Speaker::me, "tour " + std::to_string(i));
    }
}

}  // namespace

TEST(SuggestionEngineSummary, SummaryOfTheOldestTurnsLandsInTheSession) {
    EngineHarness h;
    h.backend->responder = [](const LLMRequest& request) {
        return isSummaryRequest(request) ? reply({"Le client veut 40 licences."}) : reply({"NONE"});
    };
    h.engine->startSession({});
    sayTurns(h, 31);
    // The summary must have landed before the question is asked, since the request carries what
    // the memory holds at that moment.
    h.settle();
    h.engine->ask("Quel est le prix ?");
    h.settle();
    // The eighteen oldest turns are no longer sent word for word; the summary stands ahead of the
    // transcript, which starts at turn 19.
    EXPECT_TRUE(h.lastRequest().user.starts_with(
        "<resume>\nLe client veut 40 licences.\n</resume>\n<transcription>\n[Moi] tour 19\n"));
}

TEST(SuggestionEngineSummary, WithoutABackendOrOverTheCapTheOldestTurnsFoldRaw) {
    for (const bool overCap : {false, true}) {
        SCOPED_TRACE(overCap ? "over the cap" : "no backend");
        EngineHarness h;
        h.engine->startSession({});
        // Recorded after startSession, which sets the totals back to zero and would wipe the
        // spending.
        if (overCap)
            h.cost->record("claude-test", LLMUsage{1'000'000, 0, 0, 0});
        else
            h.setApiKey(std::nullopt);
        sayTurns(h, 31);
        h.settle();
        EXPECT_EQ(h.backend->streamCount(), 0u);

        // Both obstacles are lifted in both cases so that the question can go out and show the
        // memory. With $5 already spent, a cap of 0 lets it through, so 0 means no limit here.
        h.setApiKey("sk-test");
        h.cost->setCapUSD(0);
        h.engine->ask("Quel est le prix ?");
        h.settle();
        // Each folded turn is written as a space, the speaker and the text, hence the leading
        // space. The next check finds turn 16 right before the closing tag, so turns 1 to 16 were
        // folded.
        EXPECT_TRUE(h.lastRequest().user.starts_with("<resume>\n Moi: tour 1 Moi: tour 2 "));
        EXPECT_NE(h.lastRequest().user.find("Moi: tour 16\n</resume>"), std::string::npos);
    }
}

TEST(SuggestionEngineSummary, LateSummaryOfThePreviousCallNeverReachesTheNextOne) {
    EngineHarness h;
    h.backend->responder = [](const LLMRequest& request) {
        // Only summaries are held. If suggestions were held too, the question asked after the
        // release would wait for another one and settle() would not return.
        if (!isSummaryRequest(request)) return reply({"NONE"});
        Script held;
        held.hold = true;
        held.afterRelease = {"Résumé de l'appel précédent."};
        return held;
    };
    h.engine->startSession({});
    sayTurns(h, 31);
    // The old summary must be under way before the second session starts, or there would be
    // nothing late to test.
    h.backend->waitForStreams(1);

    h.engine->startSession({});
    h.say(Speaker::me, "nouvel appel un");
    h.say(Speaker::me, "nouvel appel deux");
    h.backend->release();
    h.settle();

    h.engine->ask("Quel est le prix ?");
    h.settle();
    // Compared in full, not by its beginning: this rules out a summary block as well as any turn
    // of the previous call.
    EXPECT_EQ(h.lastRequest().user,
              "<transcription>\n[Moi] nouvel appel un\n[Moi] nouvel appel deux\n[Interlocuteur] Quel est le prix ?\n"
              "</transcription>\n" +
                  triggerElement("question", "Interlocuteur", "Quel est le prix ?"));
}

}  // namespace suggestionEngineTests
