// The streaming recognisers around their models: a long stream through each
// recogniser (end of utterance, English Nemotron, unified streaming; each
// chunk preset; multilingual Nemotron), fed in 20 ms blocks of 16 kHz audio
// as a capture would, on the tests' generated models. Every model call goes through a wrapper
// that first runs the real graph, then stays busy until a fixed cost has
// passed and counts the time inside, so the time left over is the
// recogniser's own. Times are the thread's processor time (one thread does
// everything), so a preemption of the bench counts nowhere.
//  - Model costs: fixed per call, an encoder call 5 % of the audio it
//    advances the stream by (see `encoderCost`); the goals are about them.
//  - "outside": share of the processor time spent in the recogniser's
//    calls (appendAudio, processBufferedAudio, finish) outside model calls.
//    Goal: under 2 %.
//  - "latency": from a block's arrival (appendAudio, then
//    processBufferedAudio) to the partial-result callback it caused, less
//    the model time spent in between; median and p99 over the blocks that
//    gave a partial result. Goal: under 5 ms.
//  - "calls": model calls per model; "page faults": the thread's, in the
//    recogniser's calls, per second of audio (fresh memory touched: their
//    processor time grows with the machine's load, their number does not).
//  - "RSS": resident memory every 5 minutes of stream (every minute in
//    runs under 10 minutes); flat = the last sample within a few MiB of
//    the 10-minute one.
//  - "offline" runs the unified batch recogniser on the same stream (it
//    only buffers until finish): its outside share only.
//  - "multilingual-gate" streams a minute half of which is digital silence
//    through the multilingual recogniser twice, in child processes (the
//    level gate reads its environment once per process): without the gate
//    and with NIMBREL_VAD_RMS_THRESHOLD=0.01; model time and calls of both.
//    build/bench/bench/streaming_asr_bench [--full] [name...]   (names: see `runs` in main)
//    The stream lasts one minute, the hour with --full;
//    STREAMING_ASR_BENCH_MINUTES sets another length; STREAMING_ASR_BENCH_BARE=1 leaves the models unpriced (for
//    profiling the recognisers' own code).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "bench/ResidentMemory.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "nimbrel/tests/support/MultilingualOnnxFixtures.hpp"
#include "nimbrel/tests/support/StreamingFixtures.hpp"
#include "nimbrel/tests/support/UnifiedFixtures.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
using CpuClock = orvanta::bench::ThreadCpuClock;
using std::chrono::microseconds;

// Set once in main (and handed to the gate's child runs through the environment).
int streamMinutes = 1;
const bool kBare = std::getenv("STREAMING_ASR_BENCH_BARE") != nullptr;
constexpr std::size_t kBlockSamples = 320;  // 20 ms at 16 kHz
constexpr int kSampleRate = 16000;

// Page faults of the calling thread: fresh memory touched. Their cost in
// processor time varies with the machine's load, their number does not.
long threadMinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

using orvanta::bench::residentMiB;

using MeteredModels = orvanta::bench::MeteredModels<CpuClock>;

// Fixed costs per model call. An encoder call costs 5 % of the audio it
// moves the stream on by (models at 20 times real time, so the recogniser's
// own time is weighed against a model budget of the same share in every
// preset): 4 ms per 80 ms step of the 160 ms end-of-utterance chunks, 56 ms
// per 1.12 s Nemotron chunk, 8 ms to 52 ms per unified window (steps of
// 160 ms to 1.04 s), 650 ms per 15 s offline window (13 s step). One
// prediction-network step and one joint step: 60 and 30 us for the 120M
// model, 150 and 80 us for the 0.6B ones.
constexpr double kEncoderShareOfAudio = 0.05;
microseconds encoderCost(std::int64_t stepSamples) {
    return microseconds(static_cast<std::int64_t>(kEncoderShareOfAudio * 1e6 * static_cast<double>(stepSamples) / kSampleRate));
}
struct StepCosts {
    microseconds decoder, joint;
};
constexpr StepCosts kSmallSteps{microseconds(60), microseconds(30)};
constexpr StepCosts kLargeSteps{microseconds(150), microseconds(80)};

