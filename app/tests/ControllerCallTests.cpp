#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tests/ControllerTestSupport.hpp"
#include "core/CostTracker.hpp"
#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/CallStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace orvanta::controllerCallTests {

using namespace orvanta::controllerTestSupport;

namespace {

// Declared as the general evidence type so it can go straight to callStateChanged; every detected
// call below uses it.
const CallEvidence meetingApp = NativeAppCall{"org.example.meet"};

// The factory hands out the same engine whatever kind is asked for, and the lambda's shared
// pointer keeps it alive as long as the options are.
HarnessOptions readyEngine() {
    auto engine = std::make_shared<QuietEngine>();
    return {.engine = [engine](SpeechEngineKind) { return engine; }};
}

// A controller started with a ready engine and the local model server.
struct Started : Harness {
    // The settings and the model server are set before the launch, and settle lets the engine
    // finish loading, so a test can start listening at once. The consent reminder is off to keep
    // its banner out of tests that do not ask for it.
    explicit Started(HarnessOptions options = readyEngine()) : Harness(std::move(options)) {
        controller->store().update([](SettingsData& s) { s.announceRecording = false; });
        useLocalModel();
        controller->applicationDidFinishLaunching();
        settle();
    }
};

// Builds the JSON answer a model would give: "Première" gives that headline and the summary
// "Résumé de Première". The followUp key is left out entirely when its body is empty.
std::string summaryReply(const std::string& headline, const std::string& followUpBody = "") {
    nlohmann::json answer = {{"headline", headline}, {"summary", "Résumé de " + headline}};
    if (!followUpBody.empty()) answer["followUp"] = {{"subject", "Suite"}, {"body", followUpBody}};
    return answer.dump();
}

}  // namespace

TEST(ControllerCalls, ADetectedCallWaitsForTheModelAndStartsOnceItIsReady) {
    auto engine = std::make_shared<HeldEngine>();
    Harness h({.engine = [engine](SpeechEngineKind) { return engine; }});
    h.controller->applicationDidFinishLaunching();
    // The load must be under way before the call arrives; otherwise the test would not be about a
    // model that is still loading.
    engine->waitUntilLoading();
    // Runs what is already queued while the engine is still held, so the model is not ready yet.
    h.queue.runPending();

    h.controller->callStateChanged(true, meetingApp);
    EXPECT_FALSE(h.controller->listening());
    // An empty value means no start is waiting. The value inside tells who asked: true for the
    // detector, which is why listeningIsAuto holds once the model is ready.
    EXPECT_EQ(h.controller->pendingStart(), std::optional<bool>(true));
    ASSERT_NE(h.overlay, nullptr);
    ASSERT_FALSE(h.overlay->banners.empty());
    EXPECT_EQ(h.overlay->banners.back(), std::make_pair(std::string("Orva : modèle de transcription en chargement…"), 6.0));

    engine->release(EngineReady{});
    h.settle();
    EXPECT_TRUE(h.controller->listening());
    EXPECT_TRUE(h.controller->listeningIsAuto()) << "still the detector's start";
    EXPECT_FALSE(h.controller->pendingStart());
    EXPECT_TRUE(h.overlay->hasBanner("Orva écoute (appel détecté)"));
}

TEST(ControllerCalls, TheTogglePendingOrRunningSuppressesRestartsUntilThatCallEnds) {
    // While the model loads, the toggle cancels the pending start.
    {
        auto engine = std::make_shared<HeldEngine>();
        Harness h({.engine = [engine](SpeechEngineKind) { return engine; }});
        h.controller->applicationDidFinishLaunching();
        engine->waitUntilLoading();
        h.controller->callStateChanged(true, meetingApp);
        ASSERT_TRUE(h.controller->pendingStart());
        h.controller->toggleListening();
        EXPECT_FALSE(h.controller->pendingStart());
        // Cancelling by hand also blocks automatic starts, so the same call cannot set off a new
        // one.
        EXPECT_TRUE(h.controller->autoSuppressed());
        engine->release(EngineReady{});
        h.settle();
        EXPECT_FALSE(h.controller->listening()) << "a cancelled start does not come back with the model";
    }
    Started h;
    h.controller->callStateChanged(true, meetingApp);
    ASSERT_TRUE(h.controller->listening());
    h.controller->toggleListening();
    EXPECT_FALSE(h.controller->listening());
    EXPECT_TRUE(h.controller->autoSuppressed());
    h.controller->callStateChanged(true, meetingApp);  // the same call, seen again
    EXPECT_FALSE(h.controller->listening());
    // The end of the call lifts the block; until then the detector may report the call again
    // without effect.
    h.controller->callStateChanged(false, NoCall{});
    EXPECT_FALSE(h.controller->autoSuppressed());
    h.controller->callStateChanged(true, meetingApp);  // the next call
    EXPECT_TRUE(h.controller->listening());
    h.settle();

    // A start by hand outlives the end of a detected call.
    h.controller->callStateChanged(false, NoCall{});
    EXPECT_FALSE(h.controller->listening());
    h.settle();
    h.controller->callStateChanged(true, meetingApp);
    // The first toggle stops the detected start and the second starts again by hand. The listening
    // then belongs to the user, so the call's end no longer stops it.
    h.controller->toggleListening();
    h.controller->toggleListening();
    ASSERT_TRUE(h.controller->listening());
    EXPECT_FALSE(h.controller->listeningIsAuto());
    h.controller->callStateChanged(false, NoCall{});
    EXPECT_TRUE(h.controller->listening());
    h.controller->stopListening();
    h.settle();
}

