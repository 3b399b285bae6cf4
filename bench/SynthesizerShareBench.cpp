// The share of a synthesis spent outside the model calls, on models of known
// cost, for the engines whose pipeline is a fixed chain of model calls with
// array glue between them.
//
// StyleTTS2: `StyleTTS2Synthesizer::synthesize` on token sequences of 20, 57,
// 120 and 250 ids (the default 57-token BERT and sampler, then the 128- and
// 256-token buckets), on eight models written here in C++ with the widths of
// the real ones (text encoder 512 channels, BERT 768 and 512, duration
// predictor 640 channels and 50 duration bins, decoder 512 channels), so the
// glue moves as much data as it does with the real models. Token i lasts
// 4 + id mod 5 frames of 300 samples; the decoder's row 0 carries the id, and
// the upsampler checks that every frame it hears is the right token, delayed
// by one frame. Prices: text encoder, BERT, reference encoder, duration
// predictor, F0/N/harmonic source and decoder pre 2 ms a call, the fused
// diffusion sampler 10 ms (five steps), the decoder upsample 5 % of the audio
// it returns.
//
// "outside": share of the thread's processor time in the synthesis calls
// spent outside model calls. Goal: under 2 %.
//    build/bench/bench/synthesizer_share_bench [styletts2] [calls=5] [ids=20,57,120,250]
//    SYNTHESIZER_SHARE_BENCH_BARE=1 leaves the models unpriced (for profiling).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2ModelSource.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneManager.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneModelStore.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneSynthesizer.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "nimbrel/tests/support/OrbenneFixtures.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace ml = orvanta::platform::ml;
using CpuClock = orvanta::bench::ThreadCpuClock;
using MeteredModels = orvanta::bench::MeteredModels<CpuClock>;
using Nanos = std::chrono::nanoseconds;
using std::chrono::milliseconds;

const bool kBare = std::getenv("SYNTHESIZER_SHARE_BENCH_BARE") != nullptr;
int callsWanted = 5;
std::vector<int> tokenCounts{20, 57, 120, 250};

// The price of one call, from its inputs and outputs.
using Price = MeteredModels::PriceOf;

Price fixed(Nanos cost) {
    return [cost](const ml::MLFeatureProvider&, const ml::MLDictionaryFeatureProvider&) { return cost; };
}

// A share of the audio a model returns under `output`, at `rate`.
Price shareOfAudio(double share, std::string output, double rate) {
    return [share, output = std::move(output), rate](const ml::MLFeatureProvider&, const ml::MLDictionaryFeatureProvider& out) {
        const auto samples = static_cast<double>(out.featureValue(output)->multiArrayValue()->count());
        return Nanos(static_cast<std::int64_t>(share * samples / rate * 1e9));
    };
}

ml::MLFeatureDescription arrayOutput(const std::string& name) {
    ml::MLFeatureDescription description;
    description.name = name;
    description.type = ml::MLFeatureType::multiArray;
    return description;
}

ml::FakeModel fake(std::vector<std::string> outputs,
                   std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)> run) {
    ml::FakeModel model;
    for (const auto& name : outputs) model.description.outputDescriptionsByName[name] = arrayOutput(name);
    model.predict = [run = std::move(run)](const ml::MLFeatureProvider& input, ml::MLState*) { return run(input); };
    return model;
}

ml::MLMultiArray in(const ml::MLFeatureProvider& input, const std::string& name) {
    return *input.featureValue(name)->multiArrayValue();
}

ml::MLMultiArray floats(std::vector<std::int64_t> shape) { return ml::MLMultiArray(std::move(shape), ml::MLMultiArrayDataType::float32); }

struct Row {
    std::string label;
    int calls = 0;
    double audio = 0, busy = 0, inside = 0;
    std::string detail;
};

void printHeader() {
    std::printf("%-24s %5s %9s %10s %10s %9s %9s\n", "case", "calls", "audio", "in calls", "in models", "own", "outside");
}

void print(const Row& r) {
    std::printf("%-24s %5d %7.1f s %8.3f s %8.3f s %7.3f s %7.2f %%\n", r.label.c_str(), r.calls, r.audio, r.busy, r.inside,
                r.busy - r.inside, 100.0 * (r.busy - r.inside) / r.busy);
    std::printf("  %s\n", r.detail.c_str());
}

