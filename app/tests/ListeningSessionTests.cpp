/*
 * Runs whole listening sessions on prepared audio, with a scripted engine instead of a model, and
 * checks the transcript files, the recognized segments and the recovery from a lost capture.
 * SessionRig supplies the streams and gathers what the session's callbacks report, under one mutex
 * because they can arrive on other threads. Starting, stopping and restarting finish in the
 * background, so tests call waitUntilIdle() before they look at the outcome, and poll for what
 * comes later still, such as a segment or a scheduled restart.
 */
#include "app/Controller/ListeningSession.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/Controller/VoiceGate.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Audio/FileCaptureStream.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::listeningSessionTests {

namespace {

using platform::audio::FileCaptureStream;
using orvanta::testing::EngineCall;
using orvanta::testing::ScriptedEngine;
using orvanta::testing::toneUtterance;

// Wraps samples as a 16 kHz mono recording. The sample count is both the size of the buffer and
// its frame length, so the whole buffer counts as audio.
std::unique_ptr<FileCaptureStream> streamOf(const std::vector<float>& samples) {
    auto audio = platform::audio::PcmBuffer::make(platform::audio::PcmFormat::standard(16000, 1),
                                                  static_cast<std::uint32_t>(samples.size()));
    platform::audio::writeChannel(*audio, 0, 0, samples);
    audio->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::make_unique<FileCaptureStream>(std::move(*audio));
}

// Tests the condition before the deadline, so one that already holds succeeds at once. The
// condition takes whatever lock it needs itself, and none is held during the sleep.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A session over streams made by the test, a scripted engine and an open gate.
struct SessionRig {
    // Declared before the preferences and the store so that the folder outlives both, as members
    // are destroyed in reverse order.
    orvanta::testing::TempDir dir;
    platform::Preferences preferences{dir / "preferences.json"};
    SettingsStore store{preferences};
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>([](const EngineCall&) {
        return std::optional<SpeechOutput>(SpeechOutput{"Bonjour, ici le service client de Nordel.", "fr", 0.1});
    });
    std::mutex mutex;
    std::vector<TranscriptSegment> segments;
    std::vector<std::string> issues;
    int systemStreams = 0;
    // Not owned: the stream belongs to the session, so the pointer is good only while the session
    // keeps that stream.
    FileCaptureStream* latestSystem = nullptr;
    // 1600 silent samples, 0.1 s. A test that wants speech replaces them before the session
    // starts.
    std::vector<float> systemAudio = std::vector<float>(1600, 0.0f);
    // Declared last and so destroyed first, while the engine, the mutex and the lists its
    // callbacks use still exist.
    std::unique_ptr<ListeningSession> session;

    explicit SessionRig(double restartDelay = 0.05) {
        ListeningSessionEnvironment environment;
        environment.transcriptsFolder = dir / "Transcripts";
        environment.restartDelaySeconds = restartDelay;
        // Called for the first capture and again for each replacement, so the counter tells how
        // many captures the session has made.
        environment.system = [this] {
            auto stream = streamOf(systemAudio);
            std::lock_guard lock(mutex);
            ++systemStreams;
            latestSystem = stream.get();
            return stream;
        };
        environment.microphone = [] { return streamOf(std::vector<float>(1600, 0.0f)); };
        session = std::make_unique<ListeningSession>(
            [this] { return engine; }, std::make_shared<OpenVoiceGate>(), SessionSuggestions{}, store,
            [this](const TranscriptSegment& segment) {
                std::lock_guard lock(mutex);
                segments.push_back(segment);
            },
            [this](const std::string& text) {
                std::lock_guard lock(mutex);
                issues.push_back(text);
            },
            std::function<void(Speaker, float)>{}, environment);
    }
    int streamsMade() {
        std::lock_guard lock(mutex);
        return systemStreams;
    }
    // The stream ends and cannot be started again in place.
    void stopLatestSystemStream() {
        std::lock_guard lock(mutex);
        // Set before the stop is simulated: the session may try to start the same stream again as
        // soon as it hears of the stop, and that attempt has to fail for a new stream to be
        // needed.
        latestSystem->failNextStarts(1, platform::audio::CaptureError::Kind::failed, "serveur perdu");
        latestSystem->simulateStop("serveur perdu");
    }
};

}  // namespace

