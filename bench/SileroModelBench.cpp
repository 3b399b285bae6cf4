// The voice-activity model through the model layer against the same model
// run with the ONNX runtime directly: load time and per-call time. The runs
// of the two sides are interleaved and repeated, and the medians compared,
// so that other work on the machine weighs on both alike.
//   build/bench/bench/silero_model_bench
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <cmath>
#include <vector>

using namespace orvanta::platform::ml;

namespace {

const std::string modelFolder = std::string(ORVANTA_SILERO_VAD_DIR) + "/silero-vad-unified-256ms-v6.2.1.mlmodelc";

// The runtime as the layer sets it up: the layer's environment (made by its
// first load), and this small model on the calling thread alone.
Ort::Session directSession() {
    // Function statics are set up once, in this order, on the first call. The layer's load
    // therefore comes before the second environment, and only the first call pays for both; later
    // calls build just the options and the session.
    static const MLModel first = MLModel::load(modelFolder);
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "orvanta");
    Ort::SessionOptions options;
    // One intra-op thread means no worker pool, so the timings show the work of the calling
    // thread.
    options.SetIntraOpNumThreads(1);
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    return Ort::Session(env, (modelFolder + "/model.onnx").c_str(), options);
}

std::vector<float> speechLikeChunk() {
    // The length has to match the {1, 4160} audio shape used by both prediction benchmarks.
    std::vector<float> audio(4160);
    // A fast sine, about 126 samples per period, is shaped by a slow one. Over 4160 samples the
    // slow phase reaches only about 2.9 radians, less than pi, so the loudness swells once and
    // fades, and the amplitude stays within 0.3.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) * std::sin(0.0007f * static_cast<float>(i));
    return audio;
}

void BM_LoadThroughLayer(benchmark::State& state) {
    // The loaded model is a temporary, so its destruction falls inside the timed loop too, just as
    // the session's does in the direct variant.
    for (auto _ : state) benchmark::DoNotOptimize(MLModel::load(modelFolder));
}
// Ten repetitions are reduced to aggregates, among them the median that the comparison uses.
BENCHMARK(BM_LoadThroughLayer)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_LoadDirect(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(directSession());
}
BENCHMARK(BM_LoadDirect)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_PredictThroughLayer(benchmark::State& state) {
    const auto model = MLModel::load(modelFolder);
    MLMultiArray audio({1, 4160}, MLMultiArrayDataType::float32), hidden({1, 128}, MLMultiArrayDataType::float32),
        cell({1, 128}, MLMultiArrayDataType::float32);
    const auto samples = speechLikeChunk();
    // The samples are copied in before the array is wrapped in a feature value, so the order holds
    // whether or not wrapping copies the data.
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    const MLDictionaryFeatureProvider input(
        {{"audio_input", MLFeatureValue(audio)}, {"hidden_state", MLFeatureValue(hidden)}, {"cell_state", MLFeatureValue(cell)}});
    // The new states are not fed back, so each call runs on the same inputs. Looking up the output
    // and reading its first value are part of the measured cost.
    for (auto _ : state) benchmark::DoNotOptimize(model.prediction(input).featureValue("vad_output")->multiArrayValue()->value(0));
}
BENCHMARK(BM_PredictThroughLayer)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_PredictDirect(benchmark::State& state) {
    auto session = directSession();
    auto audio = speechLikeChunk();
    std::vector<float> hidden(128), cell(128);
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> audioShape{1, 4160}, stateShape{1, 128};
    // Names and tensors are matched by position: the order here must be that of the inputs array
    // below, and outputs come back in the order of outputNames, which makes outputs[0] the
    // vad_output.
    const char* inputNames[] = {"audio_input", "hidden_state", "cell_state"};
    const char* outputNames[] = {"vad_output", "new_hidden_state", "new_cell_state"};
    for (auto _ : state) {
        // These tensors only wrap the vectors' memory without copying it, so audio, hidden and
        // cell must outlive the call. They are rebuilt in each iteration, so that small cost
        // counts as part of a direct call.
        std::array<Ort::Value, 3> inputs{Ort::Value::CreateTensor<float>(memory, audio.data(), audio.size(), audioShape.data(), 2),
                                         Ort::Value::CreateTensor<float>(memory, hidden.data(), hidden.size(), stateShape.data(), 2),
                                         Ort::Value::CreateTensor<float>(memory, cell.data(), cell.size(), stateShape.data(), 2)};
        auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, inputs.data(), 3, outputNames, 3);
        benchmark::DoNotOptimize(outputs[0].GetTensorData<float>()[0]);
    }
}
BENCHMARK(BM_PredictDirect)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(10)->ReportAggregatesOnly(true);

// What the layer itself costs per call, without any inference: the same
// inputs and outputs through a model that does nothing.
void BM_LayerAloneOnTheSameFeatures(benchmark::State& state) {
    // The real model is loaded only to lend its description to the idle one; it never predicts
    // here.
    const auto real = MLModel::load(modelFolder);
    FakeModel idle;
    idle.description = real.modelDescription();
    const MLDictionaryFeatureProvider outputs({{"vad_output", MLFeatureValue(MLMultiArray({1, 1}, MLMultiArrayDataType::float32))},
                                               {"new_hidden_state", MLFeatureValue(MLMultiArray({1, 128}, MLMultiArrayDataType::float32))},
                                               {"new_cell_state", MLFeatureValue(MLMultiArray({1, 128}, MLMultiArrayDataType::float32))}});
    // The prediction returns a copy of the prepared provider, so no output arrays are built by
    // hand per call. It captures outputs by reference, which is sound because outputs is declared
    // before the registration and the model and so is destroyed after them.
    idle.predict = [&](const MLFeatureProvider&, MLState*) { return outputs; };
    // The handle is kept in a named variable so that the registration lasts for the whole
    // benchmark, and it is made before the load that asks for the same name.
    auto registration = FakeModelBackend::registerModel("Idle.mlmodelc", idle);
    const auto model = MLModel::load("Idle.mlmodelc");
    const MLDictionaryFeatureProvider input({{"audio_input", MLFeatureValue(MLMultiArray({1, 4160}, MLMultiArrayDataType::float32))},
                                            {"hidden_state", MLFeatureValue(MLMultiArray({1, 128}, MLMultiArrayDataType::float32))},
                                            {"cell_state", MLFeatureValue(MLMultiArray({1, 128}, MLMultiArrayDataType::float32))}});
    for (auto _ : state) benchmark::DoNotOptimize(model.prediction(input).featureValue("vad_output")->multiArrayValue()->value(0));
}
BENCHMARK(BM_LayerAloneOnTheSameFeatures)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

// A custom runner replaces BENCHMARK_MAIN because the comparison relies on interleaved
// repetitions.
int main(int argc, char** argv) { return orvanta::bench::runInterleaved(argc, argv); }
