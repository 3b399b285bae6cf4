/*
 * Plays whole practice conversations against the model and checks its phase, bubbles, error and
 * requests after each step. A test queues the prospect's lines and the transcripts, calls start(),
 * then moves the role-play on with settle(), voice->finish(), say() or sendTyped(). Worker jobs
 * wait until something settles, so a test can look at the model, or stop it, while a step is still
 * in flight. The last test swaps the hand-fed microphone and transcriber for a real capture stream
 * and an engine adapter; that stream has its own thread, so the test polls for its result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/tests/PracticeTestSupport.hpp"
#include "app/UI/PracticeModel.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/Audio/FileCaptureStream.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/PcmFormat.hpp"
#include "platform/Audio/Samples.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"

namespace practiceModelTests {

namespace ui = orvanta::ui;
namespace speech = orvanta::platform::speech;
using Phase = ui::PracticeModel::Phase;
using orvanta::LLMError;
using orvanta::LLMRequest;
using orvanta::PracticeTurn;
using namespace std::chrono_literals;

namespace {

// Joins the googletest fixture to the harness. Each test gets a new instance, so scripts, counters
// and the model start afresh and nothing carries over between tests.
class PracticeModelTest : public ::testing::Test, public orvanta::testing::PracticeHarness {};

TEST_F(PracticeModelTest, NewModelAndBriefs) {
    EXPECT_EQ(model->scenarioID.get(), "price");
    EXPECT_TRUE(model->voiceOn.get());
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_FALSE(model->active());
    EXPECT_EQ(model->brief(), orvanta::PracticeScenario::all().front().brief);
    model->scenarioID = std::string("custom");
    // A custom brief comes back exactly as typed, spaces and newline included; only the check for
    // a blank one in start() looks past whitespace.
    model->customBrief = std::string("  DAF pressé\n");
    EXPECT_EQ(model->brief(), "  DAF pressé\n");

    struct Case {
        std::string scenario;
        std::string custom;
    };
    // Three ways to end up with no brief: custom text that is only whitespace, a scenario ID that
    // matches nothing (the custom text beside it does not count), and an empty custom text.
    for (const Case& c : {Case{"custom", " \n\t "}, Case{"inconnu", "ignoré"}, Case{"custom", ""}}) {
        model->scenarioID = c.scenario;
        model->customBrief = c.custom;
        model->start();
        EXPECT_EQ(model->error.get(), std::optional<std::string>("Décrivez le prospect à jouer.")) << c.scenario;
        EXPECT_EQ(model->phase.get(), Phase::idle);
        // The refusal happens inside start() itself: no job was queued, so no settle() is needed
        // to see the error.
        EXPECT_TRUE(work.empty());
    }
}

TEST_F(PracticeModelTest, ATurnGoesProspectVoiceListenTranscribeAndBack) {
    // The first line opens the conversation; the second is the reply to the transcript, so a full
    // turn uses both.
    answers = {"  Bonjour, votre offre coûte trop cher.  ", "Prouvez-le."};
    transcripts = {"Le retour sur investissement est de six mois."};
    model->start();
    // The language model's job is queued but has not run, which is why this phase can be seen
    // before settle().
    EXPECT_EQ(model->phase.get(), Phase::thinking);
    settle();
    EXPECT_EQ(model->phase.get(), Phase::prospectSpeaking);
    ASSERT_EQ(voice->spoken.size(), 1u);
    // The reply is trimmed before it is spoken, and the bubble below holds the same trimmed text.
    EXPECT_EQ(voice->spoken[0].text, "Bonjour, votre offre coûte trop cher.");
    // Role-play lines are capped at 200 tokens. The coach's request uses 700, which is how the
    // finish() test tells the two apart.
    EXPECT_EQ(requests[0].maxTokens, 200);
    EXPECT_EQ(requests[0].model, "claude-haiku-5-5");

    voice->finish();
    settle();
    EXPECT_EQ(model->phase.get(), Phase::listening);
    EXPECT_EQ(micStarts, 1);
    EXPECT_FALSE(mic->echoCancellation);
    // say() settles at the end, so this one call carries the turn through end detection,
    // transcription, the second reply and the start of its speech.
    say(1.0);
    EXPECT_FALSE(model->active() && model->phase.get() == Phase::listening);
    ASSERT_EQ(heardSeconds.size(), 1u);
    // The second of voice comes with some of the audio just before it, so the first syllable is
    // not clipped; exactly 1.0 would mean the pre-roll was lost.
    EXPECT_GT(heardSeconds[0], 1.0) << "the answer with its pre-roll";
    EXPECT_EQ(bubbleTexts(), (std::vector<std::string>{"P: Bonjour, votre offre coûte trop cher.",
                                                       "V: Le retour sur investissement est de six mois.",
                                                       "P: Prouvez-le."}));
    EXPECT_EQ(model->session().turns.size(), 3u);
    // Bubbles and session turns run in parallel: the same index gives the same turn in both.
    EXPECT_EQ(model->session().turns[1], model->bubbles.get()[1].turn);
    EXPECT_EQ(model->phase.get(), Phase::prospectSpeaking);
}

TEST_F(PracticeModelTest, WithoutVoiceTheProspectIsNeverSpoken) {
    model->voiceOn = false;
    std::vector<Phase> phases;
    // The phases are recorded as they change because settle() runs straight through to listening;
    // reading the phase afterwards could not show that prospectSpeaking was skipped.
    auto watch = model->phase.changed.connect([&](const Phase& p) { phases.push_back(p); });
    answers = {"Bonjour."};
    model->start();
    settle();
    EXPECT_TRUE(voice->spoken.empty());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::thinking, Phase::listening}));
}

// Each failure ends in the idle phase, so the same model can be started again for the next case.
TEST_F(PracticeModelTest, LanguageModelFailuresEndTheRolePlay) {
    struct Case {
        std::string answer;
        bool defaultGenerate;
        std::string message;
    };
    // A blank reply counts as a failure once trimmed, "!throw" makes the harness raise a transport
    // error, and the last case runs the model's own default generator, which is expected to find
    // no API key.
    const std::vector<Case> cases = {
        {" \n ", false, "Réseau : réponse vide, réessayez"},
        {"!throw", false, "Réseau : hors ligne"},
        {"", true,
         "Clé API Anthropic manquante : enregistrez-la dans Réglages → IA (expert) (onglet affiché après cinq "
         "clics sur la version, dans Réglages → Compte)."},
    };
    for (const auto& c : cases) {
        auto keep = model->generate;
        if (c.defaultGenerate) {
            // Built only to copy its default generator. It is destroyed at the end of this block,
            // before start() calls the copy, so that function must not refer back to the model it
            // came from. Its job runner drops whatever it is given.
            const ui::PracticeModel fresh(queue,
                                          std::make_unique<ui::PracticeSpeaker>(
                                              queue, std::make_unique<speech::FakeSpeechSynthesizer>()),
                                          [](std::function<void()>) {});
            model->generate = fresh.generate;
        }
        answers = {c.answer};
        model->start();
        settle();
        EXPECT_EQ(model->error.get(), std::optional<std::string>(c.message));
        EXPECT_EQ(model->phase.get(), Phase::idle);
        EXPECT_TRUE(model->bubbles.get().empty());
        // Puts the scripted generator back, so that the next case reads from answers again.
        model->generate = keep;
    }
}

// Trace of the miss count: silence 1, short sound 2, real answer back to 0, then silence 1, 2 and
// 3, which ends the role-play. Without the reset, the first silence after the answer would already
// be the third miss.
TEST_F(PracticeModelTest, ThreeEmptyAttemptsInARowEndIt) {
    model->voiceOn = false;
    answers = {"Alors ?", "Et encore ?"};
    transcripts = {"Une vraie réponse."};
    model->start();
    settle();
    after(25s);  // silence: empty attempt 1
    EXPECT_EQ(model->phase.get(), Phase::listening);
    // A miss opens a new microphone at once; the second start is the second attempt.
    EXPECT_EQ(micStarts, 2);
    say(0.2);  // too short to transcribe: empty attempt 2
    // A sound of 0.2 s is dropped before transcription, so the transcriber never sees it and the
    // scripted transcript stays for the real answer.
    EXPECT_TRUE(heardSeconds.empty());
    say(1.0);  // heard: the count starts again
    EXPECT_EQ(heardSeconds.size(), 1u);
    after(25s);
    after(25s);
    EXPECT_EQ(model->phase.get(), Phase::listening) << "two misses since the answer";
    after(25s);
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_EQ(model->error.get(),
              std::optional<std::string>("Je n'entends rien : vérifiez le micro, ou écrivez votre réponse."));
    EXPECT_FALSE(mic != nullptr && mic->running);
    // The opening line, the one answer and the reply to it; misses leave no bubble.
    EXPECT_EQ(bubbleTexts().size(), 3u);
}

// With no transcript scripted, the harness returns nothing for each recording. Unlike a sound that
// is too short, these do reach the transcriber, hence three entries in heardSeconds, yet they add
// to the same count of misses.
TEST_F(PracticeModelTest, TranscriptionOfNothingCountsAsAMiss) {
    model->voiceOn = false;
    answers = {"Alors ?"};
    model->start();
    settle();
    say(1.0);  // transcribed as nothing
    say(1.0);
    say(1.0);
    EXPECT_EQ(heardSeconds.size(), 3u);
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_NE(model->error.get()->find("Je n'entends rien"), std::string::npos);
}

TEST_F(PracticeModelTest, BusyOrBrokenMicrophone) {
    model->voiceOn = false;
    // A microphone in use elsewhere ends the role-play on the first try, without opening one and
    // without counting misses.
    model->micAvailable = [] { return false; };
    answers = {"Alors ?"};
    model->start();
    settle();
    EXPECT_EQ(model->error.get(),
              std::optional<std::string>("Le micro est utilisé par une écoute d'appel : arrêtez-la d'abord."));
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_EQ(micStarts, 0);
    // Two minutes are far beyond the silence limit, so a retry or timer left behind would show up
    // here.
    after(2min);
    EXPECT_EQ(model->phase.get(), Phase::idle) << "no further attempt";

    model->micAvailable = [] { return true; };
    // Set before start() because the harness hands this flag to each microphone as it is created.
    micFails = true;
    answers = {"Alors ?"};
    model->start();
    settle();
    // All three attempts happen within one settle(), with the clock standing still: a failed start
    // is retried without a delay.
    EXPECT_EQ(micStarts, 3) << "each failed start counts as an empty attempt";
    EXPECT_NE(model->error.get()->find("Je n'entends rien"), std::string::npos);
}

TEST_F(PracticeModelTest, TypedAnswersOnlyWhileListening) {
    answers = {"Bonjour.", "Vraiment ?"};
    model->start();
    settle();
    // Text sent too early stays in the field untouched, spaces included, so the user can send it
    // again later.
    model->input = std::string("  trop tôt  ");
    model->sendTyped();  // the prospect is speaking
    EXPECT_EQ(model->input.get(), "  trop tôt  ");
    voice->finish();
    settle();
    model->input = std::string("  Oui, en six mois.\n");
    model->sendTyped();
    EXPECT_EQ(model->input.get(), "");
    // Checked before settle(): sending closes the microphone at once, so speech cannot add a
    // second answer while the reply is prepared.
    EXPECT_FALSE(mic->running);
    settle();
    EXPECT_EQ(bubbleTexts(), (std::vector<std::string>{"P: Bonjour.", "V: Oui, en six mois.", "P: Vraiment ?"}));
}

TEST_F(PracticeModelTest, FinishAsksTheCoachAfterTwoAnswers) {
    model->voiceOn = false;
    // One line for the opening, one after each typed answer, and the last for the coach. If
    // finish() asked the coach after a single answer, it would use up a line too soon and the
    // later checks would fail.
    answers = {"Bonjour.", "Pourquoi ?", "Et alors ?", "Points forts : …"};
    model->start();
    settle();
    model->input = std::string("Un");
    model->sendTyped();
    settle();
    model->finish();  // one answer: nothing
    EXPECT_EQ(model->phase.get(), Phase::listening);
    model->input = std::string("Deux");
    model->sendTyped();
    settle();
    ASSERT_EQ(model->phase.get(), Phase::listening);
    // An old error is planted here to show that finish() clears it.
    model->error = std::optional<std::string>("ancienne erreur");
    model->finish();
    EXPECT_EQ(model->phase.get(), Phase::thinking);
    EXPECT_FALSE(model->error.get().has_value());
    EXPECT_FALSE(mic->running);
    settle();
    // The larger limit shows that the last request was the coach's and not another line of the
    // role-play.
    EXPECT_EQ(requests.back().maxTokens, 700);
    EXPECT_EQ(model->feedback.get(), std::optional<std::string>("Points forts : …"));
    EXPECT_EQ(model->phase.get(), Phase::feedback);
    EXPECT_FALSE(model->active());

    // Replay clears the bubbles and the feedback.
    answers = {"Rebonjour."};
    model->start();
    settle();
    EXPECT_EQ(bubbleTexts(), std::vector<std::string>{"P: Rebonjour."});
    EXPECT_FALSE(model->feedback.get().has_value());
}

TEST_F(PracticeModelTest, StopCancelsTheCoachAndEverythingInFlight) {
    model->voiceOn = false;
    // The coach's turn is scripted to fail: were its late result accepted after stop(), it would
    // show as an error.
    answers = {"Bonjour.", "Ah.", "Oh.", "!throw"};
    model->start();
    settle();
    for (const char* text : {"Un", "Deux"}) {
        model->input = std::string(text);
        model->sendTyped();
        settle();
    }
    model->finish();
    model->stop();  // the coach's answer is on its way
    settle();
    EXPECT_EQ(model->phase.get(), Phase::idle);
    EXPECT_FALSE(model->feedback.get().has_value());
    EXPECT_FALSE(model->error.get().has_value());
    // The opening line, two answers and two replies: stop() drops the pending work but not the
    // conversation.
    EXPECT_EQ(bubbleTexts().size(), 5u) << "the role-play stays visible";
}

// Stops at three points in turn: while the reply is pending, while it is spoken, and while an
// answer waits to be transcribed. Each time settle() then lets the late result arrive, and it must
// change nothing.
TEST_F(PracticeModelTest, StopDuringSpeechTranscriptionOrTheLanguageModel) {
    answers = {"Bonjour."};
    transcripts = {"trop tard"};
    model->start();
    model->stop();  // the language model is working
    settle();
    EXPECT_TRUE(model->bubbles.get().empty());
    EXPECT_EQ(model->phase.get(), Phase::idle);

    // Scripted again, so the line is there whether or not the stopped job used up the first one.
    answers = {"Bonjour."};
    model->start();
    settle();
    EXPECT_EQ(model->phase.get(), Phase::prospectSpeaking);
    model->stop();  // the prospect is speaking
    EXPECT_FALSE(voice->isSpeaking());
    settle();
    EXPECT_EQ(model->phase.get(), Phase::idle);
    // Cutting the voice short also ends the speaker's wait; that must not be taken for a finished
    // line and open the microphone.
    EXPECT_EQ(micStarts, 0);

    model->voiceOn = false;
    answers = {"Bonjour."};
    model->start();
    settle();
    // The same audio as say(1.0), but without its settle(), which would also run the transcription
    // and miss the moment this case needs.
    feed(orvanta::testing::practiceTone(0.45, 0.002));
    feed(orvanta::testing::practiceTone(1.0, 0.1));
    feed(orvanta::testing::practiceTone(1.3, 0.002));
    queue.runPending();  // the end is detected; the transcription waits for a worker
    EXPECT_EQ(model->phase.get(), Phase::thinking);
    model->stop();
    settle();
    EXPECT_EQ(bubbleTexts(), std::vector<std::string>{"P: Bonjour."});
    EXPECT_EQ(model->phase.get(), Phase::idle);
}

TEST_F(PracticeModelTest, StaleBuffersOnlyMoveTheLevel) {
    model->voiceOn = false;
    answers = {"Bonjour."};
    model->start();
    settle();
    auto* first = mic;
    auto stale = first->onSamples;  // a buffer already on its way from the first attempt
    after(25s);                     // the first attempt ends; the second listens
    ASSERT_EQ(micStarts, 2);
    // 0.06 s is 960 samples, a single small buffer. Its RMS is only about 0.35, so a level above
    // 0.9 shows that the model scales it up.
    const auto loud = orvanta::testing::practiceTone(0.06, 0.5);
    stale(std::span(loud));
    settle();
    EXPECT_GT(model->level.get(), 0.9f);
    EXPECT_EQ(model->phase.get(), Phase::listening);
    // The loud buffer belongs to a finished attempt: it may move the meter but must not count as
    // speech in the attempt now listening.
    EXPECT_TRUE(heardSeconds.empty());
}

TEST_F(PracticeModelTest, StartWhileActiveChangesNothing) {
    answers = {"Bonjour."};
    model->start();
    settle();
    // The script is empty by now and the harness would answer "…", so a second start that went
    // through would show as one more request and one more bubble.
    const auto before = requests.size();
    model->start();
    settle();
    EXPECT_EQ(requests.size(), before);
    EXPECT_EQ(bubbleTexts().size(), 1u);
}

// The real microphone layer and a speech engine behind the model: a 48 kHz
// recording with a spoken second reaches the engine as 16 kHz mono, and what
// the engine hears becomes the seller's turn.
TEST_F(PracticeModelTest, CapturedMicrophoneAndEngineTranscription) {
    namespace audio = orvanta::platform::audio;
    const auto format = audio::PcmFormat::standard(48000, 1);
    std::vector<float> samples;
    // Quiet, voice, quiet: about 3.05 s or 146,400 samples. The closing 1.6 s give the model the
    // silence it needs to end the answer.
    for (auto [seconds, amplitude] : {std::pair{0.45, 0.002}, {1.0, 0.1}, {1.6, 0.002}})
        for (int i = 0; i < static_cast<int>(seconds * 48000); ++i)
            samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * 220 * i / 48000.0)));
    auto recording = audio::PcmBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
    audio::writeChannel(*recording, 0, 0, samples);
    recording->setFrameLength(static_cast<std::uint32_t>(samples.size()));

    std::vector<audio::FileCaptureStream*> streams;  // valid while their attempt listens
    orvanta::testing::ReadableLog captureLog;
    // The factory holds the recording, the format and the stream list by reference, so these must
    // outlive the model.
    model->microphone = ui::PracticeModel::captureMicrophones([&]() -> std::unique_ptr<audio::AudioCaptureStream> {
        // Only the first attempt hears the answer; later ones hear nothing.
        auto stream = std::make_unique<audio::FileCaptureStream>(
            streams.empty() ? *recording : *audio::PcmBuffer::make(format, 0));
        streams.push_back(stream.get());
        return stream;
    }, &captureLog.log());
    // The engine's text has spaces around it to show that the seller's turn is trimmed as well.
    orvanta::testing::ScriptedEngine engine([](const orvanta::testing::EngineCall& call) {
        return std::optional<orvanta::SpeechOutput>(
            orvanta::SpeechOutput{" Six mois de retour. ", call.languages.front(), 0.1});
    });
    model->transcribe = ui::PracticeModel::engineTranscriber(engine, {"fr", "en"});
    // The model (and its microphone) goes before the log and the engine it uses.
    const std::shared_ptr<void> releaseModel(nullptr, [this](void*) { model.reset(); });
    model->voiceOn = false;
    answers = {"Bonjour.", "Prouvez-le."};
    model->start();
    settle();
    ASSERT_EQ(model->phase.get(), Phase::listening);
    // The stream runs on its own thread: on a slow machine the first attempt
    // may already have been heard while the queue settled.
    ASSERT_FALSE(streams.empty());
    streams[0]->waitUntilDrained();
    // Waits at most about ten seconds. The settle() inside is needed: the transcription is a
    // queued job and runs only when the test runs it.
    for (int i = 0; i < 1000 && engine.calls().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        settle();
    }
    settle();
    const auto calls = engine.calls();
    // One call only: the second stream is empty, so it gives the engine nothing to hear.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_GT(calls[0].samples, 16000u) << "the spoken second, at 16 kHz";
    // The limit is 48,000 samples. One second left at 48 kHz would already reach it, so this also
    // catches audio that was not resampled.
    EXPECT_LT(calls[0].samples, 16000u * 3) << "with its pre-roll and the closing silence";
    EXPECT_EQ(calls[0].languages, (std::vector<std::string>{"fr", "en"}));
    EXPECT_TRUE(calls[0].wait);
    EXPECT_EQ(bubbleTexts(), (std::vector<std::string>{"P: Bonjour.", "V: Six mois de retour.", "P: Prouvez-le."}));
    EXPECT_EQ(streams.size(), 2u) << "listening again (each attempt owns its stream)";
    model->stop();
    EXPECT_EQ(model->phase.get(), Phase::idle);
}

}  // namespace

}  // namespace practiceModelTests