TEST(ControllerCalls, RefusedStartsSayWhyAndChangeNoListeningState) {
    {
        Started h;
        h.controller->dashboard().blockingUpdateAvailable = true;
        // Compared as a difference, since the launch may already have shown the dashboard.
        const int shown = h.windows.dashboards;
        h.controller->startListening(false);
        EXPECT_FALSE(h.controller->listening());
        EXPECT_EQ(h.controller->dashboard().issue, std::optional<std::string>("Mise à jour obligatoire requise pour continuer."));
        EXPECT_TRUE(h.overlay->hasBanner("Mise à jour obligatoire requise pour utiliser Orva."));
        EXPECT_EQ(h.windows.dashboards, shown + 1);
    }
    {
        // No model installed: the engine fails and nothing waits for it.
        Harness h;
        h.controller->applicationDidFinishLaunching();
        h.settle();
        // The load must have failed by now, not merely be unfinished: a start during loading would
        // be kept pending instead of refused.
        ASSERT_TRUE(std::holds_alternative<EngineFailed>(h.controller->whisperState()));
        h.controller->startListening(true);
        EXPECT_FALSE(h.controller->listening());
        EXPECT_FALSE(h.controller->pendingStart());
        EXPECT_EQ(h.controller->dashboard().issue,
                  std::optional<std::string>("Modèle de transcription indisponible — voir Réglages"));
    }
}

TEST(ControllerCalls, TheConsentReminderComesThreeSecondsAfterTheStart) {
    Started h;
    h.controller->store().update([](SettingsData& s) {
        // Turned back on here, because Started switches it off. The language is fixed so that the
        // reminder's text is the French one searched for below.
        s.announceRecording = true;
        s.languages = {"fr"};
    });
    h.controller->startListening(false);
    h.settle();
    // Returns how long the reminder is displayed, or 0.0 when it has not been shown, so one value
    // checks both its presence and its duration.
    const auto reminder = [&] {
        for (const auto& [text, seconds] : h.overlay->banners)
            if (text.starts_with("Pense à prévenir : ")) return seconds;
        return 0.0;
    };
    EXPECT_EQ(reminder(), 0.0);
    // Moves the harness clock to the moment the reminder is due; the 12 seconds checked next are
    // its time on screen, not the delay.
    h.advance(3.0);
    EXPECT_EQ(reminder(), 12.0);
    h.controller->stopListening();
    h.settle();
}

TEST(ControllerCalls, FinalLinesAreKeptOncePerSegmentWithOffsetsFromTheStart) {
    Started h;
    const Uuid corrected = Uuid::random();
    // Not listening: nothing is kept.
    h.controller->recordForHistory(finalSegment(Uuid::random(), "avant", std::chrono::system_clock::now()));
    // Six segments are offered in this test and two lines remain: the one before the start, the
    // partial and the empty final are dropped, and the two with the same id share a line.
    h.controller->startListening(false);
    ASSERT_TRUE(h.controller->listening());
    const auto now = std::chrono::system_clock::now();
    TranscriptSegment partial = finalSegment(Uuid::random(), "en cours", now);
    partial.isFinal = false;
    h.controller->recordForHistory(partial);
    h.controller->recordForHistory(finalSegment(Uuid::random(), "", now));
    h.controller->recordForHistory(finalSegment(corrected, "première version", now + std::chrono::seconds(4)));
    // Dated a minute before the start, its offset would be about -60 seconds; it is held at 0.
    h.controller->recordForHistory(finalSegment(Uuid::random(), "plus tôt", now - std::chrono::minutes(1), Speaker::me));
    // The same id replaces the line in place, so it stays first, and it takes the new time as
    // well: the offset is 6 seconds, not 4.
    h.controller->recordForHistory(finalSegment(corrected, "version corrigée", now + std::chrono::seconds(6)));

    const auto& lines = h.controller->callLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "version corrigée");
    // The call began slightly before now was read, so the offset is not exactly 6.
    EXPECT_NEAR(lines[0].offset, 6.0, 0.5);
    EXPECT_EQ(lines[1].text, "plus tôt");
    EXPECT_EQ(lines[1].offset, 0.0);
    h.controller->stopListening();
    h.settle();
    EXPECT_TRUE(h.controller->callLines().empty());
    EXPECT_GE(h.overlay->cleared, 1);
}

