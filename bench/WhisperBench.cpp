// The Whisper package's per-window and per-token costs.
// --full: log-mel passes of 2 s and the pipeline twice (by default 0.5 s
// and once, so that `make bench` ends in time).
//  - Log-mel front end: one 30 s window of 16 kHz audio (25 s of signal)
//    cut to the model input by the audio processor and run through a log-mel
//    graph on the model layer; "x_realtime" is seconds of audio per second
//    of work on the wall clock. graph:0 is a Whisper-shaped graph (400-point
//    Hann frames every 10 ms, 80 mel bands, log10 floor) made at start by
//    platform/tests/support/onnx_fixtures.py (python3-onnx); graph:1 is the
//    shipped tiny.en front end (made by scripts/whisper-convert.py, which
//    takes the clip alone). LogMelNodePeer runs the same graph file on the
//    same window with node on the same runtime
//    (bench/peers/onnx-runtime-peer.mjs; threads:1, or 0 for the runtime's
//    default); "peer_cpu_ms" is its processor time per pass, as the CPU
//    column is ours. Goal: 2,000 on one core, ahead of the peer:
//      taskset -c 0 build/bench/bench/whisper_bench --benchmark_filter=LogMel
//  - Token sampler: greedy and top-k picks over a 51,865-entry
//    half-precision logits vector, in tokens per second.
//  - Whole pipeline: 10 minutes of audio through generated Whisper-shaped
//    models (tarrowind/tests/whisper_models.py: the log-mel graph above, a
//    small encoder, and a decoder that speaks 20 words per window over a
//    51,865-token vocabulary and a 224-position cache, with the cache and
//    encoder widths of the smallest real model: 4 layers x 384 and 384).
//    Every model call goes through a wrapper that times it (bench/CostedModel.hpp).
//    Times are the transcribing thread's processor time (the pipeline runs
//    on that one thread), so a shared machine does not weigh on the shares;
//    "x_realtime" alone is on the wall clock.
//    "costed": 0 runs the bare graphs, almost free, so the share is our
//    fixed cost against nearly nothing; 1 gives the encoder and the decoder
//    the cost of the smallest real model on one core (see kEncoderCost and
//    kDecoderStepCost), which the goal is about.
//    "outside_models_pct": share of the run spent outside model calls
//    (goal: under 2 %); "outside_without_encoder_pct": the same share with
//    the front end and encoder calls taken out of the run, our own cost
//    against the decoder alone; "decoder_steps_per_s": decoder loop steps per
//    second of the run less the front end and encoder calls.
//      taskset -c 0 build/bench/bench/whisper_bench --benchmark_filter=Pipeline
#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"
#include "tarrowind/Core/Text/TokenSampler.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

constexpr std::int64_t kWindow = 480000;

fs::path benchFolder() {
    static const fs::path parent = [] {
        const fs::path folder = fs::temp_directory_path() / ("whisper-bench-" + std::to_string(::getpid()));
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("whisper-bench-" + std::to_string(::getpid()))); });
        return folder;
    }();
    return parent;
}

void runGenerator(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/python3");
    orvanta::bench::runProgram(std::move(args));
}

fs::path melModel() {
    static const fs::path bundle = [] {
        const fs::path folder = benchFolder() / "MelSpectrogram.mlmodelc";
        runGenerator({orvanta::bench::sourceDir() + "/platform/tests/support/onnx_fixtures.py", "log_mel", folder.string()});
        return folder;
    }();
    return bundle;
}

// A variant folder whose decoder answers every window with 20 words.
fs::path pipelineModels() {
    static const fs::path variant = [] {
        const fs::path folder = benchFolder() / "variant";
        std::string script = "50259,50359,50364";
        for (int i = 0; i < 20; ++i) script += i % 2 ? ",287" : ",357";
        script += ",50614,50257";
        runGenerator({orvanta::bench::sourceDir() + "/tarrowind/tests/whisper_models.py", folder.string(), "mel=real",
                      "script=" + script, "embed=1536", "encoder_embed=384", "tokenizer=" + orvanta::bench::sourceDir() + "/pellomar/tests/fixtures/whisper-tiny"});
        return folder;
    }();
    return variant;
}

