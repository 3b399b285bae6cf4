// The speech-token synthesisers around their models: Chatterbox, Chatterbox
// Nano and NeuTTS, one text to samples through `synthesize`, on models of
// known cost. The prefill, flow, vocoder and codec are the tests' generated
// graphs; the stateful decoders are written here in C++ (their state must
// belong to the model that runs it): each step asks for one speech token, a
// known function of its position, until a fixed number of tokens, then for
// the stop token. Every call is priced (the wrapper stays busy until its
// price has passed) and the time inside counted, so the time left over is
// the synthesiser's own: prompt and embedding assembly, cache seeding, the
// sampler, the alignment analyser, step inputs, flow and vocoder inputs and
// output shaping. Times are the thread's processor time.
//  - Prices per call: Chatterbox prefill 40 ms, decode step 12 ms (guided,
//    batch of two), flow 150 ms, vocoder 60 ms; Nano prefill 15 ms, decode
//    step 5 ms, flow 80 ms, vocoder 40 ms; NeuTTS prefill 40 ms, decode step
//    10 ms, codec 40 ms.
//  - "outside": share of the processor time in the synthesis calls spent
//    outside model calls. Goal: under 2 %.
//  - "loop set-up": processor time from the end of the prefill call to the
//    start of the first decode call (the decoder state made and seeded from
//    the prefill's caches, the first draw), per synthesis call.
//  - "per token": processor time from the start of the first decode call to
//    the end of the last less the decode calls' time, over those calls (the
//    draw, the step's inputs and output reads). Goal: under 50 us.
//    build/bench/bench/speech_token_bench [--full] [chatterbox] [nano] [neutts] [tokens=300] [calls=1]
//    One timed call by default, three with --full.
//    SPEECH_TOKEN_BENCH_BARE=1 leaves the models unpriced (for profiling).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "nimbrel/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsModels.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/tests/support/ChatterboxNanoFixtures.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using CpuClock = orvanta::bench::ThreadCpuClock;
using MeteredModels = orvanta::bench::MeteredModels<CpuClock>;
using Nanos = std::chrono::nanoseconds;
using std::chrono::milliseconds;

const bool kBare = std::getenv("SPEECH_TOKEN_BENCH_BARE") != nullptr;

int tokensWanted = 300;
int callsWanted = 1;

// A C++ model behind a price, counted like the metered generated ones.
ml::FakeModel priced(ml::FakeModel model, orvanta::bench::ModelMeter& meter, Nanos cost) {
    meter.costNanos = kBare ? 0 : cost.count();
    auto inner = std::move(model.predict);
    model.predict = [inner = std::move(inner), &meter](const ml::MLFeatureProvider& input, ml::MLState* state) {
        const auto start = CpuClock::now();
        auto output = inner(input, state);
        orvanta::bench::spendUntil<CpuClock>(start, Nanos(meter.costNanos.load()));
        meter.nanos += std::chrono::duration_cast<Nanos>(CpuClock::now() - start).count();
        ++meter.calls;
        return output;
    };
    return model;
}

// Processor-clock marks of one call: the end of the prefill, the start of
// the first decode call and the end of the latest one.
struct LoopMarks {
    CpuClock::time_point prefillEnd{};
    CpuClock::time_point firstDecodeStart{};
    CpuClock::time_point lastDecodeEnd{};
    std::int64_t decodeCalls = 0;
};

MeteredModels::Wrap markPrefill(LoopMarks& marks) {
    return [&marks](ml::FakeModel model) {
        model.predictWithOptions = [&marks, call = std::move(model.predictWithOptions)](
                                       const ml::MLFeatureProvider& input, ml::MLState* state,
                                       const ml::MLPredictionOptions& options) {
            auto out = call(input, state, options);
            marks.prefillEnd = CpuClock::now();
            marks.decodeCalls = 0;
            return out;
        };
        return model;
    };
}

ml::FakeModel markDecode(ml::FakeModel model, LoopMarks& marks) {
    model.predict = [&marks, call = std::move(model.predict)](const ml::MLFeatureProvider& input, ml::MLState* state) {
        if (marks.decodeCalls++ == 0) marks.firstDecodeStart = CpuClock::now();
        auto out = call(input, state);
        marks.lastDecodeEnd = CpuClock::now();
        return out;
    };
    return model;
}

// Logits a little below `base`, all different as a real model's are (equal
// ones would keep every id through a top-k filter).
void spread(float* logits, int count, float base) {
    for (int i = 0; i < count; ++i) logits[i] = base - 1e-3F * static_cast<float>((static_cast<std::int64_t>(i) * 7919) % count);
}