TEST(ControllerCalls, APassageNotTranscribedIsSaidAtOnceInTheLiveViewTheOverlayAndTheCallsLines) {
    Started h;
    h.controller->startListening(false);
    ASSERT_TRUE(h.controller->listening());
    const auto now = std::chrono::system_clock::now();
    // The text as it stands in the lines. The overlay shows the same words without the brackets,
    // hence the separate comparison below.
    const std::string notice = "[Passage non transcrit : langue non prise en charge]";
    // Counts matching banners instead of looking for one, so that a repeated notice would be
    // noticed.
    const auto overlayNotices = [&] {
        std::size_t count = 0;
        for (const auto& [text, seconds] : h.overlay->banners)
            if (text == "Passage non transcrit : langue non prise en charge" && seconds == 5.0) ++count;
        return count;
    };

    // An ordinary partial reaches the live view only.
    TranscriptSegment spoken = finalSegment(Uuid::random(), "bonjour", now);
    spoken.isFinal = false;
    // Unlike recordForHistory, takeSegment is the full path: it feeds the live view and the
    // overlay as well as the call's lines.
    h.controller->takeSegment(spoken);
    EXPECT_TRUE(h.controller->callLines().empty());
    EXPECT_EQ(overlayNotices(), 0u);

    // The first partial that the model could not transcribe: all three at once.
    const Uuid lost = Uuid::random();
    TranscriptSegment partial = finalSegment(lost, notice, now + std::chrono::seconds(2));
    partial.isFinal = false;
    // This flag is what lets a partial into the call's lines; the ordinary one above was not kept.
    partial.untranscribed = true;
    h.controller->takeSegment(partial);
    const auto& lines = h.controller->dashboard().lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().untranscribed);
    EXPECT_EQ(lines.back().text, notice);
    EXPECT_EQ(overlayNotices(), 1u);
    ASSERT_EQ(h.controller->callLines().size(), 1u);
    EXPECT_EQ(h.controller->callLines()[0].text, notice);

    // Its final replaces the line, never adds a second one.
    TranscriptSegment final = partial;
    final.isFinal = true;
    h.controller->takeSegment(final);
    EXPECT_EQ(h.controller->callLines().size(), 1u);

    // A passage whose final takes the partial back leaves no line in the call.
    TranscriptSegment noise = partial;
    // A new id makes this another passage, so it gets a second line.
    noise.id = Uuid::random();
    h.controller->takeSegment(noise);
    EXPECT_EQ(h.controller->callLines().size(), 2u);
    TranscriptSegment takenBack = noise;
    // An empty final is dropped when its id is unknown, but here the id already has a line. That
    // line must be emptied, or the notice would stay in the call.
    takenBack.text.clear();
    takenBack.isFinal = true;
    takenBack.untranscribed = false;
    h.controller->takeSegment(takenBack);
    // The entry keeps its place with an empty text, so the count is still 2 and readers of
    // callLines must expect blank lines.
    ASSERT_EQ(h.controller->callLines().size(), 2u);
    EXPECT_TRUE(h.controller->callLines()[1].text.empty());
    h.controller->stopListening();
    h.settle();
}