// One minute of "speech" for models whose frames of `frameSamples` samples
// are speech when they hold noise: utterances of 4 s with a speech frame
// every `every` frames, 1.5 s pauses between them.
std::vector<float> noiseMinute(int frameSamples, int every) {
    const int frames = 60 * kSampleRate / frameSamples;
    const int utterance = 4 * kSampleRate / frameSamples, cycle = utterance + 3 * kSampleRate / 2 / frameSamples;
    std::vector<std::pair<int, int>> segments;
    for (int f = 0; f < frames; ++f)
        if (f % cycle < utterance && f % cycle % every == 0) segments.emplace_back(f, f + 1);
    return nimbrel::testsupport::noiseOverFrames(static_cast<std::size_t>(60 * kSampleRate), frameSamples, segments);
}

// One minute for the unified models: a steady tone lights 80 ms frames, two
// lit frames then four dark ones within utterances of 4 s, 1.5 s pauses.
std::vector<float> toneMinute() {
    constexpr int frameSamples = 1280;
    const int utterance = 4 * kSampleRate / frameSamples, cycle = utterance + 3 * kSampleRate / 2 / frameSamples;
    std::vector<float> samples(static_cast<std::size_t>(60 * kSampleRate), 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto f = static_cast<int>(i / frameSamples);
        if (f % cycle < utterance && f % cycle % 6 < 2)
            samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kSampleRate));
    }
    return samples;
}

