// Throughput of the utterance segmenter on an hour of synthetic 16 kHz audio:
// speech-like bursts (noise with a syllable-rate envelope, 0.4 to 9 s) and
// pauses (0.2 to 3 s) over a quiet noise bed, fed in capture-sized chunks.
// Reported as multiples of real time on one core ("×RT").

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "core/UtteranceSegmenter.hpp"

namespace {

constexpr int kRate = 16000;
constexpr int kRecordingSeconds = 600;  // fed 6 times: one hour per run
constexpr int kPasses = 6;

const std::vector<float>& recording() {
    static const std::vector<float> samples = [] {
        std::mt19937 rng(2024);
        std::normal_distribution<float> white(0.0f, 1.0f);
        std::uniform_real_distribution<double> burstSeconds(0.4, 9.0), pauseSeconds(0.2, 3.0), loudness(-32, -14);
        const float bed = std::pow(10.0f, -62.0f / 20.0f);

        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(kRate) * kRecordingSeconds);
        const std::size_t total = static_cast<std::size_t>(kRate) * kRecordingSeconds;
        while (out.size() < total) {
            const auto pause = static_cast<std::size_t>(pauseSeconds(rng) * kRate);
            for (std::size_t i = 0; i < pause && out.size() < total; ++i) out.push_back(bed * white(rng));

            const auto burst = static_cast<std::size_t>(burstSeconds(rng) * kRate);
            const auto gain = static_cast<float>(std::pow(10.0, loudness(rng) / 20.0));
            for (std::size_t i = 0; i < burst && out.size() < total; ++i) {
                const double t = static_cast<double>(i) / kRate;
                const auto envelope = static_cast<float>(0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4.0 * t));
                out.push_back(gain * envelope * white(rng) + bed * white(rng));
            }
        }
        return out;
    }();
    return samples;
}

void BM_UtteranceSegmenter(benchmark::State& state) {
    const auto& audio = recording();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    std::size_t finals = 0;

    for (auto _ : state) {
        orvanta::UtteranceSegmenter segmenter;  // default config, the engine's 27 s maximum
        for (int pass = 0; pass < kPasses; ++pass) {
            for (std::size_t i = 0; i < audio.size(); i += chunk) {
                const auto events = segmenter.process(std::span(audio).subspan(i, std::min(chunk, audio.size() - i)));
                for (const auto& e : events) finals += std::holds_alternative<orvanta::UtteranceSegmenter::Final>(e);
                benchmark::DoNotOptimize(events.data());
            }
        }
        benchmark::DoNotOptimize(segmenter.flush());
    }

    const double audioSeconds = static_cast<double>(audio.size()) * kPasses / kRate;
    state.counters["×RT"] = benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
    state.counters["utterances/h"] =
        static_cast<double>(finals) / static_cast<double>(state.iterations()) * 3600.0 / audioSeconds;
}

}  // namespace

// Chunk sizes: 10 ms, a 1024-sample capture buffer, 100 ms.
BENCHMARK(BM_UtteranceSegmenter)->Arg(160)->Arg(1024)->Arg(1600)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