TEST(ControllerCalls, TheLastWordsTranscribedAfterTheStopStillBelongToTheCall) {
    Started h;
    h.controller->startListening(false);
    const auto now = std::chrono::system_clock::now();
    h.controller->takeSegment(finalSegment(Uuid::random(), "bonjour", now));
    // Listening ends at once, but the session closes only when the queue runs. The lines stay open
    // in between, which is why settle is not called yet.
    h.controller->stopListening();
    EXPECT_FALSE(h.controller->listening());
    // The session drains the utterance that was being spoken at the stop.
    h.controller->takeSegment(finalSegment(Uuid::random(), "au revoir et merci", now + std::chrono::seconds(3)));
    ASSERT_EQ(h.controller->callLines().size(), 2u);
    EXPECT_EQ(h.controller->callLines()[1].text, "au revoir et merci");
    // Once the session has ended the call is closed: later segments are no one's.
    h.settle();
    EXPECT_TRUE(h.controller->callLines().empty());
    h.controller->takeSegment(finalSegment(Uuid::random(), "trop tard", now + std::chrono::seconds(9)));
    EXPECT_TRUE(h.controller->callLines().empty());

    // A new call started while the last one still closes starts empty.
    h.controller->startListening(false);
    h.controller->takeSegment(finalSegment(Uuid::random(), "premier appel", now));
    h.controller->stopListening();
    // Started before settle, so the end of the first session is still queued and arrives during
    // the second call.
    h.controller->startListening(false);
    EXPECT_TRUE(h.controller->callLines().empty());
    // Only the second call's segment may appear: the first call's line must not be carried over.
    h.controller->takeSegment(finalSegment(Uuid::random(), "second appel", std::chrono::system_clock::now()));
    ASSERT_EQ(h.controller->callLines().size(), 1u);
    EXPECT_EQ(h.controller->callLines()[0].text, "second appel");
    // The first call's end does not close the second one.
    h.settle();
    EXPECT_EQ(h.controller->callLines().size(), 1u);
    h.controller->stopListening();
    h.settle();
    EXPECT_TRUE(h.controller->callLines().empty());
}

TEST(ControllerCalls, ForeignSpeechIsTranslatedOnceAndBlankAnswersAreDropped) {
    Started h;
    // The language to translate into; speech already in it needs no request.
    h.controller->store().update([](SettingsData& s) { s.translateTo = "fr"; });
    h.controller->startListening(false);
    const std::string english = "Thank you very much for joining the meeting today, we really appreciate your time.";
    const auto segment = finalSegment(Uuid::random(), english, std::chrono::system_clock::now());

    // The spaces and the line end around the reply must be gone from the suggestion checked below.
    h.chat.reply = "  Merci beaucoup d'être venus.\n";
    h.controller->translateIfNeeded(segment);
    h.controller->translateIfNeeded(segment);  // the same id: no second request
    h.settle();
    EXPECT_EQ(h.chat.bodies().size(), 1u);
    const auto& suggestions = h.controller->dashboard().suggestions;
    ASSERT_FALSE(suggestions.empty());
    EXPECT_EQ(suggestions.front().kind, SuggestionKind::translation);
    EXPECT_EQ(suggestions.front().text, "Merci beaucoup d'être venus.");

    h.chat.reply = " \n ";
    const std::size_t before = h.controller->dashboard().suggestions.size();
    // A new id is needed, because the first segment's id is already marked as translated and would
    // send nothing.
    h.controller->translateIfNeeded(finalSegment(Uuid::random(), english, std::chrono::system_clock::now()));
    h.settle();
    // The request was made and answered; it is only the blank answer that adds no suggestion.
    EXPECT_EQ(h.chat.bodies().size(), 2u);
    EXPECT_EQ(h.controller->dashboard().suggestions.size(), before);

    // Own speech, and speech in the target language, are never sent.
    h.controller->translateIfNeeded(finalSegment(Uuid::random(), english, std::chrono::system_clock::now(), Speaker::me));
    h.controller->translateIfNeeded(finalSegment(
        Uuid::random(), "Merci beaucoup d'être venus à cette réunion aujourd'hui, nous apprécions votre temps.",
        std::chrono::system_clock::now()));
    h.settle();
    EXPECT_EQ(h.chat.bodies().size(), 2u);

    // The set of translated ids never grows past 501.
    for (int i = 0; i < 520; ++i)
        h.controller->translateIfNeeded(finalSegment(Uuid::random(), english, std::chrono::system_clock::now()));
    EXPECT_LE(h.controller->translatedCount(), 501u);
    h.settle();
    h.controller->stopListening();
    h.settle();
}

