// Speech synthesis around its models: real English sentences (the Debian
// Reference, markup stripped) spoken by the synthesiser managers, text to
// samples, on the tests' generated models served by the tests' local hub.
// Every model call goes through a wrapper that runs the generated graph,
// then stays busy until its price has passed and counts the time inside, so
// the time left over is the synthesiser's own: text normalisation, the
// lexicon phonemiser, chunking, encoding, latent and noise preparation,
// array glue and joining. Times are the thread's processor time.
//  - Prices: a text or encoder model 2 ms a call; an acoustic model or
//    bucket synthesiser 5 % of the audio it returns (20 times real time);
//    the neural G2P encoder 200 us a call and its decoder 100 us a step.
//  - "outside": share of the processor time in the synthesis calls spent
//    outside model calls. Goal: under 2 %.
//    build/bench/bench/synthesis_bench [morvique] [sentences]
//    SYNTHESIS_BENCH_BARE=1 leaves the models unpriced (for profiling).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/MorviqueFixtures.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using CpuClock = orvanta::bench::ThreadCpuClock;
using MeteredModels = orvanta::bench::MeteredModels<CpuClock>;
using Nanos = std::chrono::nanoseconds;
using std::chrono::microseconds;

const bool kBare = std::getenv("SYNTHESIS_BENCH_BARE") != nullptr;
constexpr double kSampleRate = 24000;
constexpr double kAcousticShare = 0.05;

// Environment for one run: the local hub as the registry, a home of its own.
class Environment {
public:
    Environment(const std::string& name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name.c_str())) old_ = old;
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    ~Environment() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The price of a call that returns `samplesPerUnit` samples for every unit
// of the named input's last dimension.
MeteredModels::CostOf audioShare(std::string input, double samplesPerUnit) {
    return [input, samplesPerUnit](const ml::MLFeatureProvider& in) {
        const auto value = in.featureValue(input);
        const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
        const double seconds = array ? static_cast<double>(array->shape().back()) * samplesPerUnit / kSampleRate : 0.0;
        return Nanos(static_cast<std::int64_t>(kAcousticShare * seconds * 1e9));
    };
}

// The English neural G2P models the front end falls back on.
void addG2P(MeteredModels& models, const fs::path& frontEnd) {
    models.add(frontEnd / "G2PEncoder.mlmodelc" / "model.onnx", "G2PEncoder.mlmodelc", microseconds(200));
    models.add(frontEnd / "G2PDecoder.mlmodelc" / "model.onnx", "G2PDecoder.mlmodelc", microseconds(100));
}

struct Figures {
    double audioSeconds = 0;
    double busy = 0;
    double inside = 0;
    std::size_t sentences = 0;
    std::size_t failures = 0;
};

// Each sentence through `speak`, timed on the thread's processor clock.
Figures speakAll(const std::vector<std::string>& sentences, MeteredModels& models,
                 const std::function<std::vector<float>(const std::string&)>& speak) {
    Figures f;
    models.resetCounts();
    const auto start = CpuClock::now();
    for (const auto& sentence : sentences) {
        try {
            f.audioSeconds += static_cast<double>(speak(sentence).size()) / kSampleRate;
            ++f.sentences;
        } catch (const std::exception&) {
            ++f.failures;  // nothing speakable in the generated vocabulary
        }
    }
    f.busy = std::chrono::duration<double>(CpuClock::now() - start).count();
    f.inside = static_cast<double>(models.insideNanos()) * 1e-9;
    return f;
}

void report(const std::string& name, const Figures& f, const MeteredModels& models) {
    std::printf("%-10s %9zu %8zu %9.1f s %9.3f s %9.3f s %9.3f s %8.2f %%\n", name.c_str(), f.sentences, f.failures,
                f.audioSeconds, f.busy, f.inside, f.busy - f.inside, 100.0 * (f.busy - f.inside) / f.busy);
    std::printf("  calls: %s\n", models.summary().c_str());
    std::fflush(stdout);
}

void morvique(const std::vector<std::string>& sentences) {
    nimbrel::testsupport::FakeHub hub;
    nimbrel::testsupport::serveMorvique(hub, "int8");
    nimbrel::testsupport::serveMorviqueFrontEnd(hub);
    orvanta::testing::TempDir home, models;
    Environment registry("REGISTRY_URL", hub.baseURL().c_str()), token("HUB_TOKEN", nullptr), ci("CI", nullptr),
        homeEnv("HOME", home.path().c_str());

    const fs::path repo = nimbrel::testsupport::morviqueRepoFolder();
    MeteredModels metered(kBare);
    metered.add(repo / "MorviqueText.mlmodelc" / "model.onnx", "MorviqueText.mlmodelc", microseconds(2000));
    metered.add(repo / "MorviqueAcoustic.mlmodelc" / "model.onnx", "MorviqueAcoustic.mlmodelc", Nanos(0), {},
                audioShare("noise", 1.0), "5 % of audio");
    addG2P(metered, nimbrel::testsupport::morviqueFrontEndFolder());

    nimbrel::MorviqueManager manager(nimbrel::MorviqueVariant::int8, models.path(), ml::MLComputeUnits::cpuOnly);
    manager.initialize();
    std::uint64_t seed = 0;
    report("Morvique", speakAll(sentences, metered, [&](const std::string& s) { return manager.synthesize(s, 1.0f, seed++); }),
           metered);
    // The English front end alone (normaliser, lexicon phonemiser, neural G2P), for the breakdown.
    report("  text", speakAll(sentences, metered, [&](const std::string& s) {
               (void)manager.phonemes(s);
               return std::vector<float>();
           }), metered);
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void(const std::vector<std::string>&)>> runs{{"morvique", morvique}};
    std::size_t count = 500;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) count = std::stoul(arg);
        else names.push_back(arg);
    }
    if (names.empty())
        for (const auto& [name, run] : runs) names.push_back(name);
    const auto sentences = nimbrel::testing::debianReferenceSentences(count);
    std::printf("%zu Debian Reference sentences through each synthesiser's text call, models %s; processor time of the one thread\n",
                sentences.size(), kBare ? "unpriced" : "priced per call");
    std::printf("%-10s %9s %8s %11s %11s %11s %11s %10s\n", "engine", "spoken", "empty", "audio", "in calls", "in models",
                "own", "outside");
    for (const auto& name : names) {
        const auto it = runs.find(name);
        if (it == runs.end()) {
            std::fprintf(stderr, "unknown run %s\n", name.c_str());
            return 2;
        }
        it->second(sentences);
    }
    return 0;
}