ml::MLFeatureDescription stateOf(const std::string& name, std::vector<std::int64_t> shape) {
    return ml::MLFeatureDescription{name, ml::MLFeatureType::state, false,
                                    ml::MLMultiArrayConstraint{std::move(shape), ml::MLMultiArrayDataType::float16, {}, {}}};
}

struct Figures {
    double busy = 0, inside = 0;
    double setup = 0, loop = 0, decodeInside = 0;
    std::int64_t decodeCalls = 0, steps = 0;
    double audio = 0;
};

void report(const std::string& name, const Figures& f, const std::string& calls) {
    const double perToken = f.decodeCalls ? (f.loop - f.decodeInside) / static_cast<double>(f.decodeCalls) * 1e6 : 0;
    std::printf("%-11s %5d %7lld %8.1f s %9.3f s %9.3f s %8.3f s %8.2f %% %9.1f ms %9.1f us\n", name.c_str(), callsWanted,
                static_cast<long long>(f.steps), f.audio, f.busy, f.inside, f.busy - f.inside,
                100.0 * (f.busy - f.inside) / f.busy, f.setup / callsWanted * 1e3, perToken);
    std::printf("  calls: %s\n", calls.c_str());
}

// Runs `speak` `callsWanted` times after one warm-up call; `speak` returns
// (samples, decode steps).
template <class Speak>
Figures measure(MeteredModels& metered, orvanta::bench::ModelMeter& decodeMeter, LoopMarks& marks, Speak speak) {
    speak();  // warm-up: first touches of the states and buffers
    metered.resetCounts();
    decodeMeter.nanos = decodeMeter.calls = 0;
    Figures f;
    for (int i = 0; i < callsWanted; ++i) {
        const auto decodeBefore = decodeMeter.nanos.load();
        const auto start = CpuClock::now();
        const auto [samples, steps] = speak();
        f.busy += std::chrono::duration<double>(CpuClock::now() - start).count();
        f.setup += std::chrono::duration<double>(marks.firstDecodeStart - marks.prefillEnd).count();
        f.loop += std::chrono::duration<double>(marks.lastDecodeEnd - marks.firstDecodeStart).count();
        f.decodeInside += static_cast<double>(decodeMeter.nanos.load() - decodeBefore) * 1e-9;
        f.steps += steps;
        f.audio += static_cast<double>(samples) / 24000.0;
    }
    f.decodeCalls = decodeMeter.calls;
    f.inside = static_cast<double>(metered.insideNanos() + decodeMeter.nanos.load()) * 1e-9;
    return f;
}

std::string callSummary(const MeteredModels& metered, const orvanta::bench::ModelMeter& decodeMeter, const char* price) {
    char decode[96];
    std::snprintf(decode, sizeof decode, "decode %lld (%s, %.3f s)", static_cast<long long>(decodeMeter.calls.load()),
                  kBare ? "unpriced" : price, static_cast<double>(decodeMeter.nanos.load()) * 1e-9);
    return metered.summary() + ", " + decode;
}