TEST(ControllerCalls, TheStatusTitleCountsOverdueTasksOnlyWhileIdle) {
    Started h;
    ASSERT_NE(h.statusBar.last, nullptr);
    BoardItem late;
    late.callID = Uuid::random();
    late.task = "Rappeler";
    late.dueDate = std::chrono::system_clock::now() - std::chrono::hours(72);
    // The task is put straight into the dashboard, bypassing the controller, so the status item
    // has to be refreshed by hand.
    h.controller->dashboard().tasks.push_back(late);
    h.controller->updateStatusIcon();
    // The leading space is part of the title.
    EXPECT_EQ(h.statusBar.last->title, " 1");
    // The first value of the pair follows the listening state: false here and true after the
    // start.
    EXPECT_EQ(h.statusBar.last->icons.back(), std::make_pair(false, false));
    h.controller->startListening(false);
    // No refresh is called this time: starting to listen updates the title and the icon itself.
    EXPECT_EQ(h.statusBar.last->title, "");
    EXPECT_EQ(h.statusBar.last->icons.back(), std::make_pair(true, false));
    h.controller->stopListening();
    h.settle();
}

TEST(ControllerSummaries, WithoutHistoryTheSummaryIsOnlyTheLastCallAndNotesJoinWithoutSeparator) {
    Started h;
    // History is off but summaries are on, so the summary has to work without a stored call.
    h.controller->store().update([](SettingsData& s) {
        s.keepCallHistory = false;
        s.postCallSummary = true;
        s.extraContext = "CONTEXTE";
    });
    h.chat.reply = summaryReply("Appel Dupont");
    CallRecord record;
    record.id = Uuid::random();
    record.lines = linesOf(6);
    h.controller->generateSummary(record, "PRÉFIXE:");
    // Checked before settle: the busy state is set when the summary is asked for, not when the
    // request goes out.
    EXPECT_TRUE(h.controller->dashboard().summaryBusy);
    h.settle();
    EXPECT_FALSE(h.controller->dashboard().summaryBusy);
    ASSERT_TRUE(h.controller->dashboard().lastCall);
    ASSERT_TRUE(h.controller->dashboard().lastCall->summary);
    EXPECT_EQ(h.controller->dashboard().lastCall->summary->headline, "Appel Dupont");
    EXPECT_TRUE(h.controller->callStore().list(10).empty());
    ASSERT_EQ(h.chat.bodies().size(), 1u);
    // The note passed in comes directly before the saved context, so a caller that wants a
    // separator has to put it in its own text.
    EXPECT_NE(h.chat.bodies()[0].find("PRÉFIXE:CONTEXTE"), std::string::npos);
}

TEST(ControllerSummaries, ARegeneratedSummaryCancelsTheRunningOneAndOnlyItsResultIsStored) {
    Started h;
    h.controller->store().update([](SettingsData& s) { s.keepCallHistory = true; });
    CallRecord record;
    record.id = Uuid::random();
    record.lines = linesOf(6);
    // Holds the replies back, so the first summary is still running when the second is asked for.
    h.chat.hold(true);
    h.chat.queueReplies({summaryReply("Première"), summaryReply("Seconde")});
    h.controller->generateSummary(record, "");
    // The first request must have reached the server before the second summary starts; otherwise
    // it might be cancelled before it was sent, and the count of two requests at the end would not
    // hold.
    h.chat.waitForRequests(1);
    h.controller->generateSummary(record, "");
    // Both summaries are for the same call, so the second takes the place of the first instead of
    // running beside it.
    EXPECT_EQ(h.controller->runningSummaries(), 1u);
    h.chat.hold(false);
    h.settle();
    EXPECT_EQ(h.controller->runningSummaries(), 0u);
    EXPECT_FALSE(h.controller->dashboard().summaryBusy);
    const auto stored = h.controller->callStore().load(record.id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->summary);
    // The dashboard and the store must agree, so a late result of the cancelled summary would show
    // in either place.
    EXPECT_EQ(h.controller->dashboard().lastCall->summary->headline, stored->summary->headline);
    EXPECT_EQ(stored->summary->headline, "Seconde");
    EXPECT_EQ(h.chat.bodies().size(), 2u);
}

