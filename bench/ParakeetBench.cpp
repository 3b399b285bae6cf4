// The Parakeet recogniser's own cost around its models, on ten minutes of
// audio through the chunked road, with the generated bundle of the tests
// (nimbrel/tests/support/parakeet_fixtures.py: tiny pass-through graphs on
// the ONNX runtime). Every model call is timed through a wrapper model, so
// the time inside the models is measured, not assumed.
//  - "outside_model_share": share of the wall time spent outside model calls
//    (one worker, so wall time is model time plus our own). Goal: under 2 %.
//  - "decode_tokens_per_second": tokens emitted per second of decode loop
//    (decoder and joint calls included).
//  - "x_realtime": seconds of audio per second of work, one worker and four.
//  - "costed": 0 runs the bare graphs, whose cost is almost nothing, so the
//    share there is our fixed cost against nearly free models; 1 adds a
//    known cost per call (pre-processor 2 ms, encoder 40 ms, decoder 150 us,
//    joint 80 us), the scale of a small recogniser, which the goal is about.
//    build/test/bench/parakeet_bench
#include <benchmark/benchmark.h>

#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using orvanta::platform::ml::FakeModelBackend;
using orvanta::platform::ml::MLModel;

using Clock = std::chrono::steady_clock;

struct Timers {
    std::atomic<std::int64_t> frontEndNanos{0};
    std::atomic<std::int64_t> decodeNanos{0};
};

std::vector<float> tenMinutes() {
    constexpr std::size_t samples = 16000 * 600;
    std::vector<nimbrel::testing::FrameCode> codes(samples / 1280, nimbrel::testing::FrameCode{0, 0, 0.0f});
    for (std::size_t f = 3, i = 0; f < codes.size(); f += 4, ++i) codes[f] = {static_cast<std::int64_t>(1 + (i * 37) % 8000), 1, 0.75f};
    return nimbrel::testing::codedAudio(codes, samples);
}

void BM_ParakeetTenMinutes(benchmark::State& state) {
    const auto workers = state.range(0);
    // 0: the bare generated graphs (almost free, so the share is all fixed cost);
    // 1: a known cost per call, of the order of a small recogniser on one core.
    const bool costed = state.range(1) == 1;
    using std::chrono::microseconds;
    const microseconds frontEndCost(costed ? 2000 : 0), encoderCost(costed ? 40000 : 0), decoderCost(costed ? 150 : 0), jointCost(costed ? 80 : 0);
    const auto bundle = nimbrel::testing::parakeetBundle();
    const MLModel preprocessor = MLModel::load(bundle / "Preprocessor.mlmodelc" / "model.onnx");
    const MLModel encoder = MLModel::load(bundle / "Encoder.mlmodelc" / "model.onnx");
    const MLModel decoder = MLModel::load(bundle / "Decoder.mlmodelc" / "model.onnx");
    const MLModel joint = MLModel::load(bundle / "JointDecisionv3.mlmodelc" / "model.onnx");
    Timers timers;
    const auto r1 = FakeModelBackend::registerModel("Preprocessor.mlmodelc", orvanta::bench::costedModel(preprocessor, timers.frontEndNanos, frontEndCost));
    const auto r2 = FakeModelBackend::registerModel("Encoder.mlmodelc", orvanta::bench::costedModel(encoder, timers.frontEndNanos, encoderCost));
    const auto r3 = FakeModelBackend::registerModel("Decoder.mlmodelc", orvanta::bench::costedModel(decoder, timers.decodeNanos, decoderCost));
    const auto r4 = FakeModelBackend::registerModel("JointDecisionv3.mlmodelc", orvanta::bench::costedModel(joint, timers.decodeNanos, jointCost));
    nimbrel::ASRConfig config;
    config.parallelChunkConcurrency = workers;
    nimbrel::AsrManager manager(config, nimbrel::AsrModels::loadLocal(bundle, nimbrel::AsrModelVersion::v3));
    const auto audio = tenMinutes();

    double wall = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        timers.frontEndNanos = 0;
        timers.decodeNanos = 0;
        auto decoderState = nimbrel::TdtDecoderState::make(2);
        const auto start = Clock::now();
        const auto result = manager.transcribe(audio, decoderState);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        tokens = result.tokenTimings->size();
        benchmark::DoNotOptimize(result.text.data());
    }
    const double inModels = static_cast<double>(timers.frontEndNanos + timers.decodeNanos) * 1e-9;
    const double frontEnd = static_cast<double>(timers.frontEndNanos) * 1e-9;
    state.counters["x_realtime"] = 600.0 / wall;
    state.counters["tokens"] = static_cast<double>(tokens);
    if (workers == 1) {
        state.counters["outside_model_share"] = (wall - inModels) / wall;
        state.counters["decode_tokens_per_second"] = static_cast<double>(tokens) / (wall - frontEnd);
        state.counters["model_seconds"] = inModels;
    }
}
BENCHMARK(BM_ParakeetTenMinutes)->ArgNames({"workers", "costed"})->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The bundle generator lives in the source tree.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