// Runs `speak` (returning the seconds of audio made) once to warm up, then
// `callsWanted` times, timed on the thread's processor clock.
template <class Models, class Speak>
Row measure(const std::string& label, Models& models, Speak speak) {
    speak();
    models.resetCounts();
    Row row;
    row.label = label;
    row.calls = callsWanted;
    for (int i = 0; i < callsWanted; ++i) {
        const auto start = CpuClock::now();
        row.audio += speak();
        row.busy += std::chrono::duration<double>(CpuClock::now() - start).count();
    }
    row.inside = static_cast<double>(models.insideNanos()) * 1e-9;
    row.detail = models.summary();
    return row;
}

// ---- StyleTTS2 -------------------------------------------------------------

namespace st {

using C = nimbrel::StyleTTS2Constants;
constexpr std::int64_t textChannels = 512, bertChannels = 768, durationInChannels = 512, prosodyChannels = 640,
                       durationBins = 50, decoderChannels = 512, samplesPerFrame = 300;

int framesOf(std::int32_t id) { return 4 + id % 5; }

// The models of the bench, loaded once from their registrations.
class Source final : public nimbrel::StyleTTS2ModelSource {
public:
    Source() {
        for (const char* name : {"text_encoder", "ref_encoder", "duration_predictor", "fused_f0n_har_source", "decoder_pre",
                                 "decoder_upsample", "bert_t57", "bert_t64", "bert_t128", "bert_t256", "sampler_t57",
                                 "sampler_t64", "sampler_t128", "sampler_t256"}) {
            models_.emplace(name, ml::MLModel::load(bundle(name)));
        }
    }
    static std::string bundle(const std::string& name) { return "styletts2_bench_" + name + ".mlmodelc"; }