// ---- Chatterbox (multilingual): 30 layers, guided batch of two, vocabulary 8194.
void chatterbox() {
    orvanta::testing::TempDir dir;
    const fs::path repo = dir / "chatterbox-multilingual";
    nimbrel::testsupport::runFixtureScript("chatterbox_fixtures.py", "repo", repo);
    MeteredModels metered(kBare);
    LoopMarks marks;
    metered.add(repo / "T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Prefill-T256-M1024-fp16.mlmodelc", milliseconds(40),
                markPrefill(marks));
    metered.add(repo / "Flow-N500-fp16.mlmodelc", "Flow-N500-fp16.mlmodelc", milliseconds(150));
    metered.add(repo / "HiFT-T1000-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", milliseconds(60));

    // Step at cur_len c asks for token 100 + c mod 6000 in both rows until the
    // wanted number of tokens, then for the stop token.
    std::int32_t stopAt = 0;
    orvanta::bench::ModelMeter decodeMeter;
    ml::FakeModel decode;
    for (int layer = 0; layer < 30; ++layer)
        for (const char* kind : {"kv_k_", "kv_v_"})
            decode.description.stateDescriptionsByName[kind + std::to_string(layer)] =
                stateOf(kind + std::to_string(layer), {2, 16, 1024, 64});
    decode.predict = [&stopAt](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto curLen = input.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0];
        const std::int32_t token = curLen >= stopAt ? 6562 : 100 + curLen % 6000;
        ml::MLMultiArray logits({2 * 8194}, ml::MLMultiArrayDataType::float32);
        spread(logits.data<float>(), 8194, 0.0F);
        spread(logits.data<float>() + 8194, 8194, 0.0F);
        logits.data<float>()[token] = 10.0F;
        logits.data<float>()[8194 + token] = 10.0F;
        // Attention on the first text column, on the last one (text 34..40)
        // for the step that stops: the analyser lets the stop through only
        // once the text is spoken.
        ml::MLMultiArray attention({3, 1024}, ml::MLMultiArrayDataType::float32);
        for (int group = 0; group < 3; ++group) attention.data<float>()[group * 1024 + (token == 6562 ? 40 : 34)] = 1.0F;
        return ml::MLDictionaryFeatureProvider(
            {{"logits", ml::MLFeatureValue(logits)}, {"align_attn", ml::MLFeatureValue(attention)}});
    };
    const auto registration = ml::FakeModelBackend::registerModel(
        "T3-Decode-M1024-fp16-stateful.mlmodelc", markDecode(priced(std::move(decode), decodeMeter, milliseconds(12)), marks));

    const nimbrel::ChatterboxTokenizer tokenizer(repo / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
    const auto tables = nimbrel::ChatterboxTables::load(repo / "tables/tables.safetensors");
    const auto voice = nimbrel::ChatterboxTables::loadVoice(repo / "tables/voice-default.safetensors");
    const nimbrel::ChatterboxSynthesizer synth(ml::MLModel::load(repo / "T3-Prefill-T256-M1024-fp16.mlmodelc"),
                                               ml::MLModel::load(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc"),
                                               ml::MLModel::load(repo / "Flow-N500-fp16.mlmodelc"),
                                               ml::MLModel::load(repo / "HiFT-T1000-fp16.mlmodelc"), tokenizer, tables, voice);
    // "abc" in English: 34 conditioning rows, 7 text ids, 2 speech rows = 43 prompt rows.
    stopAt = 43 + tokensWanted - 1;
    const auto f = measure(metered, decodeMeter, marks, [&] {
        const auto r = synth.synthesize("abc", "en", 0.5F, 0.8F, 1.2F, 0.05F, 1.0F, 7);
        return std::pair<std::size_t, std::int64_t>{r.samples.size(), r.decodeSteps};
    });
    report("Chatterbox", f, callSummary(metered, decodeMeter, "12000 us"));
}

// ---- Chatterbox Nano: 12 layers of 12 heads, context 1536, vocabulary 6563.
void nano() {
    namespace fx = nimbrel::testsupport::chatterbox_nano;
    namespace K = nimbrel::ChatterboxNanoConstants;
    using Capacity = nimbrel::ChatterboxNanoOutputCapacity;
    orvanta::testing::TempDir dir;
    fx::writeTokenizer(dir / "tokenizer");
    const fs::path folder = fx::modelsFolder(Capacity::standard);
    MeteredModels metered(kBare);
    LoopMarks marks;
    metered.add(folder / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", milliseconds(15),
                markPrefill(marks));
    const std::string flow(nimbrel::flowModelFile(Capacity::standard)), vocoder(nimbrel::vocoderModelFile(Capacity::standard));
    metered.add(folder / flow, flow, milliseconds(80));
    metered.add(folder / vocoder, vocoder, milliseconds(40));

    std::int32_t stopAt = 0;
    orvanta::bench::ModelMeter decodeMeter;
    ml::FakeModel decode;
    const ml::MLMultiArrayConstraint row{{1, 1, 768}, ml::MLMultiArrayDataType::float32};
    decode.description.inputDescriptionsByName["inputs_embeds"] = {"inputs_embeds", ml::MLFeatureType::multiArray, false, row};
    decode.description.inputDescriptionsByName["cur_len"] = {
        "cur_len", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{1}, ml::MLMultiArrayDataType::int32}};
    decode.description.outputDescriptionsByName["logits"] = {
        "logits", ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{{1, 6563}, ml::MLMultiArrayDataType::float32}};
    for (int layer = 0; layer < 12; ++layer)
        for (const char* kind : {"kv_k_", "kv_v_"})
            decode.description.stateDescriptionsByName[kind + std::to_string(layer)] =
                stateOf(kind + std::to_string(layer), {1, 12, 1536, 64});
    decode.predict = [&stopAt](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto curLen = input.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0];
        ml::MLMultiArray logits({1, 6563}, ml::MLMultiArrayDataType::float32);
        spread(logits.data<float>(), 6563, 0.0F);
        logits.data<float>()[curLen >= stopAt ? 6562 : (7 * curLen) % 6000] = 40;
        return ml::MLDictionaryFeatureProvider({{"logits", ml::MLFeatureValue(logits)}});
    };
    const auto registration = ml::FakeModelBackend::registerModel(
        "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
        markDecode(priced(std::move(decode), decodeMeter, milliseconds(5)), marks));

    const fx::VoiceSpec spec;
    const auto models = fx::makeModels(Capacity::standard, fx::makeVoice(spec), dir / "tokenizer");
    // "hi" becomes "Hi.": 3 conditioning rows, 3 text ids, the start of speech.
    stopAt = spec.cond + 3 + 1 + tokensWanted - 1;
    const nimbrel::ChatterboxNanoSynthesizer synth(models);
    const auto f = measure(metered, decodeMeter, marks, [&] {
        const auto r = synth.synthesize("hi", K::temperature, K::topK, K::topP, K::repetitionPenalty, 7);
        return std::pair<std::size_t, std::int64_t>{r.samples.size(), r.decodeSteps};
    });
    report("Nano", f, callSummary(metered, decodeMeter, "5000 us"));
}

