// The model-backed speech engines around their packages, on the tests'
// generated models (tiny graphs: the figures are the engines' own costs, not
// a real model's):
//  - Parakeet: load time; the first utterance after load (the warm-up ran at
//    load) against the steady median; engine against the recogniser called
//    directly, on 2 s utterances, as the overhead per utterance.
//  - Whisper: load time (fetch from a local hub included); the first
//    utterance after load against the steady median; a locked language
//    against two candidates, whose difference is the language detection.
// Run by hand: build/test/bench/speech_engines_bench [utterances]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/Transcription/ParakeetEngine.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "app/tests/EngineTestSupport.hpp"
#include "bench/BenchPaths.hpp"
#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the callable once and returns the wall time in fractional milliseconds. The clock is
// monotonic, so a system time change during a run cannot distort a figure. The callable's result
// is dropped, which is why callers wrap their work in lambdas.
template <typename F>
double millisecondsOf(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's timings keep their order. With an even count it takes the
// upper of the two middle values: 20 timings give index 10, the eleventh smallest. The list must
// not be empty, which the minimum of one utterance set in main ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds audio from one code per 1280 samples, setting every third frame from index 1 and leaving
// the others at their default. For 32000 samples there are 25 frames, of which 1, 4, 7 and so on
// to 22 are set, with first values cycling through 5, 6 and 7.
std::vector<float> codedSpeech(std::size_t samples) {
    std::vector<nimbrel::testing::FrameCode> frames(samples / 1280, nimbrel::testing::FrameCode{});
    for (std::size_t f = 1, i = 0; f < frames.size(); f += 3, ++i) frames[f] = {static_cast<std::int64_t>(5 + i % 3), 1, 0.75f};
    return nimbrel::testing::codedAudio(frames, samples);
}

void parakeet(int utterances, orvanta::DebugLog& log) {
    orvanta::testing::TempDir dir;
    // Set before the install and the load, and declared after the folder so that it is destroyed
    // first.
    orvanta::testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
    orvanta::testing::installParakeet(nimbrel::AsrModelVersion::v3);
    orvanta::ParakeetEngine engine(nimbrel::AsrModelVersion::v3, &log);
    const double load = millisecondsOf([&] { engine.load(orvanta::SettingsData{}, {}); });
    if (!engine.isReady()) {
        std::printf("parakeet: the engine did not load\n");
        return;
    }
    const auto audio = codedSpeech(2 * 16000);
    // Timed before the direct recogniser is built and kept out of the steady samples, so the
    // median below covers later calls only.
    const double first = millisecondsOf([&] { (void)engine.transcribe(audio, {}, std::nullopt, true); });

    nimbrel::AsrManager direct(nimbrel::ASRConfig::defaultConfig(),
                               nimbrel::AsrModels::loadLocal(nimbrel::AsrModels::defaultCacheDirectory(nimbrel::AsrModelVersion::v3),
                                                             nimbrel::AsrModelVersion::v3));
    std::vector<double> throughEngine, alone;
    // The two paths alternate within one loop, so a drift in machine speed falls on both medians
    // alike.
    for (int i = 0; i < utterances; ++i) {
        throughEngine.push_back(millisecondsOf([&] { (void)engine.transcribe(audio, {}, std::nullopt, true); }));
        alone.push_back(millisecondsOf([&] {
            // The decoder state is made anew inside the timed part, so its cost counts towards the
            // recogniser and not towards the engine's overhead.
            auto state = nimbrel::TdtDecoderState::make(2);
            (void)direct.transcribe(audio, state);
        }));
    }
    const double steady = median(throughEngine);
    std::printf("parakeet: load %.1f ms; first utterance after load %.2f ms, steady median %.2f ms (2 s utterances)\n", load, first,
                steady);
    // Medians of 3.25 ms and 3.20 ms would print as 50.0 us. Noise can make the difference
    // negative.
    std::printf("parakeet: engine %.3f ms against the recogniser alone %.3f ms: overhead %.1f us per utterance\n", steady,
                median(alone), 1000.0 * (steady - median(alone)));
}

void whisper(int utterances, orvanta::DebugLog& log) {
    namespace tk = tarrowind::testing::tokens;
    orvanta::testing::WhisperHub home;
    // Published first because the benchmark model's script is built from the value returned here.
    const auto probe = home.publish("openai_whisper-probe", {});
    home.publish("openai_whisper-bench",
                 {.script = orvanta::testing::whisperEngineScript(probe, tk::english, {tk::hello, tk::world, tk::endOfText}),
                  .realMel = true});
    orvanta::WhisperEngine engine(&log);
    orvanta::SettingsData settings;
    settings.whisperModel = "openai_whisper-bench";
    const double load = millisecondsOf([&] { engine.load(settings, {}); });
    if (!engine.isReady()) {
        std::printf("whisper: the engine did not load\n");
        return;
    }
    const std::vector<float> audio(5 * 16000, 0.05f);
    const double first = millisecondsOf([&] { (void)engine.transcribe(audio, {"en"}, std::string("en"), true); });
    std::vector<double> locked, detected;
    for (int i = 0; i < utterances; ++i) {
        locked.push_back(millisecondsOf([&] { (void)engine.transcribe(audio, {"en"}, std::string("en"), true); }));
        // Same audio as the locked call, but with no fixed language and two candidates, so the gap
        // between the medians is the cost of choosing.
        detected.push_back(millisecondsOf([&] { (void)engine.transcribe(audio, {"fr", "en"}, std::nullopt, true); }));
    }
    std::printf("whisper: load %.1f ms (fetch from a local hub, build, warm-up); first utterance after load %.2f ms, steady median %.2f ms "
                "(5 s utterances)\n",
                load, first, median(locked));
    std::printf("whisper: two candidates %.2f ms against a locked language %.2f ms: detection %.2f ms per utterance\n",
                median(detected), median(locked), median(detected) - median(locked));
}

}  // namespace

int main(int argc, char** argv) {
    // The model generators live in the source tree.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    // Text that is not a number parses as 0 and is raised to 1, as are negative counts.
    const int utterances = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    orvanta::testing::TempDir logFolder;
    orvanta::DebugLog log(logFolder.path(), nullptr);
    parakeet(utterances, log);
    whisper(utterances, log);
    return 0;
}