    ml::MLModel textEncoder() override { return models_.at("text_encoder"); }
    ml::MLModel refEncoder() override { return models_.at("ref_encoder"); }
    ml::MLModel durationPredictor() override { return models_.at("duration_predictor"); }
    ml::MLModel fusedF0nHarSource() override { return models_.at("fused_f0n_har_source"); }
    ml::MLModel decoderPre() override { return models_.at("decoder_pre"); }
    ml::MLModel decoderUpsample() override { return models_.at("decoder_upsample"); }
    ml::MLModel bertModel(int tokenCount) override { return models_.at("bert_t" + std::to_string(sizeFor(tokenCount))); }
    ml::MLModel samplerModel(int tokenCount) override { return models_.at("sampler_t" + std::to_string(sizeFor(tokenCount))); }
    int resolveBucket(int tokenCount) override {
        for (const int size : C::bucketTokenSizes)
            if (size >= tokenCount) return size;
        throw nimbrel::StyleTTS2Error(nimbrel::StyleTTS2Error::NoBucketAvailable{tokenCount});
    }

private:
    int sizeFor(int tokenCount) { return tokenCount <= C::defaultBertTokens ? C::defaultBertTokens : resolveBucket(tokenCount); }
    std::map<std::string, ml::MLModel> models_;
};

// What the upsampler heard: the id of every frame, and whether it was wrong.
struct Heard {
    std::vector<std::int32_t> frameIds;
};

void registerModels(MeteredModels& models, Heard& heard) {
    const auto two = fixed(milliseconds(2));
    // t_en [1, 512, n]: row c holds id + c / 1000.
    models.add(Source::bundle("text_encoder"), fake({"t_en"}, [](const ml::MLFeatureProvider& input) {
                   const auto& tokens = in(input, "tokens");
                   const std::int64_t n = tokens.count();
                   auto out = floats({1, textChannels, n});
                   float* o = out.data<float>();
                   const auto* ids = tokens.data<std::int32_t>();
                   for (std::int64_t c = 0; c < textChannels; ++c)
                       for (std::int64_t t = 0; t < n; ++t) o[c * n + t] = static_cast<float>(ids[t]) + 1e-3F * static_cast<float>(c);
                   return ml::MLDictionaryFeatureProvider({{"t_en", ml::MLFeatureValue(out)}});
               }),
               two, "2000 us");
    for (const int size : {57, 64, 128, 256}) {
        // bert_dur [1, T, 768]; d_en [1, 512, T] with row 0 holding the id.
        models.add(Source::bundle("bert_t" + std::to_string(size)), fake({"bert_dur", "d_en"}, [size](const ml::MLFeatureProvider& input) {
                       const auto& tokens = in(input, "tokens");
                       if (tokens.count() != size) throw std::runtime_error("token axis of the wrong size");
                       const auto* ids = tokens.data<std::int32_t>();
                       auto dur = floats({1, size, bertChannels});
                       auto dEn = floats({1, durationInChannels, size});
                       for (std::int64_t t = 0; t < size; ++t) {
                           std::fill_n(dur.data<float>() + t * bertChannels, bertChannels, static_cast<float>(ids[t]));
                           for (std::int64_t c = 0; c < durationInChannels; ++c) dEn.data<float>()[c * size + t] = static_cast<float>(ids[t]);
                       }
                       return ml::MLDictionaryFeatureProvider({{"bert_dur", ml::MLFeatureValue(dur)}, {"d_en", ml::MLFeatureValue(dEn)}});
                   }),
                   two, "2000 us");
        models.add(Source::bundle("sampler_t" + std::to_string(size)), fake({"s_pred"}, [size](const ml::MLFeatureProvider& input) {
                       if (in(input, "embedding").shape()[1] != size) throw std::runtime_error("token axis of the wrong size");
                       auto out = floats({1, 256});
                       std::fill_n(out.data<float>(), 256, 0.5F);
                       return ml::MLDictionaryFeatureProvider({{"s_pred", ml::MLFeatureValue(out)}});
                   }),
                   fixed(milliseconds(10)), "10000 us");
    }
    models.add(Source::bundle("ref_encoder"), fake({"ref_s"}, [](const ml::MLFeatureProvider&) {
                   auto out = floats({1, 256});
                   std::fill_n(out.data<float>(), 256, 0.5F);
                   return ml::MLDictionaryFeatureProvider({{"ref_s", ml::MLFeatureValue(out)}});
               }),
               two, "2000 us");
    // d [1, n, 640] with every value the id; logits [1, n, 50]: +30 over the
    // token's frame count of bins, -30 after.
    models.add(Source::bundle("duration_predictor"), fake({"d", "duration_logits"}, [](const ml::MLFeatureProvider& input) {
                   const auto& dEn = in(input, "d_en");
                   const std::int64_t n = dEn.shape()[2];
                   const float* row0 = dEn.data<float>();
                   auto d = floats({1, n, prosodyChannels});
                   auto logits = floats({1, n, durationBins});
                   for (std::int64_t t = 0; t < n; ++t) {
                       const auto id = static_cast<std::int32_t>(row0[t]);
                       std::fill_n(d.data<float>() + t * prosodyChannels, prosodyChannels, row0[t]);
                       for (std::int64_t k = 0; k < durationBins; ++k)
                           logits.data<float>()[t * durationBins + k] = k < framesOf(id) ? 30.0F : -30.0F;
                   }
                   return ml::MLDictionaryFeatureProvider({{"d", ml::MLFeatureValue(d)}, {"duration_logits", ml::MLFeatureValue(logits)}});
               }),
               two, "2000 us");
    // F0 and N [1, 2f] from en row 0, each frame twice; har_source [1, 1, 300 f].
    models.add(Source::bundle("fused_f0n_har_source"), fake({"F0_pred", "N_pred", "har_source"}, [](const ml::MLFeatureProvider& input) {
                   const auto& en = in(input, "en");
                   const std::int64_t f = en.shape()[2];
                   const float* row0 = en.data<float>();
                   auto f0 = floats({1, 2 * f});
                   auto n = floats({1, 2 * f});
                   auto har = floats({1, 1, samplesPerFrame * f});
                   for (std::int64_t t = 0; t < f; ++t) {
                       f0.data<float>()[2 * t] = f0.data<float>()[2 * t + 1] = row0[t];
                       n.data<float>()[2 * t] = n.data<float>()[2 * t + 1] = 0.0F;
                   }
                   return ml::MLDictionaryFeatureProvider({{"F0_pred", ml::MLFeatureValue(f0)},
                                                           {"N_pred", ml::MLFeatureValue(n)},
                                                           {"har_source", ml::MLFeatureValue(har)}});
               }),
               two, "2000 us");
    // x_pre [1, 512, 2f]: row 0 the asr row 0, each frame twice.
    models.add(Source::bundle("decoder_pre"), fake({"x_pre"}, [](const ml::MLFeatureProvider& input) {
                   const auto& asr = in(input, "asr");
                   const std::int64_t f = asr.shape()[2];
                   auto out = floats({1, decoderChannels, 2 * f});
                   const float* row0 = asr.data<float>();
                   for (std::int64_t t = 0; t < f; ++t) out.data<float>()[2 * t] = out.data<float>()[2 * t + 1] = row0[t];
                   return ml::MLDictionaryFeatureProvider({{"x_pre", ml::MLFeatureValue(out)}});
               }),
               two, "2000 us");
    // audio [1, 300 f]: a tone per frame at 200 + 40 id Hz; the ids kept.
    models.add(Source::bundle("decoder_upsample"), fake({"audio"}, [&heard](const ml::MLFeatureProvider& input) {
                   const auto& x = in(input, "x_pre");
                   const std::int64_t f = x.shape()[2] / 2;
                   auto out = floats({1, samplesPerFrame * f});
                   heard.frameIds.clear();
                   double phase = 0;
                   for (std::int64_t t = 0; t < f; ++t) {
                       const float id = x.data<float>()[2 * t];
                       heard.frameIds.push_back(static_cast<std::int32_t>(std::lround(id)));
                       const double step = 2 * std::numbers::pi * (200 + 40 * id) / C::sampleRate;
                       for (std::int64_t s = 0; s < samplesPerFrame; ++s, phase += step)
                           out.data<float>()[t * samplesPerFrame + s] = static_cast<float>(0.25 * std::sin(phase));
                   }
                   return ml::MLDictionaryFeatureProvider({{"audio", ml::MLFeatureValue(out)}});
               }),
               shareOfAudio(0.05, "audio", C::sampleRate), "5 % of the audio");
}

std::vector<std::int32_t> sequence(int count) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back((7 * i + 3) % 177);
    return ids;
}

