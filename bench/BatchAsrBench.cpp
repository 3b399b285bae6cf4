// The batch recognisers around their models: three minutes (ten with --full) of each one's
// generated audio through its public transcribe call (and so its long-input
// path), on the tests' generated models. Every model call goes through a
// wrapper that first runs the real graph, then stays busy until its price
// has passed and counts the time inside, so the time left over is the
// recogniser's own. Times are the thread's processor time (one thread does
// everything), so a preemption of the bench counts nowhere.
//  - Prices (see `Price`): an encoder call 5 % of the audio it covers; a
//    front-end graph 0.5 %; Paraformer's weight predictor 1 % and its
//    one-pass decoder 2 %; a Cohere decoder step 200 us; a Canary decoder
//    step 300 us (it runs again over the whole sequence at every step) and
//    projection 30 us.
//  - "outside": share of the processor time in the transcribe call spent
//    outside model calls. Goal: under 2 %.
//  - "mel": the Cohere front end (ours, not a graph) on a real recording
//    (pocketsphinx-testdata) repeated to 3 minutes, in the 35 s windows the
//    pipeline hands it and in one call, in times real time on one core.
//    Goal: at least 1,000x.
//    build/bench/bench/batch_asr_bench [--full] [name...]   (names: see `runs` in main)
//    Three minutes of audio per recogniser, the ten above with --full.
//    BATCH_ASR_BENCH_BARE=1 leaves the models unpriced (for profiling the
//    recognisers' own code).
// Another recogniser is one more entry in `runs`: its folder, a price per
// bundle, its audio and its transcribe call.
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "nimbrel/ASR/Canary/CanaryConfig.hpp"
#include "nimbrel/ASR/Canary/CanaryManager.hpp"
#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"
#include "nimbrel/ASR/Paraformer/ParaformerManager.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/CanaryFixtures.hpp"
#include "nimbrel/tests/support/ParaformerFixtures.hpp"
#include "nimbrel/tests/support/SenseVoiceFixtures.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using CpuClock = orvanta::bench::ThreadCpuClock;
using std::chrono::microseconds;

const bool kBare = std::getenv("BATCH_ASR_BENCH_BARE") != nullptr;
constexpr int kSampleRate = 16000;
// Set once in main: three minutes of each one's audio, ten with --full.
long long audioMinutes = 3;
long long totalSamples() { return audioMinutes * 60 * kSampleRate; }

// The price of one call from its inputs: a fixed cost, or a share of the
// audio the call covers (seconds read from the inputs).
struct Price {
    microseconds fixed{0};
    double shareOfAudio = 0;
    std::function<double(const ml::MLFeatureProvider&)> audioSeconds;
    std::string describe() const {
        if (kBare) return "unpriced";
        if (!audioSeconds) return std::to_string(fixed.count()) + " us";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %% of audio", 100.0 * shareOfAudio);
        return text;
    }
};

Price fixedPrice(microseconds cost) { return {cost, 0, {}}; }

// Audio covered by a call: `samples` of the named input's last dimension,
// or the int32 length input times `secondsPerFrame`.
Price waveformShare(double share, std::string input) {
    return {microseconds(0), share, [input](const ml::MLFeatureProvider& in) {
                const auto value = in.featureValue(input);
                const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
                return array ? static_cast<double>(array->shape().back()) / kSampleRate : 0.0;
            }};
}
Price framesShare(double share, std::string lengthInput, double secondsPerFrame) {
    return {microseconds(0), share, [lengthInput, secondsPerFrame](const ml::MLFeatureProvider& in) {
                const auto value = in.featureValue(lengthInput);
                const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
                return array ? array->value(std::int64_t{0}) * secondsPerFrame : 0.0;
            }};
}

using MeteredModels = orvanta::bench::MeteredModels<CpuClock>;

// The listed bundles of a generated folder, each behind its price.
MeteredModels metered(const fs::path& folder, const std::vector<std::pair<std::string, Price>>& prices) {
    MeteredModels models(kBare);
    for (const auto& [bundle, price] : prices) {
        MeteredModels::CostOf costOf;
        if (price.audioSeconds)
            costOf = [price](const ml::MLFeatureProvider& input) {
                return std::chrono::nanoseconds(static_cast<std::int64_t>(price.shareOfAudio * price.audioSeconds(input) * 1e9));
            };
        models.add(folder / bundle / "model.onnx", bundle, price.fixed, {}, std::move(costOf), price.describe());
    }
    return models;
}

