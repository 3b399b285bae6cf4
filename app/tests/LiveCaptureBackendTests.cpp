/*
 * Tests the microphone side of the Whisper package's recorder in two ways. The first plays a tone
 * through a private sound server and measures what the recorder hears. The second hands the
 * backend a queue of prepared streams, one for each start, and follows a source through pause,
 * resume, stop and two failing starts. Samples arrive through a callback, so the tests collect
 * them under a mutex and wait for them to appear.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Audio/LiveCaptureBackend.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/Audio/FileCaptureStream.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace orvanta::liveCaptureBackendTests {
namespace {

using platform::audio::CaptureError;
using platform::audio::FileCaptureStream;

// A constant value, so a single sample is enough to recognize the stream. The loop fills 16000
// frames times the channel count through the first channel's pointer, which needs the channels
// interleaved in one block: 16000 values in mono, 32000 in stereo.
std::unique_ptr<FileCaptureStream> liveStream(const platform::audio::PcmFormat& format, float value) {
    auto buffer = platform::audio::PcmBuffer::make(format, 16000);
    buffer->setFrameLength(16000);
    float* samples = buffer->floatChannelData(0);
    for (std::uint32_t i = 0; i < 16000 * format.channelCount; ++i) samples[i] = value;
    return std::make_unique<FileCaptureStream>(std::move(*buffer));
}

// The real sound server: the Whisper package's live recorder hears what the
// default source records, as 16 kHz mono.
TEST(LiveCaptureBackend, WhisperRecorderHearsTheDefaultSource) {
    testing::PrivateSoundServer server;
    // The default source becomes what the null output plays.
    server.pactl({"set-default-source", "test_sink.monitor"});
    testing::TempDir dir;
    const auto tone = testing::makeSine(dir / "tone.wav", 48000, 2, 440, 2.0, 0.5);

    auto backend = std::make_shared<LiveCaptureBackend>();
    ASSERT_EQ(backend->inputDevices().size(), 1u);
    EXPECT_TRUE(backend->requestRecordPermission());
    auto recorder = std::make_shared<tarrowind::AudioProcessor>(backend);
    std::mutex m;
    std::vector<float> heard;
    recorder->startRecordingLive(std::nullopt, [&](const std::vector<float>& samples) {
        std::lock_guard lock(m);
        heard.insert(heard.end(), samples.begin(), samples.end());
    });
    testing::ChildProgram player({"paplay", "--server=" + server.address(), tone.string()});
    player.wait();
    // Lets the last of the tone travel through the server before the recording is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder->stopRecording();

    std::lock_guard lock(m);
    // More than one second at 16 kHz, so the search below has at least one full window.
    ASSERT_GT(heard.size(), 16000u);
    std::size_t best = 0;
    double bestRms = 0;
    // Recording starts before the tone and ends after it, so the loudest second is measured rather
    // than the whole. Windows of 16000 samples begin at 0, 4000, 8000 and so on, and the condition
    // keeps the last one inside the data.
    for (std::size_t i = 0; i + 16000 <= heard.size(); i += 4000) {
        const double r = testing::rootMeanSquare(std::span<const float>(heard).subspan(i, 16000));
        if (r > bestRms) bestRms = r, best = i;
    }
    EXPECT_GT(bestRms, 0.1);
    // Counted at 16 kHz: audio delivered at another rate under that label would shift the
    // frequency well beyond 5 Hz.
    EXPECT_NEAR(testing::zeroCrossingFrequency(std::span<const float>(heard).subspan(best, 16000), 16000), 440, 5);
}

// The order of the queue is the script: 0.25 for the first start, 0.5 for the resume, then a
// stream that cannot start, then one in the wrong format.
TEST(LiveCaptureBackend, SourcesPauseResumeAndReportWhatTheyCannotOpen) {
    std::vector<FileCaptureStream*> made;
    std::vector<std::unique_ptr<FileCaptureStream>> queue;
    queue.push_back(liveStream(LiveCaptureBackend::captureFormat(), 0.25f));
    queue.push_back(liveStream(LiveCaptureBackend::captureFormat(), 0.5f));
    auto failing = liveStream(LiveCaptureBackend::captureFormat(), 0.0f);
    failing->failNextStarts(1, CaptureError::Kind::unreachable, "serveur audio injoignable");
    queue.push_back(std::move(failing));
    queue.push_back(liveStream(platform::audio::PcmFormat{48000, 2, platform::audio::SampleFormat::float32, true}, 0.1f));
    std::size_t next = 0;
    LiveCaptureBackend backend([&]() -> std::unique_ptr<platform::audio::AudioCaptureStream> {
        // The pointer is taken before the stream is moved out, and the index advances only in the
        // second line, so both use the same entry. A fifth request would throw, as at() checks the
        // range.
        made.push_back(queue.at(next).get());
        return std::move(queue.at(next++));
    });

    // Refused before any stream is requested, so the queue is still whole for the real source.
    EXPECT_THROW(backend.makeSource(3, 1600), tarrowind::WhisperError) << "only the default source exists";
    auto source = backend.makeSource(0, 1600);
    EXPECT_EQ(source->inputFormat(), LiveCaptureBackend::captureFormat()) << "known before the start";
    std::mutex m;
    std::vector<float> values;
    const auto keep = [&](const platform::audio::PcmBuffer& buffer) {
        std::lock_guard lock(m);
        EXPECT_EQ(buffer.format(), LiveCaptureBackend::captureFormat());
        // The first sample names the stream that delivered the buffer: 0.25 before the pause, 0.5
        // after it.
        values.push_back(buffer.floatChannelData(0)[0]);
    };
    source->start(keep);
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(m);
        return !values.empty();
    }));
    source->pause();
    EXPECT_FALSE(made[0]->isRunning()) << "a paused source holds no stream";
    source->start(keep);  // resumes on a new stream
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(m);
        return !values.empty() && values.back() == 0.5f;
    }));
    source->stop();
    EXPECT_FALSE(made[1]->isRunning());

    try {
        source->start(keep);
        FAIL() << "an unreachable server is reported";
    } catch (const tarrowind::WhisperError& error) {
        // The capture layer's own error has been translated into the kind the Whisper package
        // understands.
        EXPECT_EQ(error.kind(), tarrowind::WhisperError::Kind::microphoneUnavailable);
    }
    // The fourth stream is 48 kHz stereo instead of the capture format. The refusal must not leave
    // it running, which the next line checks.
    EXPECT_THROW(source->start(keep), tarrowind::WhisperError) << "a stream in another format is refused";
    EXPECT_FALSE(made[3]->isRunning());
}

}  // namespace
}  // namespace orvanta::liveCaptureBackendTests
