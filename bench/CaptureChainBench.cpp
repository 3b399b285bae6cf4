// Capture and transcription costs of one call side:
//  1. capture-to-text latency of single utterances through the real chain
//     (private sound server → system-audio capture → segmenter → system
//     recogniser), from the end of speech to the final text;
//  2. the processor share of capture conversion and utterance cutting over
//     a simulated one-hour call (recogniser left out), and of a live
//     capture from the sound server.
// Run by hand: build/test/bench/capture_chain_bench [seconds of live capture]
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/Audio/PCMResampler.hpp"
#include "app/Audio/SystemAudioCapture.hpp"
#include "app/Transcription/StreamTranscriber.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "core/DebugLog.hpp"
#include "core/EchoFilter.hpp"
#include "core/UtteranceSegmenter.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/Audio/Samples.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace {

// The clock adds up the processor time of all threads in this process, so work done on a capture
// thread counts too, while that of child programs does not. Only the difference between two
// readings is used.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void latencyRun() {
    using namespace orvanta;
    testing::PrivateSoundServer server;
    testing::TempDir dir;
    DebugLog log(dir.path(), nullptr);
    auto engine = std::make_shared<SystemSpeechEngine>(nullptr, &log);
    SettingsData settings;
    settings.languages = {"en"};
    engine->load(settings, {});
    // Readiness is asked once, straight after load, so a recogniser that is not ready by then
    // skips the whole latency run.
    if (!engine->isReady()) {
        std::printf("recogniser not ready\n");
        return;
    }
    const char* files[] = {
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
    };
    std::printf("capture-to-text latency (end of speech to final text; the end of speech is taken 0.55 s before the cut):\n");
    for (const char* file : files) {
        std::mutex m;
        std::vector<std::pair<double, double>> finals;  // latency, audio seconds
        // The callbacks hold settings, m and finals by reference, so these are declared before the
        // transcriber and must outlive it.
        auto transcriber = std::make_unique<StreamTranscriber>(
            Speaker::other, engine, nullptr, [&] { return settings; }, std::make_shared<EchoFilter>(8, 0.6),
            std::make_shared<ActivityClock>(), nullptr,
            [&](const TranscriptSegment& s) {
                if (!s.isFinal || !s.speechEndUptime) return;
                std::lock_guard lock(m);
                // Both times are uptime seconds: speech ending at 100.0 whose text arrives at
                // 100.9 is stored as 0.9 and printed as 900 ms.
                finals.emplace_back(platform::SystemClock::shared().uptimeSeconds() - *s.speechEndUptime, 0);
            },
            StreamTranscriberEnvironment{nullptr, &log, 1.2});
        transcriber->start();
        SystemAudioCapture capture({}, &log);
        // Samples go straight into the transcriber, so it is started first and the callback is set
        // before capture starts. The player comes last, so that the opening words are not missed.
        capture.onSamples = [&](std::span<const float> s) { transcriber->feed(s); };
        capture.start();
        testing::ChildProgram player({"paplay", "--server=" + server.address(), file});
        player.wait();
        // Capture goes on after the player exits, so the pause that ends the last utterance is
        // still heard. With the cut about 0.55 s after speech, nearly 2 s remain for its text.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // Keep this order: end the feed, let the transcriber finish, then destroy it along with
        // its callback. The loop below reads finals without the lock and relies on that.
        capture.stop();
        transcriber->finish();
        transcriber.reset();
        for (auto [latency, _] : finals) std::printf("  %-55s utterance text after %.0f ms\n", std::strrchr(file, '/') + 1, latency * 1000);
    }
}

void simulatedHour() {
    using namespace orvanta;
    using platform::audio::PcmBuffer;
    using platform::audio::PcmFormat;
    // 48 kHz stereo blocks of 2048 frames, as a desktop output gives them:
    // speech-like bursts (noise shaped by a slow envelope) and pauses.
    const auto format = PcmFormat::standard(48000, 2);
    const double seconds = 3600;
    const std::uint32_t block = 2048;
    const auto blocks = static_cast<std::size_t>(seconds * 48000 / block);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // A minute of audio made once, replayed: generation is not measured.
    std::vector<PcmBuffer> minute;
    // Whole blocks only: 2,880,000 / 2048 is 1406.25, so 1406 blocks are stored, about 59.99 s.
    // They end in a pause and begin with a burst, so the replay has no seam inside speech.
    for (std::size_t b = 0; b < 48000 * 60 / block; ++b) {
        auto buffer = *PcmBuffer::make(format, block);
        std::vector<float> channel(block);
        for (std::uint32_t i = 0; i < block; ++i) {
            const double t = static_cast<double>(b * block + i) / 48000;
            // Each 6 s cycle holds 3.5 s of speech and 2.5 s of pause: t = 8 leaves 2 and talks, t
            // = 10 leaves 4 and is quiet.
            const bool talking = std::fmod(t, 6.0) < 3.5;
            channel[i] = talking ? noise(rng) * static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)) : noise(rng) * 0.002f;
        }
        platform::audio::writeChannel(buffer, 0, 0, channel);
        platform::audio::writeChannel(buffer, 1, 0, channel);
        buffer.setFrameLength(block);
        minute.push_back(std::move(buffer));
    }
    // One resampler and one segmenter serve the whole hour, so state they carry from block to
    // block is kept as in a continuous call.
    PCMResampler resampler;
    UtteranceSegmenter segmenter;
    std::size_t finals = 0;
    const double cpu0 = processCpuSeconds();
    for (std::size_t b = 0; b < blocks; ++b) {
        auto samples = resampler.convert(minute[b % minute.size()]);
        for (const auto& e : segmenter.process(samples)) finals += std::holds_alternative<UtteranceSegmenter::Final>(e) ? 1 : 0;
    }
    const double cpu = processCpuSeconds() - cpu0;
    std::printf("simulated one-hour call (48 kHz stereo → 16 kHz mono, utterance cutting): %.2f s of processor, %.3f %% of one core, %zu utterances\n",
                cpu, 100.0 * cpu / seconds, finals);
}

void liveCapture(double seconds) {
    using namespace orvanta;
    testing::PrivateSoundServer server;
    testing::TempDir dir;
    DebugLog log(dir.path(), nullptr);
    UtteranceSegmenter segmenter;
    std::mutex m;
    std::size_t samples = 0;
    SystemAudioCapture capture({}, &log);
    capture.onSamples = [&](std::span<const float> s) {
        std::lock_guard lock(m);
        samples += s.size();
        segmenter.process(s);
    };
    // Read before start and again after stop, like the wall clock, so the share includes opening
    // and closing the capture.
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    capture.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    capture.stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = processCpuSeconds() - cpu0;
    std::printf("live capture from the sound server with utterance cutting, %.0f s: %.3f %% of one core (%zu samples)\n", wall,
                100.0 * cpu / wall, samples);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, and the live capture then stops right after it starts.
    const double live = argc > 1 ? std::atof(argv[1]) : 30;
    simulatedHour();
    liveCapture(live);
    latencyRun();
    return 0;
}