struct Figures {
    double audioSeconds = 0;
    double busy = 0;    // processor seconds inside the recogniser's calls
    double inside = 0;  // of which inside model calls
    std::vector<double> latenciesMs;
    std::vector<std::pair<int, double>> rss;  // (minute, MiB)
    std::size_t partials = 0;
    long faults = 0;  // minor page faults of the thread inside the recogniser's calls
    std::string text;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// One stream: `minute` repeated `streamMinutes` times, in 20 ms blocks, then finish().
template <typename Asr>
Figures stream(Asr& asr, MeteredModels& models, const std::vector<float>& minute) {
    struct Partial {
        bool seen = false;
        CpuClock::time_point at;
        std::int64_t inside = 0;
    } partial;
    Figures figures;
    asr.setPartialTranscriptCallback([&](const std::string&) {
        // The first partial result of a block is the one its latency is about.
        if (partial.seen) return;
        partial = {true, CpuClock::now(), models.insideNanos()};
        ++figures.partials;
    });
    models.resetCounts();
    const int rssEvery = streamMinutes >= 10 ? 5 : 1;
    std::chrono::nanoseconds busy{0};
    figures.latenciesMs.reserve(static_cast<std::size_t>(streamMinutes) * 60 * 20);
    for (int m = 0; m < streamMinutes; ++m) {
        for (std::size_t at = 0; at < minute.size(); at += kBlockSamples) {
            const auto block = nimbrel::testsupport::monoPcm(std::span<const float>(minute).subspan(at, std::min(kBlockSamples, minute.size() - at)));
            partial.seen = false;
            const std::int64_t insideBefore = models.insideNanos();
            const long faultsBefore = threadMinorFaults();
            const auto start = CpuClock::now();
            asr.appendAudio(block);
            asr.processBufferedAudio();
            busy += CpuClock::now() - start;
            figures.faults += threadMinorFaults() - faultsBefore;
            if (partial.seen)
                figures.latenciesMs.push_back(
                    static_cast<double>((partial.at - start).count() - (partial.inside - insideBefore)) * 1e-6);
        }
        if ((m + 1) % rssEvery == 0) figures.rss.emplace_back(m + 1, residentMiB());
    }
    partial.seen = true;  // finish() is no block
    const auto start = CpuClock::now();
    figures.text = asr.finish();
    busy += CpuClock::now() - start;
    asr.setPartialTranscriptCallback({});
    figures.audioSeconds = static_cast<double>(minute.size()) * streamMinutes / kSampleRate;
    figures.busy = static_cast<double>(busy.count()) * 1e-9;
    figures.inside = static_cast<double>(models.insideNanos()) * 1e-9;
    return figures;
}

void report(const std::string& name, const Figures& f, const MeteredModels& models) {
    const auto rssAt = [&](int minute) {
        for (const auto& [m, mib] : f.rss)
            if (m == minute) return mib;
        return f.rss.empty() ? 0.0 : f.rss.front().second;
    };
    std::printf("%-22s %7.0f s %8.2f s %8.2f s %8.3f %% %7zu %8.3f ms %8.3f ms %9.1f %9.1f\n", name.c_str(), f.audioSeconds, f.busy,
                f.inside, 100.0 * (f.busy - f.inside) / f.busy, f.partials, percentile(f.latenciesMs, 0.5),
                percentile(f.latenciesMs, 0.99), rssAt(10), f.rss.empty() ? 0.0 : f.rss.back().second);
    std::printf("  calls: %s; page faults per audio second %.1f\n  RSS MiB by minute:", models.summary().c_str(),
                static_cast<double>(f.faults) / f.audioSeconds);
    for (const auto& [m, mib] : f.rss) std::printf(" %d:%.1f", m, mib);
    std::printf("\n  final text: %zu bytes\n", f.text.size());
    if (f.text.empty()) throw std::runtime_error(name + ": the stream gave no text");
    std::fflush(stdout);
}

ml::MLModelConfiguration cpuOnly() {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
    return configuration;
}

void eou160(const fs::path&) {
    const auto folder = nimbrel::testsupport::streamingModelFolder("eou");
    MeteredModels models(kBare);
    models.add(folder / "streaming_encoder.mlmodelc" / "model.onnx", "streaming_encoder.mlmodelc", encoderCost(1280));
    models.add(folder / "decoder.mlmodelc" / "model.onnx", "decoder.mlmodelc", kSmallSteps.decoder);
    models.add(folder / "joint_decision.mlmodelc" / "model.onnx", "joint_decision.mlmodelc", kSmallSteps.joint);
    nimbrel::StreamingEouAsrManager asr(cpuOnly(), nimbrel::StreamingChunkSize::ms160);
    asr.loadModelsFrom(folder);
    // 160 ms chunks advance by 80 ms and decode two frames: 40 ms frames.
    report("EOU 160 ms", stream(asr, models, noiseMinute(640, 6)), models);
}

void nemotron1120(const fs::path&) {
    const auto folder = nimbrel::testsupport::streamingModelFolder("nemotron");
    MeteredModels models(kBare);
    models.add(folder / "encoder" / "encoder_int8.mlmodelc" / "model.onnx", "encoder_int8.mlmodelc", encoderCost(1120 * 16));
    models.add(folder / "decoder.mlmodelc" / "model.onnx", "decoder.mlmodelc", kLargeSteps.decoder);
    models.add(folder / "joint.mlmodelc" / "model.onnx", "joint.mlmodelc", kLargeSteps.joint);
    nimbrel::StreamingNemotronAsrManager asr(cpuOnly(), nimbrel::NemotronChunkSize::ms1120);
    asr.loadModels(folder);
    report("Nemotron 1120 ms", stream(asr, models, noiseMinute(1280, 3)), models);
}

// The multilingual recogniser behind the calls `stream` makes.
struct MultilingualAsr {
    nimbrel::StreamingNemotronMultilingualAsrManager& asr;
    void setPartialTranscriptCallback(std::function<void(const std::string&)> callback) { asr.setPartialCallback(std::move(callback)); }
    void appendAudio(const audio::PcmBuffer& block) { asr.appendAudio(block); }
    void processBufferedAudio() { asr.process(std::span<const float>{}); }
    std::string finish() { return asr.finish(); }
};

// The generated multilingual encoder scripts the tokens of the first 4,095
// frames of a stream (multilingual_onnx_fixtures.py) and reads the stream
// position from its channel cache. The position is folded into a period of
// five minutes on the way in and unfolded on the way out, so the recogniser
// hands over the true position and the hour keeps its tokens.
constexpr std::int64_t kScriptFrames = 4095;
constexpr std::int64_t kFoldFrames = 3750;  // 5 minutes of 80 ms frames
ml::FakeModel foldedStreamPosition(ml::FakeModel inner) {
    auto call = inner.predictWithOptions;
    inner.predictWithOptions = [call](const ml::MLFeatureProvider& input, ml::MLState* state, const ml::MLPredictionOptions& options) {
        const auto channel = input.featureValue("cache_channel");
        const ml::MLMultiArray* cache = channel ? channel->multiArrayIfAny() : nullptr;
        const auto folds = cache ? static_cast<std::int64_t>(cache->value(std::int64_t{0})) / kFoldFrames : 0;
        if (folds == 0) return call(input, state, options);
        ml::MLDictionaryFeatureProvider folded;
        for (const auto& name : input.featureNames()) folded.set(name, *input.featureValue(name));
        ml::MLMultiArray shifted(cache->shape(), cache->dataType());
        for (std::int64_t i = 0; i < cache->count(); ++i) shifted.setValue(i, cache->value(i) - static_cast<double>(folds * kFoldFrames));
        folded.set("cache_channel", ml::MLFeatureValue(shifted));
        auto output = call(folded, state, options);
        if (const ml::MLFeatureValue* out = output.find("cache_channel_out"); out && out->multiArrayIfAny()) {
            const ml::MLMultiArray& next = *out->multiArrayIfAny();
            for (std::int64_t i = 0; i < next.count(); ++i) next.setValue(i, next.value(i) + static_cast<double>(folds * kFoldFrames));
        }
        return output;
    };
    return inner;
}

// A token on every scripted frame, ids 1 to 39 in turn (text pieces).
std::string everyFrameScript() {
    std::string script = "script=";
    for (std::int64_t g = 0; g < kScriptFrames; ++g) script += (g ? "," : "") + std::to_string(g) + ":" + std::to_string(1 + g % 39);
    return script;
}

// The generated multilingual folder of 1120 ms chunks with the model's
// sizes (1024-value encoder frames, 640-value decoder state in two layers),
// the argmax-fused per-token graph and the batched joint of K = 4 frames
// with the bare decoder and joint it needs.
struct MultilingualModels {
    fs::path folder = nimbrel::testsupport::multilingualOnnxFolder(
        {"layout=b2", "batched=1", "k=4", "chunk_mel_frames=112", "encoder_dim=1024", "decoder_hidden=640", "decoder_layers=2",
         everyFrameScript()});
    MeteredModels models{kBare};
    MultilingualModels() {
        const auto bundle = [&](const std::string& name) { return folder / (name + ".mlmodelc") / "model.onnx"; };
        models.add(bundle("encoder"), "encoder.mlmodelc", encoderCost(1120 * 16), foldedStreamPosition);
        models.add(bundle("decoder"), "decoder.mlmodelc", kLargeSteps.decoder);
        models.add(bundle("joint"), "joint.mlmodelc", kLargeSteps.joint);
        models.add(bundle("decoder_joint_argmax"), "decoder_joint_argmax.mlmodelc", kLargeSteps.decoder + kLargeSteps.joint);
        // K frames against one decoder state: priced as one joint step.
        models.add(bundle("joint_noencproj_batched"), "joint_noencproj_batched.mlmodelc", kLargeSteps.joint);
    }
};

void multilingual1120(const fs::path&) {
    MultilingualModels set;
    nimbrel::StreamingNemotronMultilingualAsrManager asr(cpuOnly());
    asr.loadModels(set.folder);
    MultilingualAsr adapter{asr};
    report("Multilingual 1120 ms", stream(adapter, set.models, noiseMinute(1280, 3)), set.models);
    std::printf("  speculative windows %lld (all blank %lld), level-gate skips %lld of %lld chunks\n",
                static_cast<long long>(asr.specWindowsTotal()), static_cast<long long>(asr.specWindowsAllBlank()),
                static_cast<long long>(asr.vadSkipCount()), static_cast<long long>(asr.chunkCount()));
}

// Half of every minute silent: the first 30 s the usual utterances, then
// digital silence. Run once with the level gate as the environment sets it
// (it is read once per process): `multilingualGate` runs this in two child
// processes, without the gate and with it.
void multilingualHalfSilence(const fs::path&) {
    MultilingualModels set;
    nimbrel::StreamingNemotronMultilingualAsrManager asr(cpuOnly());
    asr.loadModels(set.folder);
    auto minute = noiseMinute(1280, 3);
    std::fill(minute.begin() + static_cast<std::ptrdiff_t>(minute.size() / 2), minute.end(), 0.0f);
    MultilingualAsr adapter{asr};
    const char* gate = std::getenv("NIMBREL_VAD_RMS_THRESHOLD");
    const std::string name = std::string("half silent, gate ") + (gate ? gate : "off");
    const Figures figures = stream(adapter, set.models, minute);
    report(name, figures, set.models);
    std::printf("  level-gate skips %lld of %lld chunks\n", static_cast<long long>(asr.vadSkipCount()),
                static_cast<long long>(asr.chunkCount()));
    if (const char* result = std::getenv("STREAMING_ASR_BENCH_RESULT")) {
        std::ofstream out(result);
        out << figures.inside << ' ' << figures.busy << ' ' << set.models.calls("encoder.mlmodelc") << ' '
            << set.models.calls("decoder.mlmodelc") + set.models.calls("joint.mlmodelc") + set.models.calls("decoder_joint_argmax.mlmodelc") +
                   set.models.calls("joint_noencproj_batched.mlmodelc")
            << '\n';
    }
}

// This program again on `run`, with NIMBREL_VAD_RMS_THRESHOLD set to
// `threshold` (none: unset); returns what the child wrote to its result file.
std::vector<double> runChild(const std::string& run, const std::optional<std::string>& threshold, const fs::path& dir) {
    const fs::path result = dir / ("result-" + std::to_string(threshold.has_value()));
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("NIMBREL_VAD_", 0) != 0 && entry.rfind("STREAMING_ASR_BENCH_RESULT=", 0) != 0) environment.push_back(entry);
    }
    if (threshold) environment.push_back("NIMBREL_VAD_RMS_THRESHOLD=" + *threshold);
    environment.push_back("STREAMING_ASR_BENCH_RESULT=" + result.string());
    std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), run};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(run + " failed");
    std::ifstream in(result);
    std::vector<double> values;
    for (double v = 0; in >> v;) values.push_back(v);
    if (values.size() != 4) throw std::runtime_error(run + " wrote no result");
    return values;
}

