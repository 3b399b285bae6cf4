// Speech package models on one core:
// - the voice-activity detector through our layers on a real recording, the
//   same chunk loop run on the ONNX runtime directly, and the same loop on
//   the same model file and samples run by node on the same runtime
//   (bench/peers/onnx-runtime-peer.mjs, kept running beside the bench; its
//   threads: 1, or 0 for the runtime's default): the real-time factor of each
//   on the wall clock (processing seconds per second of audio; the RTF column
//   reads as milliseconds per second of audio) and so the layers' overhead;
//   "peer_cpu_ms" is the peer's processor time per pass;
// - streaming enhancement: the latency of one enhance call per chunk (256
//   and 4096 samples) on a generated enhancer of the real interface.
//   taskset -c 2 build/bench/bench/speech_models_bench
#include "bench/BenchPaths.hpp"
#include "nimbrel/Enhancement/Clarivane/ClarivaneStream.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/VAD/VadManager.hpp"
#include "platform/ML/MLModel.hpp"

#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const std::string modelFolder = std::string(ORVANTA_SILERO_VAD_DIR) + "/silero-vad-unified-256ms-v6.2.1.mlmodelc";

const std::vector<float>& recording() {
    static const auto samples = nimbrel::AudioConverter().resampleAudioFile(
        "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    return samples;
}

void setRealTimeFactor(benchmark::State& state) {
    const double seconds = static_cast<double>(recording().size()) / 16000.0;
    state.counters["RTF"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The sum of the detector's probabilities over the recording, which the peer
// must find too.
double ourProbabilitySum() {
    static const double sum = [] {
        nimbrel::VadManager detector(nimbrel::VadConfig{}, orvanta::platform::ml::MLModel::load(modelFolder));
        double total = 0;
        for (const auto& result : detector.process(recording())) total += result.probability;
        return total;
    }();
    return sum;
}

void BM_VadManagerProcess(benchmark::State& state) {
    nimbrel::VadManager detector(nimbrel::VadConfig{}, orvanta::platform::ml::MLModel::load(modelFolder));
    for (auto _ : state) benchmark::DoNotOptimize(detector.process(recording()).back().probability);
    setRealTimeFactor(state);
}
BENCHMARK(BM_VadManagerProcess)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// The same chunks, context and states straight through the runtime, on the
// layer's environment (made by its first load) and, like the layer runs this
// small model, on the calling thread alone.
void BM_DirectRuntimeLoop(benchmark::State& state) {
    static const auto first = orvanta::platform::ml::MLModel::load(modelFolder);
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "orvanta");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::Session session(env, (modelFolder + "/model.onnx").c_str(), options);
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> audioShape{1, 4160}, stateShape{1, 128};
    const char* inputNames[] = {"audio_input", "hidden_state", "cell_state"};
    const char* outputNames[] = {"vad_output", "new_hidden_state", "new_cell_state"};
    const auto& samples = recording();
    std::vector<float> audio(4160), hidden(128), cell(128);
    for (auto _ : state) {
        std::fill(audio.begin(), audio.end(), 0.0f);
        std::fill(hidden.begin(), hidden.end(), 0.0f);
        std::fill(cell.begin(), cell.end(), 0.0f);
        float last = 0;
        for (std::size_t offset = 0; offset < samples.size(); offset += 4096) {
            const auto n = std::min<std::size_t>(4096, samples.size() - offset);
            std::copy(audio.end() - 64, audio.end(), audio.begin());
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offset), n, audio.begin() + 64);
            std::fill(audio.begin() + 64 + static_cast<std::ptrdiff_t>(n), audio.end(), samples[offset + n - 1]);
            std::array<Ort::Value, 3> inputs{Ort::Value::CreateTensor<float>(memory, audio.data(), audio.size(), audioShape.data(), 2),
                                             Ort::Value::CreateTensor<float>(memory, hidden.data(), hidden.size(), stateShape.data(), 2),
                                             Ort::Value::CreateTensor<float>(memory, cell.data(), cell.size(), stateShape.data(), 2)};
            auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 3, outputNames, 3);
            last = outputs[0].GetTensorData<float>()[0];
            std::copy_n(outputs[1].GetTensorData<float>(), 128, hidden.begin());
            std::copy_n(outputs[2].GetTensorData<float>(), 128, cell.begin());
        }
        benchmark::DoNotOptimize(last);
    }
    setRealTimeFactor(state);
}
BENCHMARK(BM_DirectRuntimeLoop)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// node on the same runtime, model file and samples; one peer per thread
// count, started on first use and kept for the whole run.
void BM_NodePeerLoop(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path package = fs::path(ORVANTA_DEPS_CACHE) / "onnxruntime-node-1.29.0";
    if (!fs::exists(package / ".complete")) {
        state.SkipWithError("the node peer is missing (bash scripts/install-deps.sh)");
        return;
    }
    static std::map<std::int64_t, std::unique_ptr<orvanta::bench::LinePeer>> peers;
    auto& peer = peers[state.range(0)];
    if (!peer) {
        const fs::path samples = fs::temp_directory_path() / ("speech-models-bench-" + std::to_string(::getpid()) + ".f32");
        std::ofstream(samples, std::ios::binary)
            .write(reinterpret_cast<const char*>(recording().data()), static_cast<std::streamsize>(recording().size() * sizeof(float)));
        peer = std::make_unique<orvanta::bench::LinePeer>(std::vector<std::string>{
            "node", orvanta::bench::sourceDir() + "/bench/peers/onnx-runtime-peer.mjs", package.string(), modelFolder + "/model.onnx",
            std::to_string(state.range(0)), "vad", samples.string()});
        const std::string ready = peer->readLine();
        fs::remove(samples);
        const double theirs = std::stod(ready.substr(ready.find(' ') + 1));
        if (ready.rfind("ready ", 0) != 0 || std::abs(theirs - ourProbabilitySum()) > 1e-3 * std::max(1.0, std::abs(theirs))) {
            state.SkipWithError(("the peer's probabilities differ from ours: " + ready).c_str());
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
    setRealTimeFactor(state);
    // The peer's processor time per pass (the CPU column is this process's).
    state.counters["peer_cpu_ms"] = benchmark::Counter(1e3 * cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NodePeerLoop)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime();

std::filesystem::path enhancerModel(int samples) {
    const auto parent = std::filesystem::temp_directory_path() / ("speech-models-bench-" + std::to_string(::getpid()));
    const auto bundle = parent / ("enhancer-" + std::to_string(samples) + ".mlmodelc");
    if (std::filesystem::exists(bundle)) return bundle;
    std::vector<std::string> args{"/usr/bin/python3", orvanta::bench::sourceDir() + "/nimbrel/tests/support/speech_model_fixtures.py",
                                  "clarivane", bundle.string(), "samples=" + std::to_string(samples)};
    orvanta::bench::runProgram(std::move(args));
    static const bool cleanup = [] {
        std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("speech-models-bench-" + std::to_string(::getpid()))); });
        return true;
    }();
    (void)cleanup;
    return bundle;
}

void BM_EnhancementChunkLatency(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    nimbrel::ClarivaneStream stream(orvanta::platform::ml::MLModel::load(enhancerModel(samples)), samples);
    std::vector<float> mic(static_cast<std::size_t>(samples)), reference(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < mic.size(); ++i) {
        mic[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        reference[i] = 0.1f * std::sin(0.03f * static_cast<float>(i));
    }
    stream.enhance(mic, reference);
    for (auto _ : state) benchmark::DoNotOptimize(stream.enhance(mic, reference).size());
}
BENCHMARK(BM_EnhancementChunkLatency)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) { return orvanta::bench::runInterleaved(argc, argv); }
