// The Whisper engine on the real tiny.en model (converted at install time by
// scripts/whisper-convert.py) against the original end-to-end graph it came
// from, decoding greedily in ONNX Runtime, on the same recordings: Debian's
// read speech and spoken cards (pocketsphinx-testdata, 35 s in all), each
// one utterance.
//  - "engine": WhisperEngine::transcribe, language locked to English, with
//    its fixed options (fallback, filters, no timestamps, the glossary as a
//    prompt fed one token per step) and the shipped model.
//  - "pipeline": the Whisper package on the same models decoding as the
//    original does: greedy, no filters or fallback, the same prompt. This is
//    our layers against the original, like for like.
//  - "original": the end-to-end graph after [start of transcript, no
//    timestamps], one beam, up to 224 tokens.
// Real-time factor = compute seconds / audio seconds (lower is faster); each
// round runs both on every clip, rounds alternate, and the best and the
// median round are shown. "outside models" is the share of the engine's time
// spent outside the three model calls (timed by wrappers around them).
// Run on one core, release build:
//   taskset -c 2 build/bench/bench/whisper_tiny_en_bench [--full] [rounds]
// Three rounds by default, five with --full.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Transcription/WhisperEngine.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Core/Pipeline.hpp"
#include "tarrowind/tests/EndToEndReference.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<std::vector<float>> recordings(double& seconds) {
    std::vector<std::vector<float>> clips;
    seconds = 0;
    for (const char* folder : {"librivox", "cards"}) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(std::string("/usr/share/pocketsphinx/test/data/") + folder))
            if (entry.path().extension() == ".wav") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            clips.push_back(tarrowind::AudioProcessor::loadAudioAsFloatArray(file));
            seconds += static_cast<double>(clips.back().size()) / 16000.0;
        }
    }
    return clips;
}

}  // namespace

int main(int argc, char** argv) {
    namespace ml = orvanta::platform::ml;
    const bool full = orvanta::bench::takeFullFlag(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : full ? 5 : 3;
    const fs::path root = orvanta::testing::whisperTinyEnDirectory();
    const fs::path variant = root / "openai_whisper-tiny.en";
    double audioSeconds = 0;
    const auto clips = recordings(audioSeconds);

    // Every model call of the engine goes through a wrapper that adds its time.
    std::atomic<std::int64_t> inModels{0}, inDecoder{0}, decoderSteps{0};
    std::vector<ml::FakeModelBackend::Registration> wrappers;
    for (const char* name : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) {
        const auto model = ml::MLModel::load(variant / name);
        wrappers.push_back(ml::FakeModelBackend::registerModel(
            name, orvanta::bench::costedModel(model, inModels, std::chrono::microseconds(0))));
    }
    {
        const auto decoder = ml::MLModel::load(variant / "TextDecoder.mlmodelc");
        auto timed = orvanta::bench::costedModel(decoder, inDecoder, std::chrono::microseconds(0));
        auto counted = timed.predictWithOptions;
        timed.predictWithOptions = [counted, &decoderSteps](const ml::MLFeatureProvider& input, ml::MLState* state,
                                                            const ml::MLPredictionOptions& options) {
            ++decoderSteps;
            return counted(input, state, options);
        };
        wrappers.push_back(ml::FakeModelBackend::registerModel("TextDecoder.mlmodelc", std::move(timed)));
    }

    orvanta::testing::TempDir home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    orvanta::DebugLog log(home.path() / "log", nullptr);
    orvanta::WhisperEngine engine(&log, variant);
    const auto loadStart = Clock::now();
    engine.load(orvanta::SettingsData{}, {});
    if (!engine.isReady()) {
        std::printf("the engine did not load\n");
        return 1;
    }
    std::printf("engine: %s loaded in %.2f s\n", engine.modelLabel().c_str(), secondsSince(loadStart));
    tarrowind::TarrowindConfig config;
    config.modelFolder = variant.string();
    config.tokenizerFolder = home.path() / "hub";
    config.verbose = false;
    tarrowind::Tarrowind pipeline(config);
    const auto greedy = tarrowind::testing::searchLikeTheOriginal();
    for (const auto& clip : clips) (void)pipeline.transcribe(clip, greedy);
    const tarrowind::testing::EndToEndWhisper original(root);
    const std::vector<int> prompt{50257, 50362};
    for (const auto& clip : clips) (void)original.tokens(clip, prompt);  // first runs out of the way

    std::vector<double> ours, package, theirs, outside, perStep;
    std::size_t generated = 0;
    for (int round = 0; round < rounds; ++round) {
        inModels = 0;
        inDecoder = 0;
        decoderSteps = 0;
        auto start = Clock::now();
        for (const auto& clip : clips) (void)engine.transcribe(clip, {"en"}, std::string("en"), true);
        const double engineSeconds = secondsSince(start);
        ours.push_back(engineSeconds / audioSeconds);
        const double modelSeconds = static_cast<double>(inModels.load() + inDecoder.load()) * 1e-9;
        outside.push_back(100.0 * (engineSeconds - modelSeconds) / engineSeconds);
        perStep.push_back(static_cast<double>(inDecoder.load()) * 1e-6 / static_cast<double>(decoderSteps.load()));
        start = Clock::now();
        for (const auto& clip : clips) (void)pipeline.transcribe(clip, greedy);
        package.push_back(secondsSince(start) / audioSeconds);
        generated = 0;
        start = Clock::now();
        for (const auto& clip : clips) generated += original.tokens(clip, prompt).size() - prompt.size() + 1;
        theirs.push_back(secondsSince(start) / audioSeconds);
        std::printf("round %d: engine %.4f, pipeline %.4f, original %.4f (real-time factor); engine: outside models %.2f %%, "
                    "%lld decoder steps of %.2f ms\n",
                    round + 1, ours.back(), package.back(), theirs.back(), outside.back(),
                    static_cast<long long>(decoderSteps.load()), perStep.back());
    }
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestTheirs = *std::min_element(theirs.begin(), theirs.end());
    std::printf("%zu clips, %.1f s of audio, %d rounds\n", clips.size(), audioSeconds, rounds);
    std::printf("engine:   real-time factor best %.4f, median %.4f (%.0fx real time)\n", bestOurs, median(ours), 1.0 / bestOurs);
    const double bestPackage = *std::min_element(package.begin(), package.end());
    std::printf("pipeline: real-time factor best %.4f, median %.4f (%.0fx real time)\n", bestPackage, median(package),
                1.0 / bestPackage);
    std::printf("original: real-time factor best %.4f, median %.4f (%.0fx real time)\n", bestTheirs, median(theirs),
                1.0 / bestTheirs);
    std::printf("pipeline / original: best %.3f, median %.3f (goal: at most 1.2)\n", bestPackage / bestTheirs,
                median(package) / median(theirs));
    std::printf("engine / original: best %.3f, median %.3f\n", bestOurs / bestTheirs, median(ours) / median(theirs));
    std::printf("engine time outside model calls: median %.2f %%\n", median(outside));
    std::printf("decoder steps: engine %lld per round (prompt, glossary and fallback included), median %.2f ms each; "
                "original %zu\n",
                static_cast<long long>(decoderSteps.load()), median(perStep), generated);
    return 0;
}