std::vector<float> speechLike(std::size_t count) {
    std::vector<float> audio(count);
    std::mt19937 noise(3);
    std::normal_distribution<float> n(0, 0.01F);
    for (std::size_t i = 0; i < count; ++i) {
        const auto t = static_cast<float>(i) / 16000.0F;
        audio[i] = 0.3F * std::sin(2 * 3.14159F * 180 * t) * std::sin(2 * 3.14159F * 3 * t) + n(noise);
    }
    return audio;
}

fs::path melGraph(std::int64_t which) {
    return which == 0 ? melModel() / "model.onnx"
                      : fs::path(ORVANTA_WHISPER_TINY_EN_DIR) / "openai_whisper-tiny.en" / "MelSpectrogram.mlmodelc" / "model.onnx";
}

// A 25 s utterance: padOrTrim pads it to the 30 s window.
const std::vector<float>& utterance() {
    static const auto audio = speechLike(400000);
    return audio;
}

// The sum of a graph's features on the window, which the peer must find too.
double ourFeatureSum(std::int64_t which) {
    const MLModel model = MLModel::load(melGraph(which));
    auto window = tarrowind::AudioProcessor().padOrTrim(utterance(), 0, kWindow);
    const auto output = model.prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(*window)}}));
    const auto features = *output.featureValue("melspectrogram_features")->multiArrayValue();
    double sum = 0;
    for (std::int64_t i = 0; i < features.count(); ++i) sum += features.value(i);
    return sum;
}