// One transcribe call of the whole recording, timed; `run` checks the
// result and returns a line about it.
void report(const std::string& name, MeteredModels& models, const std::function<std::string()>& run) {
    const auto start = CpuClock::now();
    const std::string result = run();
    const double busy = std::chrono::duration<double>(CpuClock::now() - start).count();
    const double inside = static_cast<double>(models.insideNanos()) / 1e9;
    std::printf("%-12s %8.0f s %10.3f s %10.3f s %9.3f s %8.2f %%\n", name.c_str(), static_cast<double>(totalSamples()) / kSampleRate, busy,
                inside, busy - inside, 100.0 * (busy - inside) / busy);
    std::printf("  calls: %s\n  %s\n", models.summary().c_str(), result.c_str());
    std::fflush(stdout);
}

std::shared_ptr<const nimbrel::CohereMelSpectrogram> cohereFrontEnd() {
    return std::make_shared<const nimbrel::CohereMelSpectrogram>(
        nimbrel::CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f});
}

// Ten minutes of words for the generated Cohere models (cohere_fixtures.py):
// a word is a tone at band 20's peak filling 1 to 10 encoder frames (80 ms),
// read as token 100 + length; gaps of 2 to 5 frames.
void cohere(const fs::path& dir) {
    const auto folder = nimbrel::testsupport::runFixtureScript("cohere_fixtures.py", "models", dir / "cohere");
    MeteredModels models = metered(folder, {{"cohere_encoder.mlmodelc", fixedPrice(microseconds(1'750'000))},  // 5 % of its 35 s block
                                  {"cohere_decoder_cache_external_v2.mlmodelc", fixedPrice(microseconds(200))}});
    const auto front = cohereFrontEnd();
    const auto& row = front->melFilter()[20];
    const double tone = 16000.0 * static_cast<double>(std::max_element(row.begin(), row.end()) - row.begin()) / 512.0;
    constexpr long long frame = 1280;
    std::vector<float> audio(static_cast<std::size_t>(totalSamples()), 0.0f);
    std::uint32_t seed = 12345;
    std::size_t words = 0;
    for (long long f = 3; f < totalSamples() / frame - 10;) {
        seed = seed * 1664525u + 1013904223u;
        const long long length = 1 + (seed >> 16) % 10, gap = 2 + (seed >> 8) % 4;
        for (long long i = f * frame; i < (f + length) * frame; ++i)
            audio[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * tone / 16000.0 * static_cast<double>(i)));
        ++words;
        f += length + gap;
    }
    const auto loaded = nimbrel::CoherePipeline::loadModels(folder, folder, folder, nimbrel::CoherePipeline::DecoderVariant::v2,
                                                            ml::MLComputeUnits::cpuOnly);
    const nimbrel::CoherePipeline pipeline(front);
    report("Cohere", models, [&] {
        const auto result = pipeline.transcribe(audio, loaded, nimbrel::CohereAsrConfig::Language::french, 99, 1.0f, 0);
        if (result.tokenIds.empty()) throw std::runtime_error("Cohere gave no tokens");
        return std::to_string(result.tokenIds.size()) + " tokens for " + std::to_string(words) + " words (words at window edges may split)" +
               (result.reachedStepLimit ? ", step limit reached" : "");
    });
}

