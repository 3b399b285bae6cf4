#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Audio/AudioCapture.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace pulseAudioCaptureTests {

using namespace std::chrono_literals;
using namespace orvanta::platform::audio;
using orvanta::testing::ChildProgram;
using orvanta::testing::PrivateSoundServer;
using orvanta::testing::TempDir;

namespace {

// Recording the output while leaving this process's own playback out: each
// other program's stream is recorded on its own and mixed. A short sound of
// another program arrives whole, its start and its end included, and the
// recording runs in real time, silence included.
TEST(PulseAudioCapture, WithoutItsOwnPlaybackAnotherProgramsShortSoundArrivesWhole) {
    PrivateSoundServer server;
    TempDir dir;
    const auto tone = orvanta::testing::makeSine(dir / "tone.wav", 16000, 1, 440, 3.0, 0.5);
    auto stream = makePulseAudioCaptureStream("Orvanta tests");
    CaptureRequest request;
    request.device = CaptureDevice::defaultOutputMonitor;
    request.format = PcmFormat{16000, 1, SampleFormat::float32, true};
    request.framesPerBlock = 1600;
    request.excludeOwnPlayback = true;
    std::mutex m;
    std::vector<float> heard;
    AudioCaptureStream::Handlers handlers;
    handlers.onBlock = [&](const SampleBuffer& block) {
        std::lock_guard lock(m);
        const auto* samples = reinterpret_cast<const float*>(block.data.data());
        heard.insert(heard.end(), samples, samples + block.numSamples);
    };
    const auto started = stream->start(request, handlers);
    EXPECT_TRUE(started.ownPlaybackExcluded);
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    ChildProgram player({"paplay", "--server=" + server.address(), tone.string()});
    player.wait();
    std::this_thread::sleep_for(2500ms);
    stream->stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::lock_guard lock(m);
    EXPECT_NEAR(static_cast<double>(heard.size()) / 16000, seconds, 0.4) << "real time, silence included";
    std::size_t loud = 0;
    for (float s : heard)
        if (std::fabs(s) > 0.2f) ++loud;
    // A 440 Hz sine at 0.5 is above 0.2 for about 74 % of its samples.
    EXPECT_NEAR(static_cast<double>(loud) / 16000, 3.0 * 0.74, 0.15) << "the whole tone, no more, no less";
}

}  // namespace
}  // namespace pulseAudioCaptureTests