// The level gate's saving on the half-silent stream: model time and calls
// without the gate and with it (threshold 0.01, two quiet chunks of hangover).
void multilingualGate(const fs::path& dir) {
    const auto off = runChild("multilingual-half-silence", std::nullopt, dir);
    const auto on = runChild("multilingual-half-silence", std::string("0.01"), dir);
    std::printf("  level gate on the half-silent stream: model time %.2f s -> %.2f s (%.0f %% saved), in calls %.2f s -> %.2f s, "
                "encoder calls %.0f -> %.0f, decode calls %.0f -> %.0f\n",
                off[0], on[0], 100.0 * (off[0] - on[0]) / off[0], off[1], on[1], off[2], on[2], off[3], on[3]);
    std::fflush(stdout);
}

nimbrel::UnifiedConfig unifiedConfig(std::int64_t chunk, std::int64_t right) { return {70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10}; }

const std::string kUnifiedDecoder = "parakeet_unified_decoder.mlmodelc";
const std::string kUnifiedJoint = "parakeet_unified_joint_decision_single_step.mlmodelc";

void unifiedStreaming(const fs::path& dir, std::int64_t chunk, std::int64_t right) {
    const auto config = unifiedConfig(chunk, right);
    const auto folder = nimbrel::testsupport::makeUnifiedModels(dir / "unified", {"presets=" + config.contextSuffix()});
    const auto encoder = nimbrel::ModelNames::ParakeetUnified::streamingEncoderFile(nimbrel::UnifiedEncoderPrecision::int8, config.contextSuffix());
    MeteredModels models(kBare);
    models.add(folder / encoder / "model.onnx", encoder, encoderCost(config.chunkSamples()));
    models.add(folder / kUnifiedDecoder / "model.onnx", kUnifiedDecoder, kLargeSteps.decoder);
    models.add(folder / kUnifiedJoint / "model.onnx", kUnifiedJoint, kLargeSteps.joint);
    nimbrel::StreamingUnifiedAsrManager asr(cpuOnly(), config, nimbrel::UnifiedEncoderPrecision::int8);
    asr.loadModels(folder);
    report("Unified " + std::to_string(config.latencyMs()) + " ms", stream(asr, models, toneMinute()), models);
}

