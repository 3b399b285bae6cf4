/*
 * Checks live capture by playing two generated files through a capture backend that stands in for
 * microphones. Buffers flow from the backend into the processor, which converts them to 16 kHz,
 * appends them to its sample store, records one energy entry per buffer and calls the callback.
 * The tests poll the store from their own thread, so most of them first wait for a sample count
 * and only then compare values. Pausing, resuming, restarting and stopping are told apart by what
 * happens to that store. Energy, purging and voice detection are also tested directly, without a
 * capture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TarrowindTestSupport.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace liveRecordingTests {

namespace {

using namespace tarrowind;
using namespace std::chrono_literals;
using orvanta::testing::TempDir;

// Waits until the store holds at least `count` samples and stops growing.
bool waitForSamples(const AudioProcessor& processor, std::size_t count, std::chrono::seconds limit = 20s) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t last = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = processor.audioSampleCount();
        // Two equal readings 50 ms apart count as settled. Reaching `count` alone is not enough,
        // because tests that compare exact totals would then read the store while it still grows.
        if (now >= count && now == last) return true;
        last = now;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Polls `done` until it holds; false once `limit` has passed.
template <class Done>
bool waitUntil(Done done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Gives each test its own directory with two recordings: device 1 is two seconds of 44.1 kHz
// stereo and needs conversion, device 2 is one second of 16 kHz mono and yields exactly 16000
// samples. Tests needing exact sample counts therefore use device 2.
class LiveRecording : public ::testing::Test {
protected:
    LiveRecording() {
        cd = orvanta::testing::makeSine(dir / "cd.wav", 44100, 2, 440, 2, 0.5);
        voice = orvanta::testing::makeSine(dir / "voice.wav", 16000, 1, 300, 1, 0.25);
    }
    // Tests that have to act while a capture is still running pass a nonzero speed; those that
    // only look at the finished result keep the default 0.
    std::shared_ptr<FileCaptureBackend> backend(double speed = 0, bool permission = true) {
        return std::make_shared<FileCaptureBackend>(
            std::vector<FileCaptureBackend::Device>{{{1, "Mic A"}, cd}, {{2, "Mic B"}, voice}}, speed, permission);
    }
    // The constructor body writes both recordings here, and the backends play them from these
    // paths, so the directory has to last as long as the fixture.
    TempDir dir;
    std::filesystem::path cd;
    std::filesystem::path voice;
};

TEST_F(LiveRecording, StoresConvertedSamplesWithAnEnergyPerBuffer) {
    auto processor = std::make_shared<AudioProcessor>(backend());
    // Atomic because the callback may run on another thread than the one that reads the total.
    std::atomic<std::size_t> delivered{0};
    processor->startRecordingLive(1, [&](const std::vector<float>& samples) { delivered += samples.size(); });
    ASSERT_TRUE(waitForSamples(*processor, 31000));
    const auto samples = processor->audioSamples();
    // Two seconds at 16 kHz, less what the resampler's filter still holds.
    EXPECT_NEAR(static_cast<double>(samples.size()), 32000, 1000);
    EXPECT_EQ(delivered.load(), samples.size());
    // Skips the first 2000 samples, where the resampler is still settling, and measures 1.25 s of
    // steady tone.
    EXPECT_NEAR(orvanta::testing::zeroCrossingFrequency(std::span<const float>(samples).subspan(2000, 20000), 16000), 440, 1);
    const auto energy = processor->audioEnergy();
    // 88200 / 1600 = 55.125, so the last, partly filled buffer gets an entry of its own.
    EXPECT_EQ(energy.size(), 56u);  // 88200 frames in buffers of 1600
    // The first buffer has no earlier one to be measured against and reads 0, although it is loud.
    EXPECT_EQ(energy.front().rel, 0.0F);
    // The average is a root mean square: a sine of amplitude 0.5 gives 0.5 / 1.414 = 0.354.
    EXPECT_NEAR(energy[10].avg, 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_EQ(processor->relativeEnergy().size(), energy.size());
    EXPECT_EQ(processor->lastInputDevice(), 1u);
    processor->stopRecording();
    // A second stop has to be harmless.
    processor->stopRecording();
    EXPECT_FALSE(processor->isRecording());
}

TEST_F(LiveRecording, SuppressedInputIsSilence) {
    auto processor = std::make_shared<AudioProcessor>(backend());
    processor->setInputSuppressed(true);
    std::atomic<float> loudest{0};
    processor->startRecordingLive(2, [&](const std::vector<float>& samples) {
        for (float s : samples) loudest = std::max(loudest.load(), std::fabs(s));
    });
    // Suppression replaces the input by zeros but does not hold it back, so the store still fills
    // with the full second.
    ASSERT_TRUE(waitForSamples(*processor, 16000));
    EXPECT_EQ(loudest.load(), 0.0F);
    for (const auto& e : processor->audioEnergy()) EXPECT_EQ(e, (AudioEnergy{0, 0, 0, 0}));
    processor->stopRecording();
}

TEST_F(LiveRecording, ReadersSeeWholeSnapshotsWhileCaptureAppends) {
    // Device 2 needs no resampling, so each buffer adds exactly 1600 samples and a snapshot taken
    // in mid-append would show as a remainder.
    auto processor = std::make_shared<AudioProcessor>(backend(20));
    processor->startRecordingLive(2, nullptr);
    std::size_t last = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (processor->audioSampleCount() < 16000 && std::chrono::steady_clock::now() < deadline) {
        const auto snapshot = processor->audioSamples();
        EXPECT_GE(snapshot.size(), last);
        EXPECT_EQ(snapshot.size() % 1600, 0u);  // buffers are appended whole
        last = snapshot.size();
    }
    EXPECT_EQ(processor->audioSampleCount(), 16000u);
    processor->stopRecording();
}

TEST_F(LiveRecording, PurgeKeepsTheMostRecentSamples) {
    auto processor = std::make_shared<AudioProcessor>(backend());
    std::vector<float> buffer(16000);
    for (int i = 0; i < 3; ++i) {
        // The buffers hold 0, 1 and 2 throughout, so the value at the front tells which of them
        // survived the purge.
        std::fill(buffer.begin(), buffer.end(), static_cast<float>(i));
        processor->processBuffer(buffer);
    }
    processor->purgeAudioSamples(16000);
    const auto kept = processor->audioSamples();
    ASSERT_EQ(kept.size(), 16000u);
    EXPECT_EQ(kept.front(), 2.0F);
    // Purging drops samples only; the energy entries of all three buffers remain.
    EXPECT_EQ(processor->audioEnergy().size(), 3u);
    // Asking to keep more than the store holds changes nothing, while a negative number empties
    // it.
    processor->purgeAudioSamples(20000);
    EXPECT_EQ(processor->audioSampleCount(), 16000u);
    processor->purgeAudioSamples(-5);
    EXPECT_EQ(processor->audioSampleCount(), 0u);
}

TEST_F(LiveRecording, RelativeEnergyAgainstTheQuietestRecentBuffer) {
    auto processor = std::make_shared<AudioProcessor>(backend());
    processor->processBuffer(std::vector<float>(1600, 0.001F));
    processor->processBuffer(std::vector<float>(1600, 0.1F));
    processor->processBuffer(std::vector<float>(1600, 0.001F));
    processor->processBuffer(std::vector<float>(1600, 3.0F));
    processor->processBuffer(std::vector<float>(1600, 0.0F));
    // Levels are compared in decibels. The quietest buffer, 0.001, is -60 dB and 0.1 is -20 dB, so
    // the second entry is (-20 + 60) / 60 = 0.667. The value 3.0 lies above 0 dB and is capped at
    // 1, and silence gives 0 rather than a negative or undefined number.
    const auto rel = processor->relativeEnergy();
    ASSERT_EQ(rel.size(), 5u);
    EXPECT_EQ(rel[0], 0.0F);
    EXPECT_NEAR(rel[1], 0.667F, 0.001F);
    EXPECT_NEAR(rel[2], 0.0F, 1e-6F);
    EXPECT_EQ(rel[3], 1.0F);
    EXPECT_EQ(rel[4], 0.0F);
    EXPECT_EQ(processor->audioEnergy()[4], (AudioEnergy{0, 0, 0, 0}));
    // Without a reference, 0.01 (-40 dB) gives (-40 + 60) / 60 = 0.333, the same as against a
    // reference of 0.001.
    EXPECT_NEAR(AudioProcessor::calculateRelativeEnergy(std::vector<float>(100, 0.01F), std::nullopt), 0.333F, 0.001F);
    EXPECT_EQ(AudioProcessor::calculateRelativeEnergy(std::vector<float>(100, 0.0F), 0.5F), 0.0F);
    // Both extremes are taken from magnitudes, so -0.5 supplies the maximum and not the minimum.
    const auto e = AudioProcessor::calculateEnergy(std::vector<float>{-0.5F, 0.25F});
    EXPECT_FLOAT_EQ(e.max, 0.5F);
    EXPECT_FLOAT_EQ(e.min, 0.25F);
}

TEST_F(LiveRecording, VoiceFromRecentEnergies) {
    std::vector<float> energies(30, 0.0F);
    // Window of 2.5 s: the last 25 values, of which the first 15 count.
    energies[5 + 14] = 0.5F;
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 2.5F, 0.3F));
    energies[19] = 0.0F;
    // The window starts at index 5 and its counted part ends at 19, so moving the peak one place
    // to 20 hides it.
    energies[20] = 0.5F;  // among the 10 most recent: set aside
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, 2.5F, 0.3F));
    // One second: the last 10 values all count.
    EXPECT_TRUE(AudioProcessor::isVoiceDetected(energies, 1.0F, 0.3F));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected(energies, -1.0F, 0.3F));
    EXPECT_FALSE(AudioProcessor::isVoiceDetected({}, 3.0F, 0.3F));
}

TEST_F(LiveRecording, PauseResumeAndStop) {
    auto processor = std::make_shared<AudioProcessor>(backend(4));
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    processor->startRecordingLive(1, [&](const std::vector<float>&) { ++firstCalls; });
    ASSERT_TRUE(waitUntil([&] { return processor->audioSampleCount() > 0; }));
    processor->pauseRecording();
    // Read straight after the pause: a buffer arriving later would make the second reading differ.
    const auto paused = processor->audioSampleCount();
    EXPECT_GT(paused, 0u);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(processor->audioSampleCount(), paused);

    // Same device: the same store goes on, with the callback kept.
    processor->resumeRecordingLive(1, nullptr);
    ASSERT_TRUE(waitForSamples(*processor, 31000));
    const auto calls = firstCalls.load();
    EXPECT_GT(calls, 1);
    // The same 56 entries as an uninterrupted run, so the pause neither lost nor repeated a
    // buffer.
    EXPECT_EQ(processor->audioEnergy().size(), 56u);

    // Another device: a new capture appends to the same store; the old one is stopped.
    const auto before = processor->audioSampleCount();
    processor->resumeRecordingLive(2, [&](const std::vector<float>&) { ++secondCalls; });
    ASSERT_TRUE(waitForSamples(*processor, before + 16000));
    // The 16000 samples of device 2 come on top of what was there; a resume does not clear the
    // store.
    EXPECT_EQ(processor->audioSampleCount(), before + 16000);
    EXPECT_EQ(firstCalls.load(), calls);
    // Resuming on device 2 leaves this at 1, the device given to startRecordingLive.
    EXPECT_EQ(processor->lastInputDevice(), 1u);

    processor->stopRecording();
    const auto stopped = processor->audioSampleCount();
    processor->resumeRecordingLive(1, nullptr);  // after stop: nothing is recorded
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(processor->audioSampleCount(), stopped);
    processor->pauseRecording();
}

TEST_F(LiveRecording, AStartReplacesTheRunningCapture) {
    auto processor = std::make_shared<AudioProcessor>(backend(1));
    processor->startRecordingLive(1, nullptr);
    ASSERT_TRUE(waitUntil([&] { return processor->audioSampleCount() > 0; }));
    // Unlike a resume, a start empties the store. Anything left or still arriving from device 1
    // would push the total past 16000.
    processor->startRecordingLive(2, nullptr);
    ASSERT_TRUE(waitForSamples(*processor, 16000));
    // Only the second device's second of audio is in the store.
    EXPECT_EQ(processor->audioSampleCount(), 16000u);
    processor->stopRecording();
}

TEST_F(LiveRecording, StreamingEndsTheRecordingWhenTheConsumerLeaves) {
    auto processor = std::make_shared<AudioProcessor>(backend(2));
    auto stream = processor->startStreamingRecordingLive(2);
    std::size_t received = 0;
    // 3200 samples are only part of the 16000 on device 2, so the consumer leaves before the file
    // has run out.
    while (received < 3200) {
        auto next = stream->next();
        ASSERT_TRUE(next);
        received += next->size();
    }
    stream->cancel();
    EXPECT_FALSE(processor->isRecording());
    EXPECT_FALSE(stream->next());

    // With no device to open, the streaming start does not throw; it returns a stream that ends at
    // once and carries the error.
    auto refused = std::make_shared<AudioProcessor>(std::make_shared<FileCaptureBackend>(std::vector<FileCaptureBackend::Device>{}));
    auto failed = refused->startStreamingRecordingLive(std::nullopt);
    EXPECT_FALSE(failed->next());
    EXPECT_TRUE(failed->error());
}

TEST_F(LiveRecording, DevicesPermissionAndAMissingBackend) {
    const auto devices = AudioProcessor::getAudioDevices(backend());
    EXPECT_EQ(devices, (std::vector<AudioDevice>{{1, "Mic A"}, {2, "Mic B"}}));
    EXPECT_TRUE(AudioProcessor::requestRecordPermission(backend()));
    EXPECT_FALSE(AudioProcessor::requestRecordPermission(backend(0, false)));

    // This is process-wide state. The other tests here pass their own backend and so do not depend
    // on it.
    AudioCaptureBackend::setShared(nullptr);
    auto processor = std::make_shared<AudioProcessor>();
    try {
        processor->startRecordingLive(std::nullopt, nullptr);
        ADD_FAILURE();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::microphoneUnavailable);
    }
    EXPECT_FALSE(AudioProcessor::requestRecordPermission());
    EXPECT_TRUE(AudioProcessor::getAudioDevices().empty());
    processor->pauseRecording();  // nothing held: nothing happens
}

}  // namespace

}  // namespace liveRecordingTests