// Bursts of 48 frames of 60 ms at 0.125 (a token every fourth frame) with 16
// silent frames between (paraformer_fixtures.py): 1,876 tokens in 10 minutes.
void paraformer(const fs::path& dir) {
    const auto folder = nimbrel::testsupport::makeParaformerModels(dir / "paraformer");
    constexpr double frameSeconds = 0.06;
    // The weight predictor reads encoder rows: its audio is their count.
    const Price cifPrice{microseconds(0), 0.01, [](const ml::MLFeatureProvider& in) {
                             const auto value = in.featureValue("enc_out");
                             const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
                             return array ? static_cast<double>(array->shape()[1]) * frameSeconds : 0.0;
                         }};
    namespace names = nimbrel::ModelNames::ParaformerZh;
    MeteredModels models = metered(folder, {{std::string(names::preprocessorFile), waveformShare(0.005, "waveform")},
                                  {std::string(names::encoderFile), framesShare(0.05, "speech_lengths", frameSeconds)},
                                  {std::string(names::cifAlphasFile), cifPrice},
                                  {std::string(names::decoderFile), framesShare(0.02, "elen", frameSeconds)}});
    std::vector<float> audio;
    while (audio.size() < static_cast<std::size_t>(totalSamples())) {
        audio.insert(audio.end(), 48 * 960, 0.125f);
        audio.insert(audio.end(), 16 * 960, 0.0f);
    }
    audio.resize(static_cast<std::size_t>(totalSamples()));
    nimbrel::ParaformerManager manager(nimbrel::ParaformerModels::load(folder, nimbrel::ParaformerPrecision::fp16));
    report("Paraformer", models, [&] {
        const auto segments = manager.transcribeWithTimestamps(audio);
        // A token every fourth loud frame, in bursts of 64 frames (48 loud).
        const std::size_t frames = static_cast<std::size_t>(audioMinutes) * 1000, rest = frames % 64;
        if (segments.size() != frames / 64 * 12 + std::min<std::size_t>(rest, 48) / 4) throw std::runtime_error("Paraformer gave " + std::to_string(segments.size()) + " tokens");
        char last[64];
        std::snprintf(last, sizeof last, "%.2f-%.2f s", segments.back().startTime, segments.back().endTime);
        return std::to_string(segments.size()) + " timed tokens, the last at " + last;
    });
}

// The numbers 1, 2, 3, ... spelled digit by digit, one code per 60 ms
// feature frame (sensevoice_fixtures.py): 1,000 frames a minute.
void senseVoice(const fs::path&) {
    const auto folder = nimbrel::testsupport::senseVoiceFolder();
    MeteredModels models = metered(folder, {{std::string(nimbrel::ModelNames::SenseVoice::preprocessorFile), waveformShare(0.005, "waveform")},
                                  {std::string(nimbrel::ModelNames::SenseVoice::encoderFile), framesShare(0.05, "speech_lengths", 0.06)}});
    const auto frames = static_cast<std::size_t>(audioMinutes) * 1000;
    std::vector<int> codes;
    for (int number = 1;; ++number) {
        const std::string digits = std::to_string(number);
        if (codes.size() + 2 * digits.size() + 2 > frames) break;
        codes.insert(codes.end(), {1, 0});
        for (const char d : digits) codes.insert(codes.end(), {2 + (d - '0'), 0});
    }
    codes.resize(frames, 0);
    const auto audio = nimbrel::testsupport::senseVoiceAudioForCodes(codes);
    nimbrel::SenseVoiceManager manager(nimbrel::SenseVoiceModels::load(folder, nimbrel::SenseVoiceEncoderPrecision::fp16), 0, 15);
    report("SenseVoice", models, [&] {
        const auto result = manager.transcribeDetailed(audio);
        if (result.text.empty()) throw std::runtime_error("SenseVoice gave no text");
        return std::to_string(result.text.size()) + " bytes of text, " + std::to_string(result.tags.size()) + " tags";
    });
}

