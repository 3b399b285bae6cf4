/*
 * Checks how sound travels from a capture stream, through the resampler, to a callback that
 * receives 16 kHz mono samples. Some tests work on sine buffers held in memory, fed to the
 * captures through a factory that also keeps a raw pointer to the stream, so the test can drain
 * it, change its configuration or make it fail. The others run a private sound server with real
 * playback. Callbacks may run on another thread, so what they collect sits behind a mutex or in
 * atomics, and tests poll with a time limit instead of assuming when a block arrives.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "app/Audio/MicCapture.hpp"
#include "app/Audio/Microphone.hpp"
#include "app/Audio/PCMResampler.hpp"
#include "app/Audio/SystemAudioCapture.hpp"
#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/Audio/FileCaptureStream.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace orvanta::captureTests {
namespace {

using platform::audio::PcmBuffer;
using platform::audio::PcmFormat;
using testing::eventually;
using testing::ReadableLog;

// Writes the same sine at amplitude 0.5 into each channel, so its RMS is about 0.35. The phase
// starts at zero on each call: blocks put end to end join smoothly only when each holds whole
// cycles, as 4800 frames of 440 Hz at 48 kHz do (44 cycles).
PcmBuffer captureSine(const PcmFormat& format, std::uint32_t frames, double frequency) {
    auto buffer = PcmBuffer::make(format, frames);
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
        std::vector<float> channel(frames);
        for (std::uint32_t i = 0; i < frames; ++i)
            channel[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / format.sampleRate));
        platform::audio::writeChannel(*buffer, c, 0, channel);
    }
    // The length has to be set as well as the samples: a buffer fresh from make counts as empty,
    // which the resampler test relies on further down.
    buffer->setFrameLength(frames);
    return *buffer;
}

TEST(PCMResampler, ConvertsAnyFormatTo16kMonoKeepingItsConverter) {
    PCMResampler resampler;
    const auto stereo48 = PcmFormat::standard(48000, 2);
    std::size_t total = 0;
    // Each block of 2048 frames at 48 kHz is worth about 683 samples at 16 kHz, so twenty give
    // about 13653. There is no flush here, so the total may fall short by what the filter still
    // holds, hence the wide tolerance.
    for (int i = 0; i < 20; ++i) total += resampler.convert(captureSine(stereo48, 2048, 440)).size();
    EXPECT_NEAR(static_cast<double>(total), 20 * 2048 / 3.0, 1100) << "about a third of the frames, less the filter's delay";
    EXPECT_EQ(resampler.converterBuilds(), 1) << "one converter for one format";

    // Both the rate and the channel count differ from the previous input, and the build count goes
    // up by exactly one.
    resampler.convert(captureSine(PcmFormat::standard(44100, 1), 2048, 440));
    EXPECT_EQ(resampler.converterBuilds(), 2) << "a new format rebuilds it";
    EXPECT_EQ(resampler.inputFormat(), PcmFormat::standard(44100, 1));

    // Input already in the target format skips the conversion: 1000 frames in, exactly 1000
    // samples out, with no filter delay.
    auto same = captureSine(PCMResampler::targetFormat(), 1000, 440);
    auto copied = resampler.convert(same);
    ASSERT_EQ(copied.size(), 1000u);
    EXPECT_EQ(copied[123], same.floatChannel(0)[123]) << "16 kHz mono float is copied unchanged";

    EXPECT_TRUE(resampler.convert(*PcmBuffer::make(stereo48, 16)).empty()) << "an empty buffer gives nothing";
}

// What the filter holds back comes out at flush, so every input second gives
// 16000 samples; after a flush the next buffer starts a new stream.
TEST(PCMResampler, FlushGivesTheHeldBackTail) {
    PCMResampler resampler;
    // Feeds one second in ten blocks and then flushes. A block is a tenth of a second, 44 whole
    // cycles of 440 Hz at each rate used below, so the joins add no clicks. The flush must come
    // last, since it ends the stream.
    auto second = [&](const PcmFormat& format) {
        std::vector<float> out;
        const auto block = static_cast<std::uint32_t>(format.sampleRate / 10);
        for (int i = 0; i < 10; ++i) {
            const auto more = resampler.convert(captureSine(format, block, 440));
            out.insert(out.end(), more.begin(), more.end());
        }
        const auto tail = resampler.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    // One resampler goes through all the formats, so each round also shows that the flush before
    // it left nothing behind. 48 kHz stereo comes back after 44.1 kHz, and 8 kHz makes the
    // resampler add samples instead of dropping them.
    for (const PcmFormat& format : {PcmFormat::standard(48000, 2), PcmFormat::standard(44100, 1),
                                    PcmFormat::standard(48000, 2), PcmFormat::standard(8000, 1)}) {
        const auto out = second(format);
        EXPECT_NEAR(static_cast<double>(out.size()), 16000, 2) << format.sampleRate;
        // Sixteen samples are the last millisecond. The tone's RMS there is about 0.37, so a tail
        // padded with silence or faded out would fall below 0.25 even though the sample count is
        // right.
        EXPECT_GT(testing::rootMeanSquare(std::span<const float>(out).last(16)), 0.25) << "the tone runs to the end";
        EXPECT_TRUE(resampler.flush().empty()) << "nothing is held twice";
    }

    // 16 kHz audio after converted audio: what the converter held would come
    // after it, out of order, so a flush gives nothing.
    resampler.convert(captureSine(PcmFormat::standard(48000, 1), 4800, 440));
    // The 1600 samples must come out alone: nothing from the 48 kHz block before them may be added
    // to this result.
    EXPECT_EQ(resampler.convert(captureSine(PCMResampler::targetFormat(), 1600, 440)).size(), 1600u);
    EXPECT_TRUE(resampler.flush().empty());
}

// Stopping the capture delivers what the resampler still holds, on the
// stopping thread: a recorded second arrives whole.
TEST(MicCapture, StopDeliversTheResamplersTail) {
    ReadableLog log;
    // The stream belongs to the capture. This pointer only borrows it, is set when the factory
    // runs, and may be used only after start and while the capture lives.
    platform::audio::FileCaptureStream* stream = nullptr;
    auto factory = [&] {
        auto s = std::make_unique<platform::audio::FileCaptureStream>(captureSine(PcmFormat::standard(44100, 1), 44100, 440));
        stream = s.get();
        return s;
    };
    std::mutex m;
    std::vector<float> heard;
    MicCapture mic(factory, &log.log());
    mic.echoCancellation = false;
    mic.onSamples = [&](std::span<const float> s) {
        std::lock_guard lock(m);
        heard.insert(heard.end(), s.begin(), s.end());
    };
    mic.start();
    // Waiting first means all 44100 frames have gone into the resampler before the stop. Stopping
    // earlier would cut the recording, and the count would no longer tell a lost tail from unread
    // input.
    stream->waitUntilDrained();
    mic.stop();
    std::lock_guard lock(m);
    // 44100 frames at 44.1 kHz are one second, so 16000 samples. Without the flush at stop the
    // total would lack what the filter holds.
    EXPECT_NEAR(static_cast<double>(heard.size()), 16000, 2);
    EXPECT_GT(testing::rootMeanSquare(std::span<const float>(heard).last(16)), 0.25);
}

// A microphone fed from memory: the capture restarts on device changes and
// reports a restart that fails.
TEST(MicCapture, RestartsOnDeviceChangesAndReportsAFailedRestart) {
    ReadableLog log;
    platform::audio::FileCaptureStream* stream = nullptr;
    auto factory = [&] {
        auto s = std::make_unique<platform::audio::FileCaptureStream>(captureSine(PcmFormat::standard(48000, 2), 48000, 300));
        stream = s.get();
        return s;
    };
    std::atomic<std::size_t> received{0};
    std::mutex m;
    std::vector<std::string> failures;
    MicCapture mic(factory, &log.log());
    mic.echoCancellation = false;
    mic.onSamples = [&](std::span<const float> s) { received += s.size(); };
    mic.onRestartFailed = [&](const std::string& message) {
        std::lock_guard lock(m);
        failures.push_back(message);
    };
    mic.start();
    // One second of input gives about 16000 samples, but a part stays in the resampler while the
    // capture runs, so the test waits for 15000 and not for the full count.
    ASSERT_TRUE(eventually([&] { return received.load() > 15000; }));
    EXPECT_TRUE(log.contains("micro démarré (48000 Hz, 2 ch)"));

    stream->simulateConfigurationChange();
    // The count is read from one stream object, so a restart has to start that same stream again.
    // Waiting for each restart before the next change keeps the two changes from merging into one.
    ASSERT_TRUE(eventually([&] { return stream->startCount() == 2; }));
    stream->simulateConfigurationChange();
    ASSERT_TRUE(eventually([&] { return stream->startCount() == 3; }));
    EXPECT_TRUE(mic.running());

    // The failure has to be armed before the change is simulated, because the restart may follow
    // at once on another thread. The source's own message comes back behind the prefix "Micro
    // indisponible : ".
    stream->failNextStarts(1, platform::audio::CaptureError::Kind::noDevice, "source retirée");
    stream->simulateConfigurationChange();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return !failures.empty();
    }));
    EXPECT_EQ(failures.front(), "Micro indisponible : source retirée");
    EXPECT_FALSE(mic.running());
    EXPECT_TRUE(log.contains("configuration micro modifiée → redémarrage"));
    mic.stop();
    EXPECT_TRUE(log.contains("micro arrêté"));
}

// Stopped from another thread while blocks flow, as the role-play and the
// dictation stop it once they have heard enough: nothing arrives afterwards.
TEST(CapturedMicrophone, StopsWhileBlocksFlowAndDeliversNothingAfterwards) {
    ReadableLog log;
    // Made once and shared by the rounds. Ten seconds of sound leave plenty to deliver when the
    // first samples arrive, so the stop falls in the middle of the flow.
    const PcmBuffer recording = captureSine(PcmFormat::standard(48000, 1), 48000 * 10, 300);
    auto factory = [&] { return std::make_unique<platform::audio::FileCaptureStream>(recording); };
    // Whether a block is in flight at the stop depends on thread timing, so one round proves
    // little; each of the ten uses a new microphone.
    for (int round = 0; round < 10; ++round) {
        auto mic = makeCapturedMicrophone(factory, &log.log());
        std::atomic<std::size_t> received{0};
        std::atomic<bool> stopped{false};
        std::atomic<bool> lateSample{false};
        mic->onSamples = [&](std::span<const float> s) {
            if (stopped) lateSample = true;
            received += s.size();
        };
        mic->start();
        ASSERT_TRUE(eventually([&] { return received.load() > 0; }));
        mic->stop();
        // Raised only once stop has returned: samples delivered while stop is running, such as the
        // resampler's tail, are allowed and must not count as late.
        stopped = true;
        const auto atStop = received.load();
        // Gives a stray block time to show up before the flag and the count are checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(lateSample.load()) << "round " << round;
        EXPECT_EQ(received.load(), atStop);
    }
}

TEST(MicCapture, NoInputDeviceIsReportedAsNoMicrophone) {
    ReadableLog log;
    auto factory = [] {
        auto s = std::make_unique<platform::audio::FileCaptureStream>(captureSine(PcmFormat::standard(16000, 1), 160, 300));
        // Here the very first start fails, so the error is thrown to the caller of start instead
        // of going to the restart callback. For a missing device the text is fixed, and the
        // stream's own "aucune source" does not appear in it.
        s->failNextStarts(1, platform::audio::CaptureError::Kind::noDevice, "aucune source");
        return s;
    };
    MicCapture mic(factory, &log.log());
    try {
        mic.start();
        FAIL() << "no error";
    } catch (const MicCapture::MicError& e) {
        EXPECT_STREQ(e.what(), "Aucun micro disponible");
    }
}

TEST(SystemAudioCapture, StopTwiceLogsOnceAndAStreamThatCannotComeBackIsReported) {
    ReadableLog log;
    platform::audio::FileCaptureStream* stream = nullptr;
    SystemAudioCapture capture(
        [&] {
            auto s = std::make_unique<platform::audio::FileCaptureStream>(captureSine(PcmFormat::standard(16000, 1), 16000, 300));
            stream = s.get();
            return s;
        },
        &log.log());
    std::mutex m;
    std::optional<std::string> stopped;
    capture.onStop = [&](const std::optional<std::string>& reason) {
        std::lock_guard lock(m);
        // The "?" stands for a stop without a reason, which keeps it apart from a callback that
        // has not run, where the optional stays empty.
        stopped = reason.value_or("?");
    };
    capture.stop();  // not started: nothing
    capture.start();
    // Arming the failure before the stop makes the capture's attempt to start the stream again
    // fail too. Only then is the loss final and reported through onStop.
    stream->failNextStarts(1, platform::audio::CaptureError::Kind::unreachable, "serveur audio perdu");
    stream->simulateStop("serveur audio perdu");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return stopped.has_value();
    }));
    EXPECT_EQ(*stopped, "serveur audio perdu");
    capture.stop();
    capture.stop();
    EXPECT_FALSE(log.contains("capture audio système arrêtée")) << "a capture that already stopped logs no stop";
}

// The real sound server: what is played into the default output reaches the
// system-audio capture, at 16 kHz mono.
TEST(SystemAudioCapture, ReceivesWhatIsPlayedIntoTheDefaultOutput) {
    // Declared first so that it is destroyed last, after the capture and the player that talk to
    // it.
    testing::PrivateSoundServer server;
    testing::TempDir dir;
    auto tone = testing::makeSine(dir / "tone.wav", 48000, 2, 440, 3.0, 0.5);
    ReadableLog log;
    std::mutex m;
    std::vector<float> heard;
    // With an empty factory the capture opens its own stream on the sound server.
    SystemAudioCapture capture({}, &log.log());
    capture.onSamples = [&](std::span<const float> s) {
        std::lock_guard lock(m);
        heard.insert(heard.end(), s.begin(), s.end());
    };
    capture.start();
    testing::ChildProgram player({"paplay", "--server=" + server.address(), tone.string()});
    player.wait();
    // Sound may still be on its way through the server when the player exits. Stopping at once
    // could cut off the end of the tone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture.stop();
    std::lock_guard lock(m);
    // The search below needs at least one full window of 16000 samples.
    ASSERT_GT(heard.size(), 16000u);
    // The loudest second holds the tone.
    std::size_t best = 0;
    double bestRms = 0;
    // A one-second window moves in steps of a quarter second: 40000 samples give seven windows,
    // starting at 0 to 24000. The capture also holds silence around the tone, which would spoil a
    // frequency counted from zero crossings over the whole recording.
    for (std::size_t i = 0; i + 16000 <= heard.size(); i += 4000) {
        double r = testing::rootMeanSquare(std::span<const float>(heard).subspan(i, 16000));
        if (r > bestRms) bestRms = r, best = i;
    }
    EXPECT_GT(bestRms, 0.1);
    EXPECT_NEAR(testing::zeroCrossingFrequency(std::span<const float>(heard).subspan(best, 16000), 16000), 440, 5);
    EXPECT_TRUE(log.contains("capture audio système démarrée"));
    EXPECT_TRUE(log.contains("capture audio système arrêtée"));
}

// The real sound server: the program's own playback (the practice voice)
// stays out of what is captured for the other side, while another program's
// sound comes in, also when both play at once.
TEST(SystemAudioCapture, LeavesTheProgramsOwnPlaybackOutButNotOtherPrograms) {
    testing::PrivateSoundServer server;
    testing::TempDir dir;
    auto tone = testing::makeSine(dir / "tone.wav", 48000, 2, 440, 3.0, 0.5);
    ReadableLog log;
    std::mutex m;
    std::vector<float> heard;
    SystemAudioCapture capture({}, &log.log());
    capture.onSamples = [&](std::span<const float> s) {
        std::lock_guard lock(m);
        heard.insert(heard.end(), s.begin(), s.end());
    };
    // Copies out what came after the mark while holding the lock, so the checks can work on it
    // while the capture goes on. The caller must not already hold the mutex, which is not
    // recursive.
    auto heardSince = [&](std::size_t mark) {
        std::lock_guard lock(m);
        return std::vector<float>(heard.begin() + static_cast<std::ptrdiff_t>(std::min(mark, heard.size())), heard.end());
    };
    auto heardCount = [&] {
        std::lock_guard lock(m);
        return heard.size();
    };
    auto voice = platform::speech::makeEspeakSynthesizer();
    std::atomic<int> spoken{0};
    voice->didFinish = [&](std::uint64_t) { ++spoken; };
    auto speak = [&](const std::string& text) {
        platform::speech::Utterance utterance;
        utterance.text = text;
        voice->speak(utterance);
    };
    capture.start();

    // The voice alone: the capture runs (silence), and hears nothing of it.
    std::size_t mark = heardCount();
    speak("Bonjour, votre proposition m'intéresse, mais le prix me paraît élevé.");
    ASSERT_TRUE(eventually([&] { return spoken.load() == 1; }, std::chrono::seconds(20)));
    const auto alone = heardSince(mark);
    // This guards the next check: a capture that had stalled or heard nothing would also have a
    // tiny RMS.
    EXPECT_GT(alone.size(), 16000u) << "the capture kept running while the voice spoke";
    EXPECT_LT(testing::rootMeanSquare(alone), 0.001) << "the program's own voice reached the other side's capture";

    // Another program's tone while the voice speaks: the tone, and only it.
    mark = heardCount();
    // The voice starts just before the player so that the two overlap. Both are then waited for,
    // in either order of ending, before the capture stops.
    speak("Laissez-moi vous expliquer pourquoi ce budget ne passera jamais auprès de mon directeur financier.");
    testing::ChildProgram player({"paplay", "--server=" + server.address(), tone.string()});
    player.wait();
    ASSERT_TRUE(eventually([&] { return spoken.load() == 2; }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    capture.stop();
    const auto both = heardSince(mark);
    ASSERT_GT(both.size(), 16000u);
    std::size_t best = 0;
    double bestRms = 0;
    for (std::size_t i = 0; i + 16000 <= both.size(); i += 4000) {
        const double r = testing::rootMeanSquare(std::span<const float>(both).subspan(i, 16000));
        if (r > bestRms) bestRms = r, best = i;
    }
    EXPECT_GT(bestRms, 0.1) << "the other program's tone is heard";
    // Speech mixed into the tone would add or shift zero crossings and pull the measured frequency
    // away from 440 Hz.
    EXPECT_NEAR(testing::zeroCrossingFrequency(std::span<const float>(both).subspan(best, 16000), 16000), 440, 5)
        << "nothing but the tone: no speech mixed in";
}

// The real sound server: the microphone records the default source in its own
// format and follows a change of the default source.
TEST(MicCapture, FollowsTheDefaultSourceOfTheSoundServer) {
    testing::PrivateSoundServer server;
    ReadableLog log;
    std::atomic<std::size_t> received{0};
    MicCapture mic({}, &log.log());
    // Asking for echo cancellation the server cannot give must not stop the capture: it starts
    // without it and logs the reason.
    mic.echoCancellation = true;
    mic.onSamples = [&](std::span<const float> s) { received += s.size(); };
    mic.start();
    EXPECT_TRUE(log.contains("micro démarré (44100 Hz, 1 ch)"));
    EXPECT_TRUE(log.contains("annulation d'écho indisponible : ")) << "the private server has no echo-cancelling filter";
    ASSERT_TRUE(eventually([&] { return received.load() > 8000; }));
    // The new source differs from the first in both rate and channel count, so the line "32000 Hz,
    // 2 ch" can come only from a restart on it. It must exist before it can be made the default.
    server.pactl({"load-module", "module-null-source", "source_name=other_mic", "rate=32000", "channels=2"});
    server.pactl({"set-default-source", "other_mic"});
    ASSERT_TRUE(eventually([&] { return log.contains("micro démarré (32000 Hz, 2 ch)"); }));
    EXPECT_TRUE(log.contains("configuration micro modifiée → redémarrage"));
    EXPECT_TRUE(mic.running());
    mic.stop();
}

}  // namespace
}  // namespace orvanta::captureTests