// The same time is passed to each call, so the names collide and the number at the end has to tell
// the files apart.
TEST(ListeningSession, TranscriptFilesOfTheSameMinuteNeverReplaceEachOther) {
    orvanta::testing::TempDir dir;
    const auto folder = dir / "Orvanta" / "Transcripts";
    const auto now = std::chrono::system_clock::now();
    const auto first = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(first);
    // Content to look for at the end: a later call that truncated or replaced this file would lose
    // it.
    orvanta::testing::writeFile(*first, "[10:00:01] Moi : bonjour\n");
    const auto second = ListeningSession::createTranscriptFile(folder, now);
    const auto third = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(second && third);
    EXPECT_NE(*first, *second);
    EXPECT_NE(*second, *third);
    EXPECT_TRUE(first->filename().string().starts_with("appel_"));
    EXPECT_EQ(second->filename().string(), first->stem().string() + "-2.txt");
    EXPECT_EQ(platform::files::readFile(*first), "[10:00:01] Moi : bonjour\n");
    EXPECT_EQ(orvanta::testing::permissionBits(*second), 0600u);
    EXPECT_EQ(orvanta::testing::permissionBits(folder), 0700u);

    // A link planted under the next name is not followed.
    const auto fourthName = folder / (first->stem().string() + "-4.txt");
    // The link's target does not exist, so an existence check that follows links would call the
    // name free, and opening it would create a file elsewhere. The name must be skipped, which
    // makes the next file number 5.
    std::filesystem::create_symlink(dir / "elsewhere.txt", fourthName);
    const auto fifth = ListeningSession::createTranscriptFile(folder, now);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->filename().string(), first->stem().string() + "-5.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
}

TEST(ListeningSession, TheOtherSideIsTranscribedIntoTheHandlerAndThePrivateTranscript) {
    SessionRig rig;
    // Set before the start, so the session knows from the beginning that it has to write a
    // transcript.
    rig.store.update([](SettingsData& s) { s.saveTranscripts = true; });
    rig.systemAudio = toneUtterance(0.3, 1.2, 1.2);
    rig.session->start(false);
    rig.session->waitUntilIdle();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(rig.mutex);
        return std::any_of(rig.segments.begin(), rig.segments.end(), [](const auto& s) { return s.isFinal; });
    }));
    rig.session->stop();
    rig.session->waitUntilIdle();
    {
        std::lock_guard lock(rig.mutex);
        // The lock is taken again because callbacks may have added segments since the wait. Only a
        // final segment is compared.
        const auto final = std::find_if(rig.segments.begin(), rig.segments.end(), [](const auto& s) { return s.isFinal; });
        // What the system capture hears is attributed to the other speaker. The text comes from
        // the scripted engine, whatever the audio holds.
        EXPECT_EQ(final->speaker, Speaker::other);
        EXPECT_EQ(final->text, "Bonjour, ici le service client de Nordel.");
    }
    const auto transcript = rig.session->transcriptURL();
    ASSERT_TRUE(transcript);
    EXPECT_EQ(orvanta::testing::permissionBits(*transcript), 0600u);
    EXPECT_NE(platform::files::readFile(*transcript).find("Interlocuteur: Bonjour, ici le service client de Nordel."),
              std::string::npos);
}

TEST(ListeningSession, ALostSystemCaptureComesBackFiveTimesAtMost) {
    SessionRig rig;
    rig.session->start(false);
    rig.session->waitUntilIdle();
    ASSERT_EQ(rig.streamsMade(), 1);
    // Restart number n leaves n + 1 streams made, counting the first one. The session must be idle
    // before the next stop, so that the stop reaches a stream already in place.
    for (int restart = 1; restart <= ListeningSession::maxRestarts; ++restart) {
        rig.stopLatestSystemStream();
        ASSERT_TRUE(waitFor([&] { return rig.streamsMade() == restart + 1; })) << restart;
        rig.session->waitUntilIdle();
        EXPECT_EQ(rig.session->restartCount(), restart);
    }
    rig.stopLatestSystemStream();
    // Six times the rig's restart delay of 50 ms, time enough for one restart too many to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.session->waitUntilIdle();
    EXPECT_EQ(rig.streamsMade(), ListeningSession::maxRestarts + 1);
    rig.session->stop();
    rig.session->waitUntilIdle();
}

TEST(ListeningSession, ARestartStillWaitingWhenTheSessionStopsInstallsNothingLater) {
    // The restart waits long enough that the stop below comes first even on
    // a loaded machine.
    SessionRig rig(1.5);
    rig.session->start(false);
    rig.session->waitUntilIdle();
    rig.stopLatestSystemStream();
    // The count rises when a restart is scheduled, not when its stream is made, so the test can
    // step in during the delay.
    ASSERT_TRUE(waitFor([&] { return rig.session->restartCount() == 1; })) << "the restart was never scheduled";
    rig.session->stop();
    rig.session->start(false);
    rig.session->waitUntilIdle();
    // One stream from each start; the pending restart has added none.
    EXPECT_EQ(rig.streamsMade(), 2);
    // Longer than the 1.5 s delay, so the first run's timer would have fired by the end of this
    // sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    rig.session->waitUntilIdle();
    EXPECT_EQ(rig.streamsMade(), 2) << "the old run's timer made no capture";
    // The new run starts its own count, so the restart scheduled before the stop is not charged to
    // it.
    EXPECT_EQ(rig.session->restartCount(), 0);
    rig.session->stop();
    rig.session->waitUntilIdle();
}

}  // namespace orvanta::listeningSessionTests