// 1,500 words of 0.4 s, ids 16 to 2047 (canary_fixtures.py), through 15 s
// windows every 12 s: fifty windows.
void canary(const fs::path& dir) {
    const auto folder = nimbrel::testsupport::makeCanaryModels(dir / "canary");
    namespace names = nimbrel::ModelNames::Canary;
    const auto file = [](std::string_view name) { return std::string(name) + ".mlmodelc"; };
    // The front end always takes a full 15 s buffer; only `audio_length` of it is audio.
    MeteredModels models = metered(folder, {{file(names::preprocessor), framesShare(0.005, "audio_length", 1.0 / kSampleRate)},
                                  {file(names::encoderInt4), framesShare(0.05, "features_length", 0.01)},
                                  {file(names::decoderInt4), fixedPrice(microseconds(300))},
                                  {file(names::projection), fixedPrice(microseconds(30))}});
    const std::size_t count = static_cast<std::size_t>(totalSamples()) / nimbrel::testsupport::kCanaryWordSamples;
    std::vector<int> words(count);
    std::uint32_t seed = 2026;
    for (auto& word : words) {
        seed = seed * 1664525u + 1013904223u;
        word = 16 + static_cast<int>((seed >> 8) % 2032);
    }
    const auto audio = nimbrel::testsupport::canaryWords(words);
    const auto& prompt = nimbrel::CanaryConfig::promptEnTranscribePnc;
    nimbrel::CanaryManager manager(nimbrel::CanaryModels::load(folder, nimbrel::CanaryPrecision::int4),
                                   std::vector<std::int32_t>(prompt.begin(), prompt.end()));
    report("Canary", models, [&] {
        const auto text = manager.transcribe(audio);
        if (text != nimbrel::testsupport::canaryText(words)) throw std::runtime_error("Canary's text is not the words");
        return std::to_string(words.size()) + " words, all in order";
    });
}

// The Cohere front end on a real recording repeated to 3 minutes: best of
// five passes, in 35 s windows and in one call.
void cohereMel(const fs::path&) {
    const auto recording = nimbrel::AudioConverter().resampleAudioFile(orvanta::testing::pocketsphinxRecordings().back());
    if (recording.empty()) throw std::runtime_error("no recording");
    std::vector<float> audio;
    while (audio.size() < 180u * kSampleRate) audio.insert(audio.end(), recording.begin(), recording.end());
    audio.resize(180u * kSampleRate);
    const auto front = cohereFrontEnd();
    const double seconds = static_cast<double>(audio.size()) / kSampleRate;
    const auto best = [&](const std::function<void()>& pass) {
        double fastest = 1e30;
        for (int i = 0; i < 5; ++i) {
            const auto start = CpuClock::now();
            pass();
            fastest = std::min(fastest, std::chrono::duration<double>(CpuClock::now() - start).count());
        }
        return fastest;
    };
    std::size_t frames = 0;
    const double windowed = best([&] {
        frames = 0;
        for (std::size_t at = 0; at < audio.size(); at += 30u * kSampleRate) {
            const auto out = front->compute(std::span(audio).subspan(at, std::min<std::size_t>(35u * kSampleRate, audio.size() - at)));
            frames += static_cast<std::size_t>(out.validFrames);
        }
    });
    const double whole = best([&] { frames += static_cast<std::size_t>(front->compute(audio).validFrames); });
    std::printf("Cohere mel front end (%s, %.1f s repeated to %.0f s; processor time, best of 5):\n"
                "  35 s windows every 30 s: %.1f ms, %.0fx real time on the audio covered (%.0fx on the recording)\n"
                "  one call: %.1f ms, %.0fx real time (goal >= 1000x)\n",
                orvanta::testing::pocketsphinxRecordings().back().filename().c_str(), static_cast<double>(recording.size()) / kSampleRate,
                seconds, windowed * 1e3, (seconds + 5.0 * static_cast<double>((audio.size() - 1) / (30u * kSampleRate))) / windowed,
                seconds / windowed, whole * 1e3, seconds / whole);
    if (frames == 0) throw std::runtime_error("no mel frames");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The model generators live in the source tree.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    if (orvanta::bench::takeFullFlag(argc, argv)) audioMinutes = 10;
    std::printf("%lld minutes through each recogniser's transcribe call, models %s; processor time of the one thread\n", audioMinutes,
                kBare ? "unpriced" : "priced per call");
    std::printf("%-12s %10s %12s %12s %11s %10s\n", "recogniser", "audio", "in call", "in models", "own", "outside");
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> runs{
        {"cohere", cohere}, {"paraformer", paraformer}, {"sensevoice", senseVoice},
        {"canary", canary}, {"cohere-mel", cohereMel}};
    std::vector<std::string> only(argv + 1, argv + argc);
    for (const auto& [name, run] : runs) {
        if (!only.empty() && std::find(only.begin(), only.end(), name) == only.end()) continue;
        const orvanta::testing::TempDir dir;
        run(dir.path());
    }
    return 0;
}
