/*
 * Takes DictationController through whole dictations with scripted speech, a scripted language
 * model and a recorded insertion in place of the desktop. A press starts the microphone, the test
 * feeds samples, and a second press or a long hold's release stops it; transcription then waits in
 * the harness's job list until settle() runs it, after which the text goes to the insertion or to
 * a destination callback and a notice appears. Time moves only when a test advances the clock, so
 * limits can be checked just before and just after they fall. The last test swaps the scripted
 * speech for the system recogniser.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Dictation/DictationController.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PendingSaves.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::dictationControllerTests {

using namespace std::chrono_literals;
using State = DictationController::State;

// A microphone without a device: the test pushes samples in by hand, and a given failure makes
// start() throw as an unavailable microphone would.
class FedMicrophone final : public DictationMicrophone {
public:
    explicit FedMicrophone(std::optional<std::string> failure) : failure_(std::move(failure)) {}
    void start() override {
        // Thrown before running is set, so a refused start leaves it false.
        if (failure_) throw std::runtime_error(*failure_);
        running = true;
    }
    void stop() override { running = false; }
    void feed(const std::vector<float>& samples) {
        // Samples fed while no callback is set are dropped.
        if (onSamples) onSamples(samples);
    }
    bool running = false;

private:
    std::optional<std::string> failure_;
};

// shows counts the calls to show(), repeats included, so zero proves the display never came up at
// all; visible holds just the latest state.
class CountingDisplay final : public DictationDisplay {
public:
    void show() override {
        ++shows;
        visible = true;
    }
    void hide() override { visible = false; }
    int shows = 0;
    bool visible = false;
};

// One call to the insertion service, kept as it was received.
struct Insertion {
    std::string text;
    // Follows the dictationRestoreClipboard setting.
    bool restore;
    // Empty when the focused application was unknown, which means no focus check is asked for.
    std::optional<std::string> expectedApp;
};

// A controller over fakes: a hand-driven clock and main queue, workers that
// run when the test settles, a microphone fed by the test.
struct DictationHarness {
    DictationHarness() {
        DictationServices services;
        services.queue = &queue;
        services.clock = &clock;
        // Jobs are stored, not run, which lets a test look at the processing state and change the
        // focus, the clock or the disk before the engine answers.
        services.runner = [this](std::function<void()> job) { work.push_back(std::move(job)); };
        services.historyFolder = folder / "Dictations";
        // The controller owns the microphone; the harness keeps a plain pointer to the latest one.
        // micFailure is copied at creation, so a change to it affects microphones made afterwards.
        services.microphone = [this]() -> std::unique_ptr<DictationMicrophone> {
            auto created = std::make_unique<FedMicrophone>(micFailure);
            mic = created.get();
            return created;
        };
        // Read at the moment of the call, so a test can move the focus in the middle of a run.
        services.focusedApplication = [this] { return focused; };
        services.insert = [this](const std::string& text, bool restore, std::optional<std::string> expected) {
            insertions.push_back({text, restore, std::move(expected)});
            // A paste extends the field, so the next dictation finds this text before the caret. A
            // result of copiedOnly, or a field that cannot tell, leaves it unchanged.
            if (insertResult == TextInserter::Result::pasted && field) *field += text;
            return insertResult;
        };
        services.textBeforeCaret = [this] { return field; };
        services.makeDisplay = [this](DictationController&) -> std::unique_ptr<DictationDisplay> {
            auto created = std::make_unique<CountingDisplay>();
            display = created.get();
            return created;
        };
        services.log = [this](std::string_view line) { logLines.emplace_back(line); };
        services.calendar = [] { return platform::Calendar::utc(); };
        controller = std::make_unique<DictationController>(std::move(services));
        // Hands out the current settings at each call, so a test may change them after the
        // controller is built.
        controller->settings = [this] { return settings; };
        controller->transcribe = [this](const std::vector<float>& chunk) -> std::optional<SpeechOutput> {
            // Recorded before the answer is chosen, so the list counts every chunk sent, including
            // those that get no text.
            chunkSizes.push_back(chunk.size());
            if (!outputs.empty()) {
                auto output = outputs.front();
                outputs.pop_front();
                return output;
            }
            // With both scripts used up the engine reports nothing heard, which is also how a test
            // plays silence.
            if (transcripts.empty()) return std::nullopt;
            SpeechOutput output;
            output.text = transcripts.front();
            transcripts.pop_front();
            return output;
        };
        controller->polish = [this](const LLMRequest& request) -> std::string {
            // Recorded before the possible throw, so a failed request still counts as one made.
            requests.push_back(request);
            if (!answer) throw LLMError(LLMError::Transport{"hors ligne"});
            return *answer;
        };
        controller->onNote = [this](const std::string& text) { notes.push_back(text); };
        controller->onVoiceNote = [this](const std::string& text, double seconds) {
            voiceNotes.emplace_back(text, seconds);
        };
        controller->onBriefContext = [this](const std::string& text) { briefContexts.push_back(text); };
        controller->onProfileBio = [this](const std::string& text) { bios.push_back(text); };
    }

    // Runs workers and the main queue until both are quiet (timers not yet due stay).
    void settle() {
        // The bound ends the loop if jobs and queue keep feeding each other. Several rounds are
        // needed because a job can post to the main queue and a queued callback can start another
        // job.
        for (int round = 0; round < 100; ++round) {
            bool ran = false;
            while (!work.empty()) {
                auto job = std::move(work.front());
                work.pop_front();
                job();
                ran = true;
            }
            // runPending() stands on the left of the || on purpose: with ran first, a round that
            // had run a job would skip the main queue.
            ran = queue.runPending() > 0 || ran;
            if (!ran) return;
        }
    }
    // Moves the clock in one jump and then runs what has become due, workers included. Tests that
    // must keep a worker waiting call clock.advance() and queue.runPending() instead.
    void advance(std::chrono::nanoseconds by) {
        clock.advance(by);
        settle();
    }
    // Records `seconds` of a steady tone and stops with a tap.
    void dictate(double seconds, std::optional<std::string> heard) {
        // Appended behind any transcripts already waiting; nullopt leaves the script as the test
        // set it.
        if (heard) transcripts.push_back(*heard);
        controller->pressed();
        // A failed ASSERT leaves this helper only, and the calling test goes on.
        ASSERT_EQ(controller->state.get(), State::recording);
        // The engine's rate is 16000 samples a second, so 1 s is 16000 samples and 20 s is 320000.
        // Feeding does not move the clock, hence the separate advance.
        mic->feed(std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.1f));
        clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        controller->pressed();
        settle();
    }
    bool logged(std::string_view text) const {
        for (const auto& line : logLines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Declaration order matters: the queue is built from the clock, and the controller comes last
    // so that it is destroyed first, while the members its callbacks write to still exist.
    testing::TempDir folder;
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    std::deque<std::function<void()>> work;
    SettingsData settings;
    std::optional<std::string> focused = std::string("gedit");
    std::optional<std::string> micFailure;
    TextInserter::Result insertResult = TextInserter::Result::pasted;
    // The focused field's text up to the caret, when it tells; pastes land in it.
    std::optional<std::string> field = std::string();
    std::deque<std::string> transcripts;
    std::deque<std::optional<SpeechOutput>> outputs;  // served before `transcripts`
    // Left empty, it makes the language model call throw.
    std::optional<std::string> answer;
    std::vector<std::size_t> chunkSizes;
    std::vector<LLMRequest> requests;
    std::vector<Insertion> insertions;
    std::vector<std::string> notes, briefContexts, bios, logLines;
    std::vector<std::pair<std::string, double>> voiceNotes;
    // Both pointers are null until the controller asks for the object, and they refer to objects
    // the controller owns.
    FedMicrophone* mic = nullptr;
    CountingDisplay* display = nullptr;
    std::unique_ptr<DictationController> controller;
};

TEST(DictationController, TapStartsAndTapStopsHoldStopsOnRelease) {
    DictationHarness h;
    h.transcripts = {"premier", "second"};
    h.controller->pressed();
    ASSERT_EQ(h.controller->state.get(), State::recording);
    EXPECT_TRUE(h.mic->running);
    EXPECT_FALSE(h.mic->echoCancellation);
    EXPECT_TRUE(h.display->visible);
    h.mic->feed(std::vector<float>(16000, 0.05f));
    // A hold of 300 ms counts as a tap; the 1 s hold further down does not.
    h.advance(300ms);
    h.controller->released();  // a tap: the recording goes on
    EXPECT_EQ(h.controller->state.get(), State::recording);
    EXPECT_FLOAT_EQ(h.controller->level.get(), 0.4f);  // RMS 0.05 × 8
    h.advance(2s);
    h.controller->pressed();
    // Visible because the job has been queued and not yet run; settle() takes it on to idle.
    EXPECT_EQ(h.controller->state.get(), State::processing);
    EXPECT_EQ(h.controller->level.get(), 0.0f);
    h.settle();
    ASSERT_EQ(h.insertions.size(), 1u);
    // A single heard word gets its capital and no full stop.
    EXPECT_EQ(h.insertions[0].text, "Premier");
    EXPECT_EQ(h.controller->state.get(), State::idle);

    // Held for a second: the release stops it.
    h.controller->pressed();
    h.mic->feed(std::vector<float>(16000, 0.05f));
    h.advance(1s);
    h.controller->released();
    EXPECT_EQ(h.controller->state.get(), State::processing);
    h.settle();
    ASSERT_EQ(h.insertions.size(), 2u);
    // After the first, which ends the field with a word: a space keeps them apart.
    EXPECT_EQ(h.insertions[1].text, " Second");
}

TEST(DictationController, AnotherKeyEarlyInTheHoldCancelsSilently) {
    DictationHarness h;
    h.controller->pressed();
    // 500 ms into the hold, another key means a shortcut was being typed and the recording is
    // dropped. At 700 ms, below, it no longer cancels, so the limit lies between the two.
    h.advance(500ms);
    h.controller->interrupted();
    EXPECT_EQ(h.controller->state.get(), State::idle);
    EXPECT_FALSE(h.display->visible);
    EXPECT_EQ(h.controller->hudText.get(), "");
    // Lets leftover work run, to prove the cancelled recording delivers nothing later either.
    h.settle();
    EXPECT_TRUE(h.insertions.empty());

    h.controller->pressed();
    h.advance(700ms);
    h.controller->interrupted();
    EXPECT_EQ(h.controller->state.get(), State::recording);
}

TEST(DictationController, ShortOrSilentRecordingsGiveANotice) {
    struct Case {
        std::size_t samples;
        std::optional<std::string> heard;
        std::string notice;
    };
    // The limit is half a second: 8000 samples at 16 kHz are still too short, 8001 are enough. The
    // first row has a transcript ready to show that the engine is not asked for it, and the last
    // shows that blank text counts as silence.
    const Case cases[] = {
        {8000, std::string("ignoré"), "Trop court"},
        {8001, std::nullopt, "Rien entendu"},
        {8001, std::string(" \t "), "Rien entendu"},
    };
    for (const auto& c : cases) {
        DictationHarness h;
        if (c.heard) h.transcripts.push_back(*c.heard);
        h.controller->pressed();
        // The clock stands still between the two presses, so the length is judged by the samples
        // received and not by the time elapsed.
        h.mic->feed(std::vector<float>(c.samples, 0.1f));
        h.controller->pressed();
        h.settle();
        EXPECT_EQ(h.controller->hudText.get(), c.notice) << c.samples;
        EXPECT_TRUE(h.controller->hudIsError.get());
        EXPECT_EQ(h.controller->state.get(), State::idle);
        EXPECT_TRUE(h.insertions.empty());
        EXPECT_EQ(h.chunkSizes.size(), c.samples > 8000 ? 1u : 0u);
        // The notice goes after 1.6 s.
        h.advance(1500ms);
        // Still up at 1.5 s, gone by 1.7 s.
        EXPECT_TRUE(h.display->visible);
        h.advance(200ms);
        EXPECT_FALSE(h.display->visible);
        EXPECT_EQ(h.controller->hudText.get(), "");
    }
}

TEST(DictationController, LongRecordingsGoToTheEngineInChunksJoinedInOrder) {
    DictationHarness h;
    h.controller->maxChunkSeconds = [] { return 8.0; };
    // A steady signal is cut 3 s before each 8 s limit: four chunks.
    h.transcripts = {"un", "", " \t", "quatre"};
    // Raw mode keeps cleaning out of the way, so the joined text can be compared word for word.
    h.settings.dictationMode = DictationMode::raw;
    h.dictate(20, std::nullopt);
    // With an 8 s limit and a cut 3 s before it, the pieces end at 5, 10 and 15 s, and the last 5
    // s fit in one piece.
    ASSERT_EQ(h.chunkSizes.size(), 4u);
    std::size_t total = 0;
    for (auto size : h.chunkSizes) total += size;
    // The sizes add up to 320000 samples: nothing is lost or sent twice at a cut.
    EXPECT_EQ(total, 20u * 16000u);
    ASSERT_EQ(h.insertions.size(), 1u);
    // The two blank chunks are left out before joining, so one space separates the words.
    EXPECT_EQ(h.insertions[0].text, "un quatre");
}

TEST(DictationController, ModesDecideTheInsertedText) {
    struct Case {
        DictationMode mode;
        LLMBackendKind backend;
        std::optional<std::string> answer;
        std::string inserted;
        std::string model;  // empty: no request
    };
    // Cleaning drops "euh" and the doubled "je", joins and capitalises the last two words, and
    // adds the opening capital and the full stop.
    const std::string heard = "euh bonjour je je voudrais un devis hub spot";
    // Raw and clean make no request. E-mail and CRM send one, and the surrounding guillemets are
    // stripped from the answer. A blank answer, as in the fourth row, or a failed call, as in the
    // fifth, falls back to the cleaned text, so the user still gets what was said.
    const Case cases[] = {
        {DictationMode::raw, LLMBackendKind::anthropic, std::nullopt, heard, ""},
        {DictationMode::clean, LLMBackendKind::anthropic, std::nullopt, "Bonjour je voudrais un devis HubSpot.", ""},
        {DictationMode::email, LLMBackendKind::anthropic, std::string("« Bonjour,\n\nUn devis. »"), "Bonjour,\n\nUn devis.",
         "claude-haiku-5-5"},
        {DictationMode::crm, LLMBackendKind::ollama, std::string("  "), "Bonjour je voudrais un devis HubSpot.",
         "qwen2.5:7b"},
        {DictationMode::email, LLMBackendKind::anthropic, std::nullopt, "Bonjour je voudrais un devis HubSpot.",
         "claude-haiku-5-5"},
    };
    for (const auto& c : cases) {
        DictationHarness h;
        h.settings.dictationMode = c.mode;
        h.settings.backend = c.backend;
        h.answer = c.answer;
        h.dictate(1, heard);
        ASSERT_EQ(h.insertions.size(), 1u) << toRaw(c.mode);
        EXPECT_EQ(h.insertions[0].text, c.inserted) << toRaw(c.mode);
        EXPECT_EQ(h.insertions[0].expectedApp, std::optional<std::string>("gedit"));
        EXPECT_TRUE(h.insertions[0].restore);
        ASSERT_EQ(h.requests.size(), c.model.empty() ? 0u : 1u);
        if (!c.model.empty()) {
            EXPECT_EQ(h.requests[0].model, c.model);
            // The prompt carries the cleaned text, not the raw transcript.
            EXPECT_NE(h.requests[0].user.find("Bonjour je voudrais un devis HubSpot."), std::string::npos);
        }
        EXPECT_EQ(h.controller->hudText.get(), "Inséré");
        EXPECT_FALSE(h.controller->hudIsError.get());
        ASSERT_EQ(h.controller->entries.get().size(), 1u);
        const auto& entry = h.controller->entries.get().front();
        // History keeps both forms: what the engine heard and what was finally inserted.
        EXPECT_EQ(entry.raw, heard);
        EXPECT_EQ(entry.text, c.inserted);
        EXPECT_EQ(entry.mode, c.mode);
        EXPECT_EQ(entry.appName, "gedit");
        EXPECT_DOUBLE_EQ(entry.seconds, 1.0);
        EXPECT_EQ(h.controller->todayCount.get(), 1u);
        // The inserted texts here are ASCII: bytes and characters agree.
        EXPECT_TRUE(h.logged("insertion : collage envoyé · " + std::to_string(c.inserted.size()) +
                             " caractères · app : gedit"));
    }
}

TEST(DictationController, CopiedOnlyHistoryOffAndFocusChanges) {
    DictationHarness h;
    // The text reaches the clipboard but is not pasted, as when the desktop does not allow sending
    // keys.
    h.insertResult = TextInserter::Result::copiedOnly;
    h.settings.keepCallHistory = false;
    h.settings.dictationRestoreClipboard = false;
    h.focused.reset();  // unknown window: no focus check asked
    h.dictate(1, "bonjour");
    ASSERT_EQ(h.insertions.size(), 1u);
    EXPECT_EQ(h.insertions[0].expectedApp, std::nullopt);
    EXPECT_FALSE(h.insertions[0].restore);
    // The display says where the text is; the log never claims a paste.
    EXPECT_EQ(h.controller->hudText.get(), "Texte laissé dans le presse-papiers");
    EXPECT_FALSE(h.controller->hudIsError.get());
    ASSERT_EQ(h.notes.size(), 1u);
    EXPECT_NE(h.notes[0].find("session X11"), std::string::npos) << h.notes[0];
    EXPECT_TRUE(h.logged("insertion : copié seulement (texte laissé dans le presse-papiers)"));
    EXPECT_FALSE(h.logged("collage envoyé"));
    // With keepCallHistory off there is no entry in memory or on disk, and the day's count does
    // not move.
    EXPECT_TRUE(h.controller->entries.get().empty());
    EXPECT_EQ(h.controller->todayCount.get(), 0u);
    EXPECT_TRUE(h.controller->store().list(10).empty());
    h.advance(3400ms);
    // This notice lasts longer than an error's 1.6 s: it is up at 3.4 s and gone by 3.6 s.
    EXPECT_TRUE(h.display->visible);
    h.advance(200ms);
    EXPECT_FALSE(h.display->visible);
}

TEST(DictationController, AHungRunIsAbandonedAfterTwentySecondsAndDeliversNothing) {
    DictationHarness h;
    h.transcripts = {"trop tard"};
    h.controller->pressed();
    h.mic->feed(std::vector<float>(16000, 0.1f));
    h.controller->pressed();
    h.queue.runPending();  // processing starts; the engine (a queued job) does not answer yet
    ASSERT_EQ(h.controller->state.get(), State::processing);
    h.clock.advance(10s);
    h.controller->pressed();
    // 10 s into processing, a press is ignored, so an impatient user does not lose a slow result.
    EXPECT_EQ(h.controller->state.get(), State::processing);
    h.clock.advance(15s);
    h.controller->pressed();
    // 25 s in all, past the twenty allowed, so this press gives the run up.
    EXPECT_EQ(h.controller->state.get(), State::idle);
    EXPECT_FALSE(h.display->visible);

    // A new recording starts while the old run is still out.
    h.controller->pressed();
    EXPECT_EQ(h.controller->state.get(), State::recording);
    // Now the old job finally runs and hears "trop tard". Its result must be dropped without
    // touching the recording that has started since.
    h.settle();
    EXPECT_TRUE(h.insertions.empty());
    EXPECT_TRUE(h.controller->store().list(10).empty());
    EXPECT_EQ(h.controller->state.get(), State::recording);
}

TEST(DictationController, DestinationsReceiveTheCleanedText) {
    // A destination's way in and out, plus the notice it should end with. Notes have separate
    // start and finish calls, while the two others use one toggle for both.
    struct Case {
        std::function<void(DictationController&)> start;
        std::function<void(DictationController&)> stop;
        std::string notice;
    };
    const Case cases[] = {
        {[](DictationController& c) { c.startNote(); }, [](DictationController& c) { c.finishNote(); }, ""},
        {[](DictationController& c) { c.toggleBriefContext(); }, [](DictationController& c) { c.toggleBriefContext(); },
         "Contexte ajouté ✓"},
        {[](DictationController& c) { c.toggleProfileBio(); }, [](DictationController& c) { c.toggleProfileBio(); },
         "Profil mis à jour ✓"},
    };
    // Tells the rows apart in the checks below: 0 is the note, 1 the brief context, 2 the profile.
    int index = 0;
    for (const auto& c : cases) {
        DictationHarness h;
        h.settings.dictationMode = DictationMode::raw;  // destinations are always cleaned
        h.transcripts = {"euh le client veut un devis"};
        c.start(*h.controller);
        ASSERT_EQ(h.controller->state.get(), State::recording) << index;
        // Exactly one of the three flags is up, the one for the destination that was started.
        EXPECT_EQ(h.controller->recordingNote(), index == 0);
        EXPECT_EQ(h.controller->recordingBriefContext(), index == 1);
        EXPECT_EQ(h.controller->recordingProfileBio(), index == 2);
        // Ordinary key handling and the other destinations leave it alone.
        if (index != 0) h.controller->finishNote();
        // Starting a note during a recording does nothing, even when that recording is itself a
        // note.
        h.controller->startNote();
        EXPECT_EQ(h.controller->state.get(), State::recording);
        h.mic->feed(std::vector<float>(32000, 0.1f));
        h.clock.advance(2s);
        c.stop(*h.controller);
        EXPECT_EQ(h.controller->state.get(), State::processing);
        // The same calls are ignored during processing too; otherwise a stray one could start a
        // recording or redirect the text under way.
        h.controller->toggleBriefContext();
        h.controller->startNote();
        h.settle();
        EXPECT_EQ(h.controller->state.get(), State::idle);
        // The targets are cleared on delivery. One left set would send the next ordinary dictation
        // to the wrong place.
        EXPECT_FALSE(h.controller->noteTarget() || h.controller->briefContextTarget() ||
                     h.controller->profileBioTarget());
        EXPECT_TRUE(h.insertions.empty());
        // Cleaned in spite of raw mode: "euh" is gone, and a capital and a full stop are added.
        const std::string cleaned = "Le client veut un devis.";
        switch (index) {
            case 0:
                ASSERT_EQ(h.voiceNotes.size(), 1u);
                EXPECT_EQ(h.voiceNotes[0].first, cleaned);
                EXPECT_DOUBLE_EQ(h.voiceNotes[0].second, 2.0);
                EXPECT_EQ(h.controller->hudText.get(), "Compte rendu en préparation");
                // The note sets the text but takes the display down at once, unlike the other two
                // destinations.
                EXPECT_FALSE(h.display->visible);
                break;
            case 1: EXPECT_EQ(h.briefContexts, std::vector<std::string>{cleaned}); break;
            default: EXPECT_EQ(h.bios, std::vector<std::string>{cleaned}); break;
        }
        if (!c.notice.empty()) {
            EXPECT_EQ(h.controller->hudText.get(), c.notice);
        }
        // Text sent to a destination is not entered in the dictation history.
        EXPECT_TRUE(h.controller->entries.get().empty());
        ++index;
    }
}

TEST(DictationController, RefusedStartsShowWhyAndClearTheDestination) {
    DictationHarness disabled;
    disabled.settings.dictationEnabled = false;
    disabled.controller->pressed();
    EXPECT_EQ(disabled.controller->state.get(), State::idle);
    EXPECT_TRUE(disabled.logged("refus : dictée désactivée"));
    // A disabled dictation is refused without showing anything; the log alone says why.
    EXPECT_EQ(disabled.display->shows, 0);

    DictationHarness busy;
    busy.controller->micAvailable = [] { return false; };
    busy.controller->startNote();
    EXPECT_EQ(busy.controller->state.get(), State::idle);
    EXPECT_EQ(busy.controller->hudText.get(), "Le micro est utilisé par une écoute d'appel");
    EXPECT_TRUE(busy.controller->hudIsError.get());
    // The target had been chosen before the refusal, so it has to be undone.
    EXPECT_FALSE(busy.controller->noteTarget());

    DictationHarness noMic;
    noMic.micFailure = "Aucun micro disponible";
    noMic.controller->toggleBriefContext();
    EXPECT_EQ(noMic.controller->state.get(), State::idle);
    // The message of the exception thrown by start() is shown as it is and also written to the
    // log.
    EXPECT_EQ(noMic.controller->hudText.get(), "Aucun micro disponible");
    EXPECT_TRUE(noMic.logged("refus : micro Aucun micro disponible"));
    EXPECT_FALSE(noMic.controller->briefContextTarget());
    // The next dictation goes to the focused application again.
    noMic.micFailure.reset();
    noMic.dictate(1, "bonjour");
    EXPECT_EQ(noMic.insertions.size(), 1u);
    EXPECT_TRUE(noMic.briefContexts.empty());
}

TEST(DictationController, RecordingsStopByThemselvesUnlessStoppedFirst) {
    struct Case {
        bool note;
        std::chrono::seconds limit;
    };
    // An ordinary dictation stops after three minutes, a note after ten.
    for (const auto& c : {Case{false, 180s}, Case{true, 600s}}) {
        DictationHarness h;
        h.transcripts = {"long"};
        if (c.note)
            h.controller->startNote();
        else
            h.controller->pressed();
        h.mic->feed(std::vector<float>(16000, 0.1f));
        h.advance(c.limit - 1s);
        EXPECT_EQ(h.controller->state.get(), State::recording);
        h.advance(2s);
        // One second past the limit. advance() also runs the workers, so the state is already back
        // to idle and processing is never seen here.
        EXPECT_EQ(h.controller->state.get(), State::idle) << c.limit.count();
        // A note lands in voiceNotes and a dictation in insertions; the sum proves one delivery
        // without a branch.
        EXPECT_EQ(h.voiceNotes.size() + h.insertions.size(), 1u);
    }

    // Cancelling disarms the timer: a new recording is not cut by the old one.
    DictationHarness h;
    h.controller->pressed();
    h.advance(100s);
    h.controller->cancel();
    h.controller->pressed();
    h.advance(100s);
    // The second recording is 100 s old but 200 s have passed since the first began. A timer left
    // over from the first, due at 180 s, would have stopped it.
    EXPECT_EQ(h.controller->state.get(), State::recording);
}

TEST(DictationController, NoticesExpireUnlessARecordingOrANewerNoticeOwnsTheDisplay) {
    DictationHarness h;
    h.dictate(1, "un");
    EXPECT_EQ(h.controller->hudText.get(), "Inséré");
    // Expiry during a recording leaves the display up.
    h.controller->pressed();
    h.advance(1200ms);
    EXPECT_TRUE(h.display->visible);
    EXPECT_EQ(h.controller->hudText.get(), "Inséré");
    h.controller->cancel();

    // Expiry while the next dictation is processing hides the display until
    // that dictation's own notice.
    h.dictate(1, "deux");
    h.transcripts = {"trois"};
    h.controller->pressed();
    h.mic->feed(std::vector<float>(16000, 0.1f));
    // 500 ms here and 600 ms below make 1.1 s since the last notice, enough for it to expire. The
    // clock is moved directly because settle() would finish the transcription.
    h.clock.advance(500ms);
    h.controller->pressed();
    // Runs the main queue alone; the transcription job stays in the work list, which keeps the
    // controller in processing.
    h.queue.runPending();
    ASSERT_EQ(h.controller->state.get(), State::processing);
    h.clock.advance(600ms);
    h.queue.runPending();
    EXPECT_FALSE(h.display->visible);
    EXPECT_EQ(h.controller->hudText.get(), "");
    h.settle();
    EXPECT_TRUE(h.display->visible);
    EXPECT_EQ(h.controller->hudText.get(), "Inséré");
    // "un", "deux" and "trois"; the cancelled recording in between added nothing.
    EXPECT_EQ(h.insertions.size(), 3u);
}

TEST(DictationController, SpeechTheEngineCannotTranscribeIsSaidSoAndNotTakenForSilence) {
    // Speech was detected but its language is not supported: the text is empty and the flag is
    // set. Without the flag this would look the same as silence.
    SpeechOutput foreign;
    foreign.untranscribed = true;
    SpeechOutput heard;
    heard.text = "bonjour";
    {
        DictationHarness h;
        h.outputs = {foreign};
        h.dictate(4, std::nullopt);
        EXPECT_EQ(h.controller->hudText.get(), "Passage non transcrit : langue non prise en charge");
        EXPECT_TRUE(h.controller->hudIsError.get());
        EXPECT_EQ(h.controller->state.get(), State::idle);
        EXPECT_TRUE(h.insertions.empty());
        EXPECT_TRUE(h.controller->store().list(10).empty());
    }
    {
        // Part of it heard: that part goes in, and the user learns a passage is missing.
        DictationHarness h;
        h.controller->maxChunkSeconds = [] { return 8.0; };
        h.settings.dictationMode = DictationMode::raw;
        // 20 s with an 8 s limit make four chunks: one heard, one foreign, and two that find both
        // scripts empty and count as silence.
        h.outputs = {heard, foreign};
        h.dictate(20, std::nullopt);
        ASSERT_EQ(h.insertions.size(), 1u);
        EXPECT_EQ(h.insertions[0].text, "bonjour");
        // Sent as a note because the insertion itself succeeded.
        EXPECT_EQ(h.notes, std::vector<std::string>{"Un passage n'a pas été transcrit : langue non prise en charge."});
    }
}

// The separator follows what is before the caret, not which application the
// last dictation went to.
TEST(DictationController, ADictationIsSeparatedByWhatIsBeforeTheCaret) {
    DictationHarness h;
    h.settings.dictationMode = DictationMode::raw;
    h.dictate(1, "He stood by the young man.");
    h.dictate(1, "He might be late.");
    ASSERT_EQ(h.insertions.size(), 2u);
    EXPECT_EQ(h.insertions[0].text, "He stood by the young man.");
    // The first paste left "man." before the caret, so the second starts with a space.
    EXPECT_EQ(h.insertions[1].text, " He might be late.");
    // The history keeps what was said, not the space.
    EXPECT_EQ(h.controller->entries.get().front().text, "He might be late.");

    // Return pressed after it: the next line starts without a space.
    *h.field += "\n";
    h.dictate(1, "Bonjour.");
    EXPECT_EQ(h.insertions.back().text, "Bonjour.");

    // Dictated elsewhere and back to a line that ends in a word: a space,
    // although the last dictation went to another application.
    h.focused = std::string("kate");
    h.field = std::string("Notes");
    h.dictate(1, "Un.");
    EXPECT_EQ(h.insertions.back().text, " Un.");
    h.focused = std::string("gedit");
    h.field = std::string("echo bonjour");
    h.dictate(1, "Deux.");
    EXPECT_EQ(h.insertions.back().text, " Deux.");

    // The focus moved away while the text was being made: the field read
    // is not the one the text goes to, so nothing is put before it.
    h.transcripts.push_back("Trois.");
    // Done by hand instead of with dictate(), because the focus has to change after the stop and
    // before the workers run.
    h.controller->pressed();
    h.mic->feed(std::vector<float>(16000, 0.1f));
    h.controller->pressed();
    h.focused = std::string("kate");
    h.settle();
    // The harness field still ends in "Deux.", which would call for a space if it were trusted
    // here.
    EXPECT_EQ(h.insertions.back().text, "Trois.");
}

// A field that cannot tell what is before the caret (a terminal, say) is
// treated as a fresh line: never a leading space, even after a dictation
// into it that went through.
TEST(DictationController, AFieldThatCannotTellGetsNoLeadingSpace) {
    DictationHarness h;
    h.settings.dictationMode = DictationMode::raw;
    h.field.reset();
    // Several in a row: remembering the previous dictation would put a space before the second and
    // the third.
    for (const char* said : {"ls -l", "Second.", "Troisième."}) {
        h.dictate(1, said);
        EXPECT_EQ(h.insertions.back().text, said);
    }
    // An application that cannot be named never gets one either.
    h.field = std::string("mot");
    // The field does end in a word here, but without a known application it cannot be matched to
    // the target.
    h.focused.reset();
    h.dictate(1, "Quatre.");
    EXPECT_EQ(h.insertions.back().text, "Quatre.");
}

TEST(DictationController, AnEntryThatCannotBeWrittenIsToldKeptAndWrittenLater) {
    DictationHarness h;
    PendingSaves saves;
    std::vector<std::string> told;
    // Failures are collected here; the controller has to report them because the save happens
    // after the text was inserted.
    saves.onFailure = [&](const std::string& text) { told.push_back(text); };
    h.controller->saves = &saves;
    h.settings.dictationMode = DictationMode::raw;
    const auto folder = h.controller->store().directory();

    // A folder where the entry's file should go: the write fails for real.
    h.dictate(1, "premier");
    ASSERT_EQ(h.controller->entries.get().size(), 1u);
    h.transcripts.push_back("second");
    h.controller->pressed();
    h.mic->feed(std::vector<float>(16000, 0.1f));
    h.controller->pressed();
    // The workers have not run yet. A plain file now stands where the history folder was, so no
    // entry can be created beneath it.
    std::filesystem::remove_all(folder);
    testing::writeFile(folder, "pas un dossier");
    h.settle();
    ASSERT_EQ(h.insertions.size(), 2u);  // inserted all the same
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with("Dictée non enregistrée : ")) << told[0];
    // The entry that could not be written waits in memory for a retry.
    EXPECT_EQ(saves.size(), 1u);

    std::filesystem::remove(folder);
    // With the obstacle gone, the retry writes the waiting entry.
    EXPECT_TRUE(saves.retry());
    const auto written = DictationStore(folder).list(10);
    // Just one, because "premier" was deleted along with the folder.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].text, "second");

    // Deleting the history drops what waits too: a retry brings nothing back.
    std::filesystem::remove_all(folder);
    testing::writeFile(folder, "pas un dossier");
    h.dictate(1, "troisième");
    EXPECT_EQ(saves.size(), 1u);
    std::filesystem::remove(folder);
    // Clearing has to reach the waiting entries as well as the files; otherwise the retry below
    // would restore something the user deleted.
    h.controller->removeAllEntries();
    EXPECT_TRUE(saves.empty());
    saves.retry();
    EXPECT_TRUE(DictationStore(folder).list(10).empty());

    // History turned off while an entry waits: it is not written afterwards.
    std::filesystem::remove_all(folder);
    testing::writeFile(folder, "pas un dossier");
    h.dictate(1, "quatrième");
    EXPECT_EQ(saves.size(), 1u);
    h.settings.keepCallHistory = false;
    std::filesystem::remove(folder);
    // The setting is read again at the time of the retry. The retry reports success because
    // nothing is left waiting, although no file was written.
    EXPECT_TRUE(saves.retry());
    EXPECT_TRUE(DictationStore(folder).list(10).empty());
}

// Debian's read-speech recording through the real recogniser.
TEST(DictationController, TranscribesARealRecordingWithTheSystemEngine) {
    const char* file = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";
    // The recording comes from a system package, so the test is skipped on machines that lack it.
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << "missing " << file;
    }
    // Declared before the harness so that it outlives the controller, whose transcribe callback
    // holds a reference to it.
    SystemSpeechEngine engine;
    SettingsData engineSettings;
    engineSettings.languages = {"en"};
    engine.load(engineSettings, [](const EngineLoadState&) {});
    ASSERT_TRUE(engine.isReady());

    DictationHarness h;
    h.settings.dictationMode = DictationMode::clean;
    // Replaces the harness's scripted transcription; the rest of the path stays the same as in the
    // other tests.
    h.controller->transcribe = [&engine](const std::vector<float>& samples) -> std::optional<SpeechOutput> {
        return engine.transcribe(samples, {"en"}, std::nullopt, true);
    };
    h.controller->maxChunkSeconds = [] { return 4.0; };
    h.controller->pressed();
    h.mic->feed(testing::readMono16k(file));
    h.advance(5s);
    h.controller->pressed();
    h.settle();
    ASSERT_EQ(h.insertions.size(), 1u);
    const std::string& text = h.insertions[0].text;
    // Looks for two words and the overall shape, since a recogniser's exact wording can vary.
    EXPECT_NE(text.find("young man"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.') << text;
    // The cast is needed because std::isupper is undefined for negative values, which a plain char
    // can hold for a non-ASCII byte.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
}

}  // namespace orvanta::dictationControllerTests