// ---- NeuTTS: 28 layers of 4 heads, context 2048, vocabulary 1600 (the generated tokenizer's).
void neutts() {
    orvanta::testing::TempDir dir;
    const fs::path folder = dir / "neutts";
    nimbrel::testsupport::runFixtureScript("neutts_fixtures.py", "bundle", folder);
    MeteredModels metered(kBare);
    LoopMarks marks;
    metered.add(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Prefill-T768-M2048-fp16.mlmodelc", milliseconds(40),
                markPrefill(marks));
    metered.add(folder / "NeuCodec-Decoder-fp16.mlmodelc", "NeuCodec-Decoder-fp16.mlmodelc", milliseconds(40));

    std::int32_t stopAt = 0;
    orvanta::bench::ModelMeter decodeMeter;
    ml::FakeModel decode;
    for (int layer = 0; layer < 28; ++layer)
        for (const char* kind : {"kv_k_", "kv_v_"})
            decode.description.stateDescriptionsByName[kind + std::to_string(layer)] =
                stateOf(kind + std::to_string(layer), {1, 4, 2048, 128});
    decode.predict = [&stopAt](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto curLen = static_cast<std::int32_t>(input.featureValue("cur_len")->multiArrayValue()->value(0));
        ml::MLMultiArray logits({1, 1600}, ml::MLMultiArrayDataType::float32);
        float* values = logits.data<float>();
        spread(values, 1600, -30.0F);
        values[curLen + 1 >= stopAt ? 259 : 1000 + (3 * curLen) % 512] = 10;
        return ml::MLDictionaryFeatureProvider({{"logits", ml::MLFeatureValue(logits)}});
    };
    const auto registration = ml::FakeModelBackend::registerModel(
        "LM-Decode-M2048-fp16-stateful.mlmodelc",
        markDecode(priced(std::move(decode), decodeMeter, milliseconds(10)), marks));

    const auto models = std::make_shared<const nimbrel::NeuTtsModels>(nimbrel::NeuTtsModels{
        ml::MLModel::load(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc"),
        ml::MLModel::load(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc"),
        ml::MLModel::load(folder / "NeuCodec-Decoder-fp16.mlmodelc"),
        std::make_shared<const nimbrel::NeuTtsBpeTokenizer>(folder / "tokenizer.json"),
        folder,
    });
    // "ok" for emily: a prompt of 12 tokens; the drawn token sits at cur_len + 1.
    stopAt = 12 + tokensWanted - 1;
    const nimbrel::NeuTtsSynthesizer synth(models);
    const auto f = measure(metered, decodeMeter, marks, [&] {
        const auto r = synth.synthesize("ok", "emily", "neutral", 1.0F, 50, 7);
        return std::pair<std::size_t, std::int64_t>{r.samples.size(), r.decodeSteps};
    });
    report("NeuTTS", f, callSummary(metered, decodeMeter, "10000 us"));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    const std::map<std::string, std::function<void()>> runs{{"chatterbox", chatterbox}, {"nano", nano}, {"neutts", neutts}};
    std::vector<std::string> names;
    if (orvanta::bench::takeFullFlag(argc, argv)) callsWanted = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("tokens=", 0) == 0) tokensWanted = std::stoi(arg.substr(7));
        else if (arg.rfind("calls=", 0) == 0) callsWanted = std::stoi(arg.substr(6));
        else if (runs.contains(arg)) names.push_back(arg);
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (names.empty()) names = {"chatterbox", "nano", "neutts"};
    std::printf("%d calls of %d speech tokens each, models %s; processor time of the one thread\n", callsWanted, tokensWanted,
                kBare ? "unpriced" : "priced per call");
    std::printf("%-11s %5s %7s %10s %11s %11s %10s %10s %12s %12s\n", "engine", "calls", "tokens", "audio", "in calls", "in models",
                "own", "outside", "loop set-up", "per token");
    for (const auto& name : names) runs.at(name)();
    return 0;
}
