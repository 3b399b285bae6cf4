// The Whisper package's per-window and per-token costs.
//  - Log-mel front end: one 30 s window of 16 kHz audio cut to the model
//    input by the audio processor and run through a Whisper-shaped log-mel
//    graph (400-point Hann frames every 10 ms, 80 mel bands, log10 floor)
//    on the model layer. The graph is made at start by
//    platform/tests/support/onnx_fixtures.py (python3-onnx); "x_realtime"
//    is seconds of audio per second of work. Goal: 2,000 on one core:
//      taskset -c 0 build/bench/bench/whisper_bench --benchmark_filter=LogMel
//  - Token sampler: greedy and top-k picks over a 51,865-entry
//    half-precision logits vector, in tokens per second.
//  - Whole pipeline: 10 minutes of audio through generated Whisper-shaped
//    models (tarrowind/tests/whisper_models.py: the log-mel graph above, a
//    small encoder, and a decoder that speaks 20 words per window over a
//    51,865-token vocabulary and a 224-position cache).
//    "outside_models_pct" is the share of the run spent outside the three
//    models' predictions (goal: under 2 %); "decoder_steps_per_s" counts
//    decoder loop steps per second of the run.
//      build/bench/bench/whisper_bench --benchmark_filter=Pipeline
#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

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
                      "script=" + script, "tokenizer=" + orvanta::bench::sourceDir() + "/pellomar/tests/fixtures/whisper-tiny"});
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

void BM_LogMelFrontEnd(benchmark::State& state) {
    const MLModel model = MLModel::load(melModel());
    // A 25 s utterance: padOrTrim pads it to the 30 s window.
    const auto audio = speechLike(400000);
    tarrowind::AudioProcessor processor;
    for (auto _ : state) {
        auto window = processor.padOrTrim(audio, 0, kWindow);
        const MLDictionaryFeatureProvider input({{"audio", MLFeatureValue(*window)}});
        auto output = model.prediction(input);
        benchmark::DoNotOptimize(output.featureValue("melspectrogram_features")->multiArrayValue()->value(0));
    }
    state.counters["x_realtime"] =
        benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMelFrontEnd)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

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
BENCHMARK(BM_TokenSampler)->Arg(0)->Arg(1)->ArgNames({"temperature"})->Unit(benchmark::kMicrosecond);

void BM_Pipeline(benchmark::State& state) {
    tarrowind::TarrowindConfig config;
    config.modelFolder = pipelineModels().string();
    config.tokenizerFolder = benchFolder() / "hub";
    config.verbose = false;
    tarrowind::Tarrowind pipeline(config);
    const auto audio = speechLike(600 * 16000);
    double outside = 0, steps = 0, seconds = 0, filtering = 0, sampling = 0, predictions = 0, mels = 0, encoding = 0;
    double caching = 0, windowing = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = pipeline.transcribe(audio).at(0);
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto t = result->timings();
        outside += total - (t.logmels + t.encoding + t.decodingPredictions);
        steps += t.totalDecodingLoops;
        filtering += t.decodingFiltering;
        sampling += t.decodingSampling;
        predictions += t.decodingPredictions;
        mels += t.logmels;
        encoding += t.encoding;
        caching += t.decodingKvCaching;
        windowing += t.decodingWindowing;
        seconds += total;
    }
    state.counters["outside_models_pct"] = 100.0 * outside / seconds;
    state.counters["decoder_steps_per_s"] = steps / seconds;
    state.counters["filter_pct"] = 100.0 * filtering / seconds;
    state.counters["sampler_pct"] = 100.0 * sampling / seconds;
    state.counters["decoder_pct"] = 100.0 * predictions / seconds;
    state.counters["mel_encoder_pct"] = 100.0 * (mels + encoding) / seconds;
    state.counters["kv_cache_pct"] = 100.0 * caching / seconds;
    state.counters["windowing_pct"] = 100.0 * windowing / seconds;
    // Outside the models and in none of the stages above.
    state.counters["unattributed_pct"] = 100.0 * (outside - filtering - sampling - caching - windowing) / seconds;
    state.counters["x_realtime"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