// The batch recogniser only buffers until finish(): its outside share.
void unifiedOffline(const fs::path& dir) {
    const auto folder = nimbrel::testsupport::makeUnifiedModels(dir / "unified", {"presets="});
    const std::string encoder(nimbrel::ModelNames::ParakeetUnified::offlineEncoderFile(nimbrel::UnifiedEncoderPrecision::int8));
    MeteredModels models(kBare);
    models.add(folder / encoder / "model.onnx", encoder, encoderCost(13 * kSampleRate));
    models.add(folder / kUnifiedDecoder / "model.onnx", kUnifiedDecoder, kLargeSteps.decoder);
    models.add(folder / kUnifiedJoint / "model.onnx", kUnifiedJoint, kLargeSteps.joint);
    nimbrel::UnifiedAsrManager asr(cpuOnly(), unifiedConfig(13, 13), nimbrel::UnifiedEncoderPrecision::int8);
    asr.loadModels(folder);
    report("Unified offline 15 s", stream(asr, models, toneMinute()), models);
}

}  // namespace

int main(int argc, char** argv) {
    // The model generators live in the source tree.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    const bool full = orvanta::bench::takeFullFlag(argc, argv);
    if (const char* minutes = std::getenv("STREAMING_ASR_BENCH_MINUTES")) streamMinutes = std::atoi(minutes);
    else streamMinutes = full ? 60 : 1;
    ::setenv("STREAMING_ASR_BENCH_MINUTES", std::to_string(streamMinutes).c_str(), 1);
    // A child run of multilingual-gate prints under its parent's heading.
    if (std::getenv("STREAMING_ASR_BENCH_RESULT") == nullptr) {
        std::printf("%d minutes of stream in 20 ms blocks, models %s; processor time of the one thread\n", streamMinutes,
                    kBare ? "unpriced" : "priced per call");
        std::printf("%-22s %9s %10s %10s %10s %7s %11s %11s %9s %9s\n", "recogniser", "audio", "in calls", "in models", "outside",
                    "partials", "lat. p50", "lat. p99", "RSS 10m", "RSS end");
    }
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> runs{
        {"eou-160", eou160},
        {"nemotron-1120", nemotron1120},
        {"unified-320", [](const fs::path& d) { unifiedStreaming(d, 2, 2); }},
        {"unified-640", [](const fs::path& d) { unifiedStreaming(d, 7, 1); }},
        {"unified-1120", [](const fs::path& d) { unifiedStreaming(d, 7, 7); }},
        {"unified-2080", [](const fs::path& d) { unifiedStreaming(d, 13, 13); }},
        {"unified-offline", unifiedOffline},
        {"multilingual-1120", multilingual1120},
        {"multilingual-gate", multilingualGate}};
    // Started by multilingual-gate with the gate set in its environment; named runs only.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> childRuns{
        {"multilingual-half-silence", multilingualHalfSilence}};
    std::vector<std::string> only(argv + 1, argv + argc);
    for (const auto& [name, run] : runs) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        const orvanta::testing::TempDir dir;
        run(dir.path());
    }
    for (const auto& [name, run] : childRuns) {
        if (std::find(only.begin(), only.end(), name) == only.end()) continue;
        const orvanta::testing::TempDir dir;
        run(dir.path());
    }
    return 0;
}
