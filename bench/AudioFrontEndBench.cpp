// The speech package's audio front end: log-mel features and sample-rate
// conversion, as real-time factors (seconds of audio per second of work, one core).
//   build/bench/bench/audio_front_end_bench
// Goals: mel features at least 2000 x real time; 48 kHz stereo to 16 kHz
// mono at least 500 x real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"
#include "platform/Audio/FormatConverter.hpp"
#include "platform/Audio/Samples.hpp"

namespace {

namespace audio = orvanta::platform::audio;

// Fixed seed, so each run measures the same signal. The 180 Hz tone's amplitude swings between
// 0.06 and 0.30 three times a second (0.3 times 0.2 to 1.0); with the 1200 Hz tone the sum stays
// within 0.4 before the hiss.
std::vector<float> speechLike(std::size_t n, double rate, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<float> hiss(0.0f, 0.02f);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)) +
                                    0.1 * std::sin(2 * std::numbers::pi * 1200 * t)) + hiss(generator);
    }
    return out;
}

// Call it after the timing loop, when the iteration count is final. kIsRate divides the total
// audio by the measured time: 10 s of audio per iteration at 5 ms each shows as 2000.
void realTime(benchmark::State& state, double audioSeconds) {
    state.counters["x real time"] =
        benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// 10 s of 16 kHz audio at the standard parameters, in 1 s chunks with the carried sample.
void BM_MelFrontEnd(benchmark::State& state) {
    const auto samples = speechLike(160000, 16000, 1);
    nimbrel::AudioMelSpectrogram front;
    for (auto _ : state) {
        // Reset for each iteration, so every pass starts from the same state and does the same
        // work.
        float last = 0;
        // The sample count must be a multiple of 16000, as it is here (ten chunks): a shorter tail
        // would put both the subspan and the read of `last` out of range.
        for (std::size_t at = 0; at < samples.size(); at += 16000) {
            auto result = front.computeFlatTransposed(std::span(samples).subspan(at, 16000), last);
            benchmark::DoNotOptimize(result.mel.data());
            last = samples[at + 15999];
        }
    }
    realTime(state, 10.0);
}
BENCHMARK(BM_MelFrontEnd)->Unit(benchmark::kMillisecond);

// Both channels carry the same tones but different hiss, because their seeds differ. The explicit
// move is needed since `*buffer` is not a local name and would otherwise be copied.
audio::PcmBuffer stereo48k(std::size_t frames) {
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(48000, 2), static_cast<std::uint32_t>(frames));
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    audio::writeChannel(*buffer, 0, 0, speechLike(frames, 48000, 2));
    audio::writeChannel(*buffer, 1, 0, speechLike(frames, 48000, 3));
    return std::move(*buffer);
}

// A whole 10 s buffer through the speech package's converter (one stream, drained).
void BM_ConvertBuffer48kStereoTo16kMono(benchmark::State& state) {
    const auto buffer = stereo48k(480000);
    const nimbrel::AudioConverter converter;
    for (auto _ : state) {
        auto out = converter.resampleBuffer(buffer);
        benchmark::DoNotOptimize(out.data());
    }
    realTime(state, 10.0);
}
BENCHMARK(BM_ConvertBuffer48kStereoTo16kMono)->Unit(benchmark::kMillisecond);

// Capture-style: 2048-frame buffers through one converter kept across them.
void BM_StreamCapture48kStereoTo16kMono(benchmark::State& state) {
    const auto whole = stereo48k(480000);
    std::vector<audio::PcmBuffer> pieces;
    // Only whole pieces are kept: 480000 frames give 234, and the last 768 frames are left out.
    for (std::uint32_t at = 0; at + 2048 <= whole.frameLength(); at += 2048) {
        auto piece = audio::PcmBuffer::make(whole.format(), 2048);
        audio::copyFrames(whole, at, *piece, 0, 2048);
        piece->setFrameLength(2048);
        pieces.push_back(std::move(*piece));
    }
    // Built outside the timing loop, so its state carries over from piece to piece and from one
    // iteration to the next.
    audio::FormatConverter converter(whole.format(), audio::PcmFormat::standard(16000, 1));
    // One piece comes to about 683 frames at 16 kHz; this holds 746.
    auto out = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), 2048 / 3 + 64);
    for (auto _ : state) {
        for (const auto& piece : pieces) {
            // Fresh for each piece: the block hands the piece over once, then answers noDataNow,
            // which ends the drain loop below without declaring the stream finished.
            bool given = false;
            auto block = [&](std::uint32_t, audio::FormatConverter::InputStatus& s) -> const audio::PcmBuffer* {
                s = given ? audio::FormatConverter::InputStatus::noDataNow : audio::FormatConverter::InputStatus::haveData;
                if (given) return nullptr;
                given = true;
                return &piece;
            };
            while (converter.convert(*out, block) == audio::FormatConverter::OutputStatus::haveData)
                benchmark::DoNotOptimize(out->floatChannelData(0));
        }
    }
    // Counts only the audio in the pieces: 234 * 2048 / 48000 = 9.984 s, not 10.
    realTime(state, static_cast<double>(pieces.size()) * 2048 / 48000);
}
BENCHMARK(BM_StreamCapture48kStereoTo16kMono)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
