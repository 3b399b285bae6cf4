/*
 * Runs capture, utterance cutting and recognition together on real speech, then looks for known
 * phrases in the joined text. The engine is loaded first, the transcriber started next, and the
 * capture connected to it before playback begins. Shutdown goes the other way: capture stops, the
 * transcriber finishes what it holds, and only then is it destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/Audio/SystemAudioCapture.hpp"
#include "app/Transcription/StreamTranscriber.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/EchoFilter.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace orvanta::captureChainTests {
namespace {

// The whole road of the other side of a call: a recording played into the
// sound server's default output, captured from its monitor, cut into
// utterances and transcribed by the system recogniser.
TEST(CaptureChain, PlayedSpeechComesOutAsText) {
    testing::PrivateSoundServer server;
    testing::ReadableLog log;
    auto engine = std::make_shared<SystemSpeechEngine>(nullptr, &log.log());
    SettingsData settings;
    settings.languages = {"en"};
    engine->load(settings, {});
    ASSERT_TRUE(engine->isReady());

    std::mutex m;
    std::vector<TranscriptSegment> finals;
    StreamTranscriberEnvironment env;
    env.log = &log.log();
    auto transcriber = std::make_unique<StreamTranscriber>(
        Speaker::other, engine, nullptr, [&] { return settings; }, std::make_shared<EchoFilter>(8, 0.6),
        std::make_shared<ActivityClock>(), nullptr,
        [&](const TranscriptSegment& s) {
            // The callback may run on another thread than the test, hence the lock.
            std::lock_guard lock(m);
            // Interim segments would repeat words that the final one also carries.
            if (s.isFinal) finals.push_back(s);
        },
        env);
    transcriber->start();
    SystemAudioCapture capture({}, &log.log());
    // Set before start so that the first samples have somewhere to go. It reaches the transcriber
    // by reference, so the capture must be stopped before the reset below.
    capture.onSamples = [&](std::span<const float> s) { transcriber->feed(s); };
    capture.start();

    testing::ChildProgram player({"paplay", "--server=" + server.address(),
                                  "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav"});
    player.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the closing silence ends the utterance
    capture.stop();
    transcriber->finish();
    transcriber.reset();

    std::string text;
    for (const auto& s : finals) text += s.text + " ";
    // Two fragments are enough: a word misheard elsewhere in the sentence does not fail the test.
    EXPECT_NE(text.find("he was not"), std::string::npos) << text;
    EXPECT_NE(text.find("young man"), std::string::npos) << text;
    EXPECT_TRUE(log.contains("audio→texte (Interlocuteur)"));
}

}  // namespace
}  // namespace orvanta::captureChainTests