TEST(ControllerSummaries, AtTheSpendingCapTheCallIsStoredAtOnceWithoutARequest) {
    Started h;
    h.controller->store().update([](SettingsData& s) {
        s.keepCallHistory = true;
        s.backend = LLMBackendKind::anthropic;
        // A cap of one cent, which the ten million tokens recorded each way below go far beyond.
        s.costCapUSD = 0.01;
    });
    h.advance(0.3);  // the settings change reaches the cost tracker
    h.controller->cost().record("claude-sonnet-4-5", LLMUsage{.inputTokens = 10'000'000, .outputTokens = 10'000'000});
    // Without this the rest would prove nothing: below the cap a summary would simply be
    // requested.
    ASSERT_TRUE(h.controller->cost().capReached());
    h.controller->finishCall(linesOf(6), std::chrono::system_clock::now() - std::chrono::minutes(2));
    // Checked before settle: at the cap the call is finished on the spot, with no summary left
    // running and the reason already recorded.
    EXPECT_FALSE(h.controller->dashboard().summaryBusy);
    ASSERT_TRUE(h.controller->dashboard().lastCall);
    EXPECT_EQ(h.controller->dashboard().lastCall->summaryError,
              "Plafond de dépense de votre clé atteint : compte rendu non généré");
    EXPECT_EQ(h.controller->callStore().list(10).size(), 1u);
    h.settle();
    // Looked at only after the queue has run, so a request that was merely delayed would be caught
    // too.
    EXPECT_TRUE(h.chat.bodies().empty());
}

TEST(ControllerSummaries, AnUnreadableAnswerIsStoredWithTheReason) {
    Started h;
    h.controller->store().update([](SettingsData& s) { s.keepCallHistory = true; });
    h.chat.reply = "pas de JSON ici";
    h.controller->finishCall(linesOf(6), std::chrono::system_clock::now() - std::chrono::minutes(2));
    h.settle();
    const auto calls = h.controller->callStore().list(10);
    ASSERT_EQ(calls.size(), 1u);
    // A failed summary does not cost the call: the record is stored with its six lines and a
    // reason in place of the summary.
    EXPECT_FALSE(calls[0].summary);
    EXPECT_EQ(calls[0].summaryError, "Le résumé n'a pas pu être lu (réponse du modèle inattendue)");
    EXPECT_EQ(calls[0].lines.size(), 6u);
}

TEST(ControllerCalls, AHistoryListedWhileTheIndexIsBuiltIsListedAgainOnceEveryCallIsRead) {
    Harness h;
    // A long history without an index, each file written when its call
    // ended; one call dated after its file was written, which a first look
    // by the files' dates does not reach.
    const auto folder = h.dir / "data" / "Calls";
    // The files must exist before the launch, so that the controller finds a history it has no
    // index for.
    std::filesystem::create_directories(folder);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto write = [&](std::chrono::system_clock::time_point started, std::chrono::system_clock::time_point written) {
        CallRecord r;
        r.id = platform::Uuid::random();
        r.startedAt = started;
        r.duration = 120;
        r.lines = {{Speaker::other, "Bonjour", 1}};
        const auto file = folder / (r.id.toString() + ".json");
        std::ofstream(file) << *encodeCallRecord(r);
        // Set after the write, since writing would move the date again. The stream is a temporary,
        // so it is closed by the end of the previous statement.
        std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(written));
        return r;
    };
    // Call i started i + 1 hours ago and its file is dated two minutes after that: the first file
    // is 58 minutes old and the last nearly 400 hours.
    for (int i = 0; i < 400; ++i) write(now - std::chrono::hours(i + 1), now - std::chrono::hours(i + 1) + std::chrono::minutes(2));
    // The newest call of all, five minutes old, in the oldest file: 24 × 60 = 1440 hours, well
    // beyond the 400 of the others. Sorting by file date would put it last.
    const CallRecord odd = write(now - std::chrono::minutes(5), now - std::chrono::hours(24 * 60));

    h.controller->applicationDidFinishLaunching();
    h.settle();
    const auto& d = h.controller->dashboard();
    // The index is built while the test goes on, so its progress is polled for up to 500 × 20 ms,
    // about ten seconds plus the work itself. The total must be above zero, because 0 of 0 would
    // otherwise pass as finished before the count is known.
    for (int i = 0; i < 500 && !(d.historyIndexing.total > 0 && d.historyIndexing.indexed >= d.historyIndexing.total); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.controller->refreshDashboardState();
        h.settle();
    }
    // The 400 regular calls and the odd one.
    EXPECT_EQ(d.historyIndexing.total, 401u);
    EXPECT_EQ(d.historyIndexing.indexed, 401u);
    ASSERT_FALSE(d.history.empty());
    // Only true once the list has been read again by the calls' own dates.
    EXPECT_EQ(d.history.front().id, odd.id);
    // The dashboard shows the latest 50 calls, not all 401.
    EXPECT_EQ(d.history.size(), 50u);
}

}  // namespace orvanta::controllerCallTests