void run() {
    MeteredModels models{kBare};
    Heard heard;
    registerModels(models, heard);
    const nimbrel::StyleTTS2Synthesizer synth(std::make_shared<Source>());
    const std::vector<float> mel(80 * 120, -2.0F);
    for (const int count : tokenCounts) {
        const auto ids = sequence(count);
        // The frames the upsampler must hear: every token for its frames,
        // delayed by one (the first frame repeated).
        std::vector<std::int32_t> expected;
        for (const auto id : ids) expected.insert(expected.end(), static_cast<std::size_t>(framesOf(id)), id);
        expected.insert(expected.begin(), expected.front());
        expected.pop_back();
        std::uint64_t seed = 1;
        const auto row = measure("styletts2 " + std::to_string(count) + " ids", models, [&] {
            const auto audio = synth.synthesize(ids, mel, 120, C::defaultAlpha, C::defaultBeta, seed++);
            if (heard.frameIds != expected || audio.size() != expected.size() * samplesPerFrame - C::tailTrimSamples)
                throw std::runtime_error("the synthesis did not speak the tokens");
            return static_cast<double>(audio.size()) / C::sampleRate;
        });
        print(row);
    }
}

}  // namespace st


// ---- Orbenne ---------------------------------------------------------------

namespace orb {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

Ids spoken(std::size_t n, std::int64_t first) {
    Ids ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = 9 + (first + static_cast<std::int64_t>(i)) % 26;
    return ids;
}

// A reference of `frames` mel frames: a square wave at 0.3.
std::vector<float> reference(int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames * 256 - 128));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = (i / 40) % 2 ? 0.3f : -0.3f;
    return out;
}

// The tests' generated repository (a tone per token, 48 kHz), its models
// priced: text encoder 2 ms, decoder 20 ms a step, vocoders 5 % of the audio
// they return (the whole bucket).
struct Bundle {
    orvanta::testing::TempDir root;
    MeteredModels metered{kBare};
    Bundle() {
        fs::copy(nimbrel::testsupport::orbenneRepository(), root.path() / "orbenne", fs::copy_options::recursive);
        const fs::path repo = root.path() / "orbenne";
        metered.add(repo / "gpu/TextEncoder.mlmodelc", "TextEncoder.mlmodelc", milliseconds(2));
        metered.add(repo / "gpu/FmDecoder.mlmodelc", "FmDecoder.mlmodelc", milliseconds(20));
        for (const int bucket : {282, 555}) {
            const std::string name = "Vocoder" + std::to_string(bucket) + ".mlmodelc";
            metered.add(repo / "vocoder" / name, name, Nanos(static_cast<std::int64_t>(0.05 * bucket * 512 / 48000.0 * 1e9)));
        }
    }
};

