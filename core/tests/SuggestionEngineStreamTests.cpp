// Streamed delivery: update and retract events, notices, latency lines and cost.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/SuggestionEngine.hpp"
#include "core/tests/SuggestionEngineTestSupport.hpp"
#include "platform/Http/HttpError.hpp"

namespace suggestionEngineStreamTests {

using namespace std::chrono_literals;
using namespace orvanta;
using orvanta::testing::EngineHarness;
using orvanta::testing::reply;
using orvanta::testing::Script;

namespace {

// Turns the recorded events into short texts such as "update #1 ...". The numbers come from idsOf,
// so expectations need not know the real ids. Notices are not among the events and have to be
// checked separately.
std::vector<std::string> described(const EngineHarness& h) {
    const auto events = h.recorder.events();
    const auto ids = orvanta::testing::idsOf(events);
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(orvanta::testing::describe(event, ids));
    return out;
}

}  // namespace

TEST(SuggestionEngineStream, AnswerGrowsWithEachFragmentAndEndsComplete) {
    EngineHarness h;
    h.backend->responder = [](const LLMRequest&) {
        // The label is split across two fragments, and nothing is shown until it is complete. Four
        // fragments therefore give three growing updates, followed by a last one that marks the
        // answer complete.
        Script s = reply({"ANS", "WER: Nous", " livrons", " en mars."});
        // The order is input, output, cache read, cache write, as the last latency line below
        // prints them.
        s.usage = LLMUsage{1200, 9, 800, 64};
        return s;
    };
    TranscriptSegment segment = h.segment(Speaker::other, "Quel est votre délai de livraison ?");
    // Speech ended 1.5 s before the current clock reading, which gives the 1500 ms below. The
    // harness clock is not moved during the test, so the other two latencies are 0 ms.
    segment.speechEndUptime = h.clock.uptimeSeconds() - 1.5;
    h.engine->ingest(segment);
    h.settle();

    EXPECT_EQ(described(h), (std::vector<std::string>{"update #1 RÉPONSE:Nous", "update #1 RÉPONSE:Nous livrons",
                                                      "update #1 RÉPONSE:Nous livrons en mars.",
                                                      "update #1 RÉPONSE:Nous livrons en mars. complete"}));
    for (const auto& event : h.recorder.events()) {
        // std::get throws on another kind of event, so the loop also fails if a retract was
        // recorded.
        const Suggestion& s = std::get<SuggestionUpdate>(event).suggestion;
        EXPECT_EQ(s.model, "claude-haiku-5-5");
        EXPECT_EQ(s.createdAt, h.clock.now());
    }
    EXPECT_TRUE(h.recorder.notices().empty());

    const auto snapshot = h.cost->snapshot();
    EXPECT_EQ(snapshot.calls, 1);
    EXPECT_EQ(snapshot.usage, (LLMUsage{1200, 9, 800, 64}));
    EXPECT_EQ(h.logLines("latence"),
              (std::vector<std::string>{"texte→1er token = 0 ms (claude-haiku-5-5)", "fin de parole→affichage = 1500 ms ",
                                        "texte→réponse complète = 0 ms in=1200 cacheR=800 cacheW=64 out=9"}));
}

TEST(SuggestionEngineStream, DeclinedReplyIsCountedButShowsNothing) {
    // A label with no text behind it is treated like an explicit NONE.
    for (const char* answer : {"NONE", "", "ANSWER:"}) {
        SCOPED_TRACE(answer);
        EngineHarness h;
        h.backend->responder = [&](const LLMRequest&) { return reply({answer}); };
        h.engine->ask("Quel est le prix ?");
        h.settle();
        // The entries hold notices as well as events, so this rules out both.
        EXPECT_TRUE(h.recorder.entries().empty());
        EXPECT_EQ(h.cost->snapshot().calls, 1);
        EXPECT_EQ(h.logLines("engine").back(), "← NONE");
    }
}

// Without a key the offline stand-in answers live help: its canned answer is
// shown but is no paid call.
TEST(SuggestionEngineStream, AnAnswerOfTheOfflineStandInIsNotCounted) {
    EngineHarness h;
    h.backend->paid = false;
    h.backend->responder = [](const LLMRequest&) {
        Script s = reply({"ANSWER: Ottawa."});
        // Usage is given on purpose: the total below must stay empty too, not just the number of
        // calls.
        s.usage = LLMUsage{100, 10, 0, 0};
        return s;
    };
    h.engine->ask("Quelle est la capitale du Canada ?");
    h.settle();
    EXPECT_EQ(described(h).back(), "update #1 RÉPONSE:Ottawa. complete");
    EXPECT_EQ(h.cost->snapshot().calls, 0);
    EXPECT_EQ(h.cost->snapshot().usage, LLMUsage{});
}

TEST(SuggestionEngineStream, FailureAfterShownTextRetractsItWithOneNotice) {
    // Kept outside the responder so that the notice and the log line can be compared with its own
    // description.
    const LLMError error(LLMError::Http{529, "overloaded"});
    EngineHarness h;
    h.backend->responder = [&](const LLMRequest&) {
        // The fragment is delivered before the failure is raised, so there is text on the screen
        // to take back.
        Script s = reply({"INSIGHT: Il hésite"});
        s.failure = std::make_exception_ptr(error);
        return s;
    };
    h.engine->ask("Quel est le prix ?");
    h.settle();

    const auto entries = h.recorder.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(described(h), (std::vector<std::string>{"update #1 INTUITION:Il hésite", "retract #1"}));
    // entries() keeps events and notices in one sequence, here update, notice, retract;
    // described() alone could not show where the notice falls.
    EXPECT_EQ(std::get<std::string>(entries[1]), error.errorDescription()) << "the notice comes before the retract";
    EXPECT_EQ(h.cost->snapshot().calls, 0) << "a failed call costs nothing";
    EXPECT_EQ(h.logLines("engine").back(), "erreur LLM : " + *error.errorDescription());
}

TEST(SuggestionEngineStream, OtherErrorsReachTheUserWithTheirDescription) {
    EngineHarness h;
    h.backend->responder = [](const LLMRequest&) {
        Script s;
        // The script fails without delivering a fragment, and the error is not an LLMError, so its
        // what() text becomes the notice.
        s.failure = std::make_exception_ptr(std::runtime_error("connexion interrompue"));
        return s;
    };
    h.engine->ask("Quel est le prix ?");
    h.settle();
    EXPECT_EQ(h.recorder.notices(), std::vector<std::string>{"connexion interrompue"});
    // The retract is sent even though no update came before it.
    EXPECT_EQ(described(h), std::vector<std::string>{"retract #1"});
}

TEST(SuggestionEngineStream, BrokenConnectionIsShownInFrenchAndLoggedWithItsDetail) {
    EngineHarness h;
    h.backend->responder = [](const LLMRequest&) {
        Script s = reply({"INSIGHT: Il hésite"});
        s.failure = std::make_exception_ptr(orvanta::platform::http::HttpError(
            orvanta::platform::http::HttpErrorKind::transport, "Connection reset by peer"));
        return s;
    };
    h.engine->ask("Quel est le prix ?");
    h.settle();
    // The user sees a fixed French sentence; the English detail of the transport error goes to the
    // log, where the last check looks for it.
    EXPECT_EQ(h.recorder.notices(), std::vector<std::string>{"La connexion réseau a été interrompue."});
    EXPECT_EQ(described(h), (std::vector<std::string>{"update #1 INTUITION:Il hésite", "retract #1"}));
    EXPECT_NE(h.logLines("engine").back().find("Connection reset by peer"), std::string::npos);
}

TEST(SuggestionEngineStream, NewTriggerRetractsTheStreamingSuggestionBeforeItsOwnUpdate) {
    EngineHarness h;
    h.backend->responder = [&](const LLMRequest& request) {
        // Looks at the end of the request, where the trigger stands, because the transcript before
        // it can contain earlier questions as well.
        if (request.user.ends_with("Et le délai ?</declencheur>")) return reply({"ANSWER: Deux semaines."});
        Script s = reply({"ANSWER: Premier"});
        // Keeps the first stream open after its fragment, so the second question finds it still
        // running.
        s.hold = true;
        return s;
    };
    h.engine->ask("Quel est le prix ?");
    // Without this wait the second question could overtake the first fragment, and update #1 would
    // be missing.
    h.recorder.waitForEntries(1);
    h.engine->ask("Et le délai ?");
    h.settle();
    EXPECT_EQ(described(h), (std::vector<std::string>{"update #1 RÉPONSE:Premier", "retract #1",
                                                      "update #2 RÉPONSE:Deux semaines.",
                                                      "update #2 RÉPONSE:Deux semaines. complete"}));
    EXPECT_TRUE(h.recorder.notices().empty()) << "the superseded generation ends silently";
}

TEST(SuggestionEngineStream, SupersededGenerationNeverShowsItsSuggestionAgain) {
    // A backend that notices the stop late still delivers fragments and a
    // reply; none of it may reach the screen after the retract.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "ends with an error" : "ends normally");
        EngineHarness h;
        h.backend->responder = [&](const LLMRequest& request) {
            if (request.user.ends_with("Et le délai ?</declencheur>")) return reply({"ANSWER: Deux semaines."});
            Script s = reply({"ANSWER: Premier"});
            s.hold = true;
            // The scripted backend carries on after it has been told to stop, and delivers the
            // text in afterRelease once release() is called.
            s.honoursStop = false;
            s.afterRelease = {" et tardif."};
            if (fails) s.failure = std::make_exception_ptr(LLMError(LLMError::Transport{"coupure"}));
            return s;
        };
        h.engine->ask("Quel est le prix ?");
        h.recorder.waitForEntries(1);
        h.engine->ask("Et le délai ?");
        // Released only after the second question, so the late fragment, and the error in the
        // failing case, arrive when suggestion #1 has already been replaced.
        h.backend->release();
        h.settle();
        EXPECT_EQ(described(h), (std::vector<std::string>{"update #1 RÉPONSE:Premier", "retract #1",
                                                          "update #2 RÉPONSE:Deux semaines.",
                                                          "update #2 RÉPONSE:Deux semaines. complete"}));
        EXPECT_TRUE(h.recorder.notices().empty());
        // When the first call ends with an error, just the second is counted; when it ends
        // normally both are, although its late text was never shown.
        EXPECT_EQ(h.cost->snapshot().calls, fails ? 1 : 2) << "a completed call is paid for, shown or not";
    }
}

}  // namespace suggestionEngineStreamTests
