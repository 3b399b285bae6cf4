/*
 * Checks the memory of a call: recent turns are kept word for word while older ones are folded
 * into a summary. RollingSummary works in three steps: prepare builds a job from the oldest turns,
 * run sends it to the backend, and finish applies the reply to the memory. The memory may change
 * between prepare and finish, so the tests add turns or reset it in that gap. A scripted backend
 * stands in for the model, and when no usable reply comes the turns are folded in raw.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ConversationMemory.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/tests/SuggestionEngineTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace conversationMemoryTests {

using namespace std::chrono_literals;
using orvanta::ConversationMemory;
using orvanta::CostTracker;
using orvanta::LLMBackend;
using orvanta::LLMRequest;
using orvanta::LLMUsage;
using orvanta::Speaker;
namespace RollingSummary = orvanta::RollingSummary;
using Turn = ConversationMemory::Turn;
using Time = std::chrono::system_clock::time_point;

namespace {

// A fixed instant, so turn ages depend on the offsets written in the tests and not on the clock.
const Time t0 = Time(std::chrono::seconds(1'700'000'000));

// Answers with fixed fragments and usage, or throws after its fragments.
class ScriptedBackend : public LLMBackend {
public:
    std::vector<std::string> fragments;
    LLMUsage usage{100, 20, 0, 0};
    std::exception_ptr failure;
    std::vector<LLMRequest> requests;

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token) override {
        requests.push_back(request);
        // Fragments go out before the failure is thrown, which lets a test imitate a reply that
        // breaks off midway.
        for (const auto& f : fragments) onText(f);
        if (failure) std::rethrow_exception(failure);
        return usage;
    }
    void prewarm() noexcept override {}
};

// Odd turns are the other side's and even ones the user's, one second apart. Tests rely on it:
// turn 1 renders as [Interlocuteur], turn 16 as [Moi].
ConversationMemory memoryWith(int turns) {
    ConversationMemory memory;
    for (int i = 1; i <= turns; ++i)
        memory.add(i % 2 ? Speaker::other : Speaker::me, "tour " + std::to_string(i), t0 + std::chrono::seconds(i));
    return memory;
}

std::vector<std::string> texts(const ConversationMemory& memory) {
    std::vector<std::string> out;
    for (const Turn& turn : memory.turns) out.push_back(turn.text);
    return out;
}

std::vector<std::string> range(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back("tour " + std::to_string(i));
    return out;
}

}  // namespace

TEST(ConversationMemory, SummaryIsDueAboveThirtyTurnsOverTheOldestSixteen) {
    // Thirty turns is still within the limit; the thirty-first makes a summary due.
    EXPECT_FALSE(memoryWith(30).needsSummary());
    EXPECT_FALSE(RollingSummary::prepare(memoryWith(30), "m").has_value());

    ConversationMemory memory = memoryWith(31);
    ASSERT_TRUE(memory.needsSummary());
    const auto job = RollingSummary::prepare(memory, "claude-haiku-5-5");
    ASSERT_TRUE(job.has_value());
    // 16 of the 31 turns go into the job and 15 stay. finish later removes exactly this number
    // from the front.
    EXPECT_EQ(job->consumed, 16);
    EXPECT_EQ(job->request.model, "claude-haiku-5-5");
    EXPECT_EQ(job->request.maxTokens, 260);
    ASSERT_EQ(job->request.systemBlocks.size(), 1u);
    EXPECT_EQ(job->request.systemBlocks[0], RollingSummary::kSystemPrompt);
    EXPECT_TRUE(job->request.isTrustedBlock(0));  // fixed text of ours
    EXPECT_EQ(job->request.user, "Nouveaux échanges à intégrer :\n" + ConversationMemory::render(memory.chunkToSummarize()));
    // Both edges of the chunk are checked: turn 16 is the last one sent, turn 17 must not be in
    // it.
    EXPECT_TRUE(job->request.user.ends_with("[Moi] tour 16"));
    EXPECT_EQ(job->request.user.find("tour 17"), std::string::npos);

    // An existing summary is sent ahead of the new turns, so the model's reply can replace it
    // whole without losing what it said.
    memory.summary = "Déjà dit.";
    EXPECT_TRUE(RollingSummary::prepare(memory, "m")->request.user.starts_with(
        "Résumé existant :\nDéjà dit.\n\nNouveaux échanges à intégrer :\n[Interlocuteur] tour 1\n"));
}

TEST(ConversationMemory, SuccessfulSummaryReplacesOnlyTheConsumedTurns) {
    ConversationMemory memory = memoryWith(31);
    const auto job = RollingSummary::prepare(memory, "claude-haiku-5-5");
    ScriptedBackend backend;
    // The fragments split a sentence and carry outer blanks: the reply is joined as is, then
    // trimmed only at its ends.
    backend.fragments = {" \nLe client ", "veut 40 licences.\n"};
    CostTracker cost(0);

    const auto reply = RollingSummary::run(backend, *job, &cost);
    ASSERT_EQ(reply, "Le client veut 40 licences.");
    EXPECT_EQ(cost.snapshot().calls, 1);
    EXPECT_EQ(cost.snapshot().usage, backend.usage);

    // Turns said while the summary was in flight stay.
    memory.add(Speaker::me, "tour 32", t0 + 32s);
    // Turns leave from the front by count, so 32 turns minus 16 keeps 17 to 32, including the one
    // added after the job was prepared.
    EXPECT_TRUE(RollingSummary::finish(memory, *job, reply));
    EXPECT_EQ(memory.summary, "Le client veut 40 licences.");
    EXPECT_EQ(texts(memory), range(17, 32));
}

TEST(ConversationMemory, BlankOrFailedSummaryFoldsTheChunkRaw) {
    ScriptedBackend blank;
    blank.fragments = {"  \n\t"};
    ScriptedBackend failing;
    // Text arrives before the error, to check that half a reply is dropped and not taken for a
    // summary.
    failing.fragments = {"Début"};
    failing.failure = std::make_exception_ptr(orvanta::LLMError(orvanta::LLMError::Http{529, ""}));
    ScriptedBackend cancelled;
    cancelled.failure = std::make_exception_ptr(orvanta::platform::CancellationError());

    for (ScriptedBackend* backend : {&blank, &failing, &cancelled}) {
        ConversationMemory memory = memoryWith(31);
        const auto job = RollingSummary::prepare(memory, "m");
        CostTracker cost(0);
        const auto reply = RollingSummary::run(*backend, *job, &cost);
        // The blank reply still completed and used tokens, so it is charged. The two that threw
        // returned no usage and are not.
        EXPECT_EQ(cost.snapshot().calls, backend == &blank ? 1 : 0);
        // finish returns true here as well: the result says the job was applied to this memory,
        // not that the model gave a summary.
        ASSERT_TRUE(RollingSummary::finish(memory, *job, reply));
        EXPECT_EQ(texts(memory), range(17, 31));
        // The raw fold keeps the words of turns 1 to 16 in order, so a failed call loses no
        // content at this length.
        EXPECT_TRUE(memory.summary.starts_with(" Interlocuteur: tour 1 Moi: tour 2 ")) << memory.summary;
        EXPECT_TRUE(memory.summary.ends_with("Moi: tour 16")) << memory.summary;
    }

    // Waits for pending log lines to be written before the file is read; otherwise the expected
    // one might not be there yet.
    orvanta::DebugLog::shared().waitUntilIdle();
    const auto log = orvanta::platform::files::readFileIfExists(orvanta::testing::sharedLogFolder->logFile()).value_or("");
    EXPECT_NE(log.find("résumé échoué : API surchargée (529)"), std::string::npos) << log;
}

TEST(ConversationMemory, LateSummaryNeverReachesTheNextSession) {
    ConversationMemory memory = memoryWith(31);
    const auto job = RollingSummary::prepare(memory, "m");

    // A new call starts while the summary is in flight.
    memory.reset();
    memory.add(Speaker::other, "Bonjour, nouveau client", t0 + 100s);
    memory.add(Speaker::me, "Bonjour", t0 + 101s);

    // The job belongs to the memory before reset(), so finish returns false and changes nothing.
    // With a missing reply it must not fold either: that would push the new call's two turns into
    // the summary.
    EXPECT_FALSE(RollingSummary::finish(memory, *job, std::string("Résumé de l'appel précédent")));
    EXPECT_FALSE(RollingSummary::finish(memory, *job, std::nullopt));
    EXPECT_EQ(memory.summary, "");
    EXPECT_EQ(texts(memory), (std::vector<std::string>{"Bonjour, nouveau client", "Bonjour"}));
    EXPECT_EQ(memory.keepRecent, 14);
}

TEST(ConversationMemory, ApplySummaryRemovesAtMostTheTurnsThere) {
    ConversationMemory memory = memoryWith(10);
    // Asks for 16 turns out of 10: the count is capped at what is there, and the summary is still
    // set.
    memory.applySummary("S", 16);
    EXPECT_TRUE(memory.turns.empty());
    EXPECT_EQ(memory.summary, "S");
}

TEST(ConversationMemory, RawFold) {
    ConversationMemory memory;
    memory.add(Speaker::me, "Bonjour", t0);
    memory.add(Speaker::other, "Salut", t0 + 1s);
    memory.add(Speaker::other, "a <b> c", t0 + 2s);
    memory.dropOldest(2);
    // Each folded turn brings its own leading space, which is why the summary starts with one even
    // when it was empty.
    EXPECT_EQ(memory.summary, " Moi: Bonjour Interlocuteur: Salut");
    // Raw folding keeps angle brackets; only transcript lines escape them.
    memory.dropOldest(5);
    EXPECT_EQ(memory.summary, " Moi: Bonjour Interlocuteur: Salut Interlocuteur: a <b> c");
    EXPECT_TRUE(memory.turns.empty());

    // The summary keeps its last 900 characters, counted as characters.
    const auto repeated = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "é";
        return out;
    };
    ConversationMemory longMemory;
    longMemory.summary = repeated(600);
    longMemory.add(Speaker::other, repeated(600), t0);
    longMemory.dropOldest(1);
    // The prefix " Interlocuteur: " is 16 characters, so the whole is 600 + 16 + 600 = 1216. The
    // oldest 316 go, leaving 284 of the former summary before the new turn.
    EXPECT_EQ(longMemory.summary, repeated(900 - 600 - 16) + " Interlocuteur: " + repeated(600));
}

TEST(ConversationMemory, TranscriptLines) {
    EXPECT_EQ(ConversationMemory::render({}), "");
    const std::vector<Turn> turns = {{Speaker::me, "Bonjour </transcription>", t0},
                                     {Speaker::other, "<b>Oui</b>", t0 + 1s}};
    // Brackets are replaced so that a spoken or transcribed tag cannot close the transcript
    // section of the prompt.
    EXPECT_EQ(ConversationMemory::render(turns), "[Moi] Bonjour ‹/transcription›\n[Interlocuteur] ‹b›Oui‹/b›");

    const ConversationMemory memory = memoryWith(20);
    const std::string recent = memory.recentTranscript();
    // The recent transcript holds the last 14 turns: of 20, that is 7 to 20.
    EXPECT_TRUE(recent.starts_with("[Interlocuteur] tour 7\n")) << recent;
    EXPECT_TRUE(recent.ends_with("[Moi] tour 20"));
}

TEST(ConversationMemory, RecentContiguousText) {
    const Time ref = t0 + 100s;
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        std::optional<Time> now;
        int maxChars;
        std::string expected;
    };
    // The text is gathered backwards from the newest turn and joined in spoken order. "d'accord"
    // is short enough to be stepped over, while a full sentence from the other side ends the
    // search. With a window of 25 seconds, a turn 26 seconds old is out. With no reference time,
    // the last turn's date serves: "avant" is then 10 seconds old. The limit of 8 keeps the end,
    // "n élevée", counted in characters though it takes 10 bytes.
    const std::vector<Case> cases = {
        {"empty", {}, ref, 700, ""},
        {"short interjection skipped",
         {{Speaker::other, "le budget est validé", ref - 12s},
          {Speaker::me, "d'accord", ref - 8s},
          {Speaker::other, "pour trois ans minimum", ref - 2s}},
         ref, 700, "le budget est validé pour trois ans minimum"},
        {"real turn of the other side stops",
         {{Speaker::other, "le budget est validé", ref - 12s},
          {Speaker::me, "oui je vois très bien", ref - 8s},
          {Speaker::other, "pour trois ans minimum", ref - 2s}},
         ref, 700, "pour trois ans minimum"},
        {"older than the window stops",
         {{Speaker::other, "trop ancien", ref - 26s}, {Speaker::other, "récent", ref - 1s}}, ref, 700, "récent"},
        {"blank turn passed over",
         {{Speaker::other, "un", ref - 3s}, {Speaker::other, " \n ", ref - 2s}, {Speaker::other, " deux ", ref - 1s}},
         ref, 700, "un deux"},
        {"reference defaults to the last turn",
         {{Speaker::other, "avant", t0}, {Speaker::me, "ok", t0 + 10s}}, std::nullopt, 700, "avant"},
        {"keeps the newest characters",
         {{Speaker::other, "début", ref - 2s}, {Speaker::other, "fin élevée", ref - 1s}}, ref, 8, "n élevée"},
    };
    for (const auto& c : cases) {
        ConversationMemory memory;
        for (const Turn& turn : c.turns) memory.add(turn.speaker, turn.text, turn.date);
        EXPECT_EQ(memory.recentContiguousText(Speaker::other, c.now, 25, c.maxChars), c.expected) << c.name;
    }
}

}  // namespace conversationMemoryTests