void run() {
    Bundle bundle;
    auto store = std::make_shared<nimbrel::OrbenneModelStore>(bundle.root.path(), "gpu");
    store->loadIfNeeded();
    const nimbrel::OrbenneSynthesizer synth(store);
    // One pass: a 3 s reference with 30 ids of transcript, texts of 30 and 55 ids (buckets 282 and 555).
    const auto ref = reference(282);
    for (const int textIds : {30, 55}) {
        const Ids prompt = spoken(30, 0), text = spoken(static_cast<std::size_t>(textIds), 7);
        std::uint64_t seed = 1;
        print(measure("orbenne pass " + std::to_string(textIds) + " ids", bundle.metered, [&] {
            const auto r = synth.synthesize(prompt, text, ref, 1.0f, seed++);
            return static_cast<double>(r.samples.size()) / r.sampleRate;
        }));
    }
    // The manager on phonemes: the reference read from a WAV file, long
    // texts spoken as a chain of passes.
    nimbrel::OrbenneManager manager(bundle.root.path(), "gpu");
    manager.initialize();
    const fs::path clip = nimbrel::testsupport::writeReferenceWav(bundle.root.path(), 3.0, 0.3f);
    const std::string transcript = "abcdefghijklmnopqrstuvwxyzabcd";
    // Letters only: the generated vocoder is silent for spaces, which the
    // manager would count as pauses the text does not allow.
    for (const int letters : {40, 200}) {
        std::string text;
        for (int i = 0; i < letters; ++i) text += static_cast<char>('a' + (7 * i) % 26);
        std::uint64_t seed = 1;
        int redraws = 0;
        auto row = measure("orbenne manager " + std::to_string(text.size()) + " chars", bundle.metered, [&] {
            const auto r = manager.synthesizePhonemes(text, clip, transcript, 1.0f, seed++);
            redraws += r.redraws;
            return static_cast<double>(r.samples.size()) / r.sampleRate;
        });
        row.detail += ", redraws " + std::to_string(redraws);
        print(row);
    }
}

}  // namespace orb

// ---- Supertonic3 -----------------------------------------------------------

namespace sup {

namespace fs = std::filesystem;

void run() {
    orvanta::testing::TempDir root;
    const fs::path repo = root.path() / "supertonic-3";
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/supertonic3_fixtures.py"),
                                       {"repo", repo.string()});
    // Prices: duration predictor and text encoder 2 ms a call, the vector
    // estimator 5 ms a step, the vocoder 5 % of the audio it returns.
    MeteredModels metered(kBare);
    metered.add(repo / "DurationPredictor.mlmodelc", "DurationPredictor.mlmodelc", milliseconds(2));
    metered.add(repo / "TextEncoder.mlmodelc", "TextEncoder.mlmodelc", milliseconds(2));
    for (const int bucket : {128, 256, 512}) {
        const std::string name = "VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc";
        metered.add(repo / "VectorEstimatorVariants" / name, name, milliseconds(5));
    }
    metered.add(repo / "Vocoder.mlmodelc", "Vocoder.mlmodelc", Nanos(0), {},
                [](const ml::MLFeatureProvider& input) {
                    const auto shape = input.featureValue("latent")->multiArrayValue()->shape();
                    return Nanos(static_cast<std::int64_t>(0.05 * static_cast<double>(shape[0] * shape[2] * 3072) / 44100.0 * 1e9));
                },
                "5 % of the audio");
    nimbrel::Supertonic3Manager manager(root.path());
    manager.initialize();
    const auto style = nimbrel::Supertonic3VoiceStyle::load(repo / "voice_styles/M1.json");
    const std::vector<std::string> texts{
        "Good morning, this is a short reply.",
        "Thank you for calling. The office is closed today, but you can leave a message after the tone and we will "
        "call you back tomorrow morning.",
        "The package manager keeps track of every file it installs, so removing a package removes its files as well. "
        "Configuration files are kept unless you purge the package. When an upgrade changes a configuration file you "
        "edited, you are asked which version to keep. Packages are fetched from the mirrors listed in the sources file; "
        "after changing it, update the package lists before installing anything new. Older versions stay in the cache "
        "until it is cleaned, which can take a lot of disk space on small systems."};
    for (const auto& text : texts) {
        print(measure("supertonic3 " + std::to_string(text.size()) + " chars", metered, [&] {
            const auto r = manager.synthesize(text, "en", style);
            return static_cast<double>(r.samples.size()) / 44100.0;
        }));
    }
}

}  // namespace sup
}  // namespace

int main(int argc, char** argv) {
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    const std::map<std::string, std::function<void()>> runs{{"styletts2", st::run}, {"orbenne", orb::run}, {"supertonic3", sup::run}};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("calls=", 0) == 0) callsWanted = std::stoi(arg.substr(6));
        else if (arg.rfind("ids=", 0) == 0) {
            tokenCounts.clear();
            for (std::size_t at = 4; at < arg.size();) {
                const auto comma = std::min(arg.find(',', at), arg.size());
                tokenCounts.push_back(std::stoi(arg.substr(at, comma - at)));
                at = comma + 1;
            }
        }
        else if (runs.contains(arg)) names.push_back(arg);
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (names.empty()) names = {"styletts2", "orbenne", "supertonic3"};
    std::printf("%d calls per case after one warm-up, models %s; processor time of the one thread\n", callsWanted,
                kBare ? "unpriced" : "priced per call");
    printHeader();
    for (const auto& name : names) runs.at(name)();
    return 0;
}