void BM_LogMelFrontEnd(benchmark::State& state) {
    const MLModel model = MLModel::load(melGraph(state.range(0)));
    tarrowind::AudioProcessor processor;
    for (auto _ : state) {
        auto window = processor.padOrTrim(utterance(), 0, kWindow);
        const MLDictionaryFeatureProvider input({{"audio", MLFeatureValue(*window)}});
        auto output = model.prediction(input);
        benchmark::DoNotOptimize(output.featureValue("melspectrogram_features")->multiArrayValue()->value(0));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// node on the same runtime, graph file and window; one peer per graph and
// thread count, started on first use and kept for the whole run.
void BM_LogMelNodePeer(benchmark::State& state) {
    const fs::path package = fs::path(ORVANTA_DEPS_CACHE) / "onnxruntime-node-1.29.0";
    if (!fs::exists(package / ".complete")) {
        state.SkipWithError("the node peer is missing (bash scripts/install-deps.sh)");
        return;
    }
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<orvanta::bench::LinePeer>> peers;
    auto& peer = peers[{state.range(0), state.range(1)}];
    if (!peer) {
        const fs::path samples = benchFolder() / "window.f32";
        fs::create_directories(benchFolder());
        const auto window = tarrowind::AudioProcessor().padOrTrim(utterance(), 0, kWindow);
        std::ofstream(samples, std::ios::binary).write(static_cast<const char*>(window->dataPointer()), kWindow * sizeof(float));
        peer = std::make_unique<orvanta::bench::LinePeer>(
            std::vector<std::string>{"node", orvanta::bench::sourceDir() + "/bench/peers/onnx-runtime-peer.mjs", package.string(),
                                     melGraph(state.range(0)).string(), std::to_string(state.range(1)), "graph", samples.string()});
        const std::string ready = peer->readLine();
        const double theirs = std::stod(ready.substr(ready.find(' ') + 1)), ours = ourFeatureSum(state.range(0));
        if (ready.rfind("ready ", 0) != 0 || std::abs(theirs - ours) > 1e-4 * std::max(1.0, std::abs(ours))) {
            state.SkipWithError(("the peer's features differ from ours: " + ready).c_str());
            peer.reset();
            return;
        }
    }
    double cpu = 0;
    for (auto _ : state) {
        const std::string times = peer->ask("run");
        state.SetIterationTime(std::stod(times));
        cpu += std::stod(times.substr(times.find(' ') + 1));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peer_cpu_ms"] = benchmark::Counter(1e3 * cpu, benchmark::Counter::kAvgIterations);
}

MLMultiArray logits(std::size_t vocabulary) {
    MLMultiArray array({1, 1, static_cast<std::int64_t>(vocabulary)}, MLMultiArrayDataType::float16);
    std::mt19937 gen(5);
    std::normal_distribution<float> n(0, 3);
    for (std::size_t i = 0; i < vocabulary; ++i) array.data<Float16>()[i] = Float16(n(gen));
    return array;
}

void BM_TokenSampler(benchmark::State& state) {
    const auto values = logits(51865);
    tarrowind::DecodingOptions options;
    options.topK = 5;
    tarrowind::GreedyTokenSampler sampler(Float16(state.range(0) == 0 ? 0.0F : 0.6F), 50257, options);
    const std::vector<int> tokens{50258, 50259, 50359};
    const std::vector<float> logProbs{0, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(sampler.update(tokens, values, logProbs).tokens.back());
    state.counters["tokens_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Model costs of the smallest real Whisper model (d_model 384, 4 encoder and
// 4 decoder layers, 6 heads, feed-forward 1,536, vocabulary 51,865, 1,500
// encoder frames per 30 s window) on one CPU core.
//  - Decoder step: per layer, self-attention projections 4 x 384^2 = 0.59 M
//    multiply-adds, cross-attention query and output 2 x 384^2 = 0.29 M (its
//    keys and values are made once per window), attention over up to 224
//    cached positions and the 1,500 frames (224 + 1,500) x 2 x 384 = 1.3 M,
//    feed-forward 2 x 384 x 1,536 = 1.18 M: 3.4 M; 4 layers 13.5 M; the
//    logits projection 384 x 51,865 = 19.9 M. About 33 M multiply-adds
//    (67 MFLOP) over 28 M weights read once per step: 56 MB in half
//    precision, far beyond any cache. At ~20 GB/s for one core that is
//    ~2.8 ms; at ~50 GFLOP/s it is ~1.3 ms. Taken: 2 ms.
//  - Encoder window: the two stem convolutions 3 x 80 x 384 x 3,000 +
//    3 x 384^2 x 1,500 = 0.94 G multiply-adds; per layer projections
//    4 x 384^2 x 1,500 = 0.88 G, attention 2 x 1,500^2 x 384 = 1.73 G,
//    feed-forward 2 x 384 x 1,536 x 1,500 = 1.77 G: 4.4 G; 4 layers 17.5 G.
//    About 18.5 G multiply-adds (37 GFLOP); at ~100 GFLOP/s, a core's
//    single-precision peak, at least 0.37 s. Taken: 400 ms.
// Both are on the low side, which makes our own share look larger, not smaller.
constexpr std::chrono::microseconds kDecoderStepCost(2000);
constexpr std::chrono::microseconds kEncoderCost(400000);

void BM_Pipeline(benchmark::State& state) {
    using orvanta::platform::ml::FakeModelBackend;
    using CpuClock = orvanta::bench::ThreadCpuClock;
    const bool costed = state.range(0) == 1;
    const auto folder = pipelineModels();
    std::atomic<std::int64_t> frontEndNanos{0}, decoderNanos{0};
    const auto mel = MLModel::load(folder / "MelSpectrogram.mlmodelc" / "model.onnx");
    const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc" / "model.onnx");
    const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc" / "model.onnx");
    // The log-mel graph is a real front end: its own cost is the realistic one.
    const auto r1 = FakeModelBackend::registerModel("MelSpectrogram.mlmodelc",
                                                    orvanta::bench::costedModel<CpuClock>(mel, frontEndNanos, std::chrono::microseconds(0)));
    const auto r2 = FakeModelBackend::registerModel(
        "AudioEncoder.mlmodelc", orvanta::bench::costedModel<CpuClock>(encoder, frontEndNanos, costed ? kEncoderCost : std::chrono::microseconds(0)));
    const auto r3 = FakeModelBackend::registerModel(
        "TextDecoder.mlmodelc",
        orvanta::bench::costedModel<CpuClock>(decoder, decoderNanos, costed ? kDecoderStepCost : std::chrono::microseconds(0)));

    tarrowind::TarrowindConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = benchFolder() / "hub";
    config.verbose = false;
    tarrowind::Tarrowind pipeline(config);
    const auto audio = speechLike(600 * 16000);
    double outside = 0, steps = 0, seconds = 0, wall = 0, frontEnd = 0, inDecoder = 0, filtering = 0, sampling = 0, caching = 0,
           windowing = 0;
    for (auto _ : state) {
        frontEndNanos = 0;
        decoderNanos = 0;
        const auto start = CpuClock::now();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto result = pipeline.transcribe(audio).at(0);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double total = std::chrono::duration<double>(CpuClock::now() - start).count();
        const double front = static_cast<double>(frontEndNanos.load()) * 1e-9;
        const double dec = static_cast<double>(decoderNanos.load()) * 1e-9;
        const auto t = result->timings();
        outside += total - front - dec;
        frontEnd += front;
        inDecoder += dec;
        steps += t.totalDecodingLoops;
        filtering += t.decodingFiltering;
        sampling += t.decodingSampling;
        caching += t.decodingKvCaching;
        windowing += t.decodingWindowing;
        seconds += total;
    }
    const double decoding = seconds - frontEnd;
    state.counters["outside_models_pct"] = 100.0 * outside / seconds;
    state.counters["outside_without_encoder_pct"] = 100.0 * outside / decoding;
    state.counters["decoder_steps_per_s"] = steps / decoding;
    state.counters["decoder_pct"] = 100.0 * inDecoder / seconds;
    state.counters["mel_encoder_pct"] = 100.0 * frontEnd / seconds;
    // Our own stages, as shares of the run less the front end and encoder.
    state.counters["filter_pct"] = 100.0 * filtering / decoding;
    state.counters["sampler_pct"] = 100.0 * sampling / decoding;
    state.counters["kv_cache_pct"] = 100.0 * caching / decoding;
    state.counters["windowing_pct"] = 100.0 * windowing / decoding;
    state.counters["unattributed_pct"] = 100.0 * (outside - filtering - sampling - caching - windowing) / decoding;
    state.counters["steps"] = steps / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / wall;
}
}  // namespace

int main(int argc, char** argv) {
    // The log-mel runs 0.5 s five times by default, 2 s five times with
    // --full; the pipeline's 10 minutes once, twice with --full.
    const bool full = orvanta::bench::takeFullFlag(argc, argv);
    const double minTime = full ? 2 : 0.5;
    benchmark::RegisterBenchmark("BM_LogMelFrontEnd", BM_LogMelFrontEnd)
        ->ArgName("graph")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(minTime)->Repetitions(5)->UseRealTime();
    benchmark::RegisterBenchmark("BM_LogMelNodePeer", BM_LogMelNodePeer)
        ->ArgNames({"graph", "threads"})
        ->ArgsProduct({{0, 1}, {1, 0}})
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime)
        ->Repetitions(5)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_TokenSampler", BM_TokenSampler)->Arg(0)->Arg(1)->ArgNames({"temperature"})->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Pipeline", BM_Pipeline)
        ->ArgNames({"costed"})->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(full ? 2 : 1)->UseRealTime();
    return orvanta::bench::runInterleaved(argc, argv);
}
