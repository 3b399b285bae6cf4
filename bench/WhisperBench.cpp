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
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/ML/MLModel.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Text/TokenSampler.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;

constexpr std::int64_t kWindow = 480000;

fs::path melModel() {
    static const fs::path folder = [] {
        const fs::path parent = fs::temp_directory_path() / ("whisper-bench-" + std::to_string(::getpid()));
        const fs::path bundle = parent / "MelSpectrogram.mlmodelc";
        std::vector<std::string> args{"/usr/bin/python3", std::string(ORVANTA_SOURCE_DIR) + "/platform/tests/support/onnx_fixtures.py",
                                      "log_mel", bundle.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no python3");
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the mel graph was not made");
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("whisper-bench-" + std::to_string(::getpid()))); });
        return bundle;
    }();
    return folder;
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

}  // namespace

BENCHMARK_MAIN();
