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
//    the neural G2P encoder 200 us a call and its decoder 100 us a step
//    (the generated one spells the word, a step a letter).
//  - "outside": share of the processor time in the synthesis calls spent
//    outside model calls. Goal: under 2 %.
//  - Kokoro: the seven generated stage models (a token's frames spell its
//    id), Albert and PostAlbert 2 ms a call, Alignment, Prosody, Noise and
//    Tail 1 ms, the vocoder 5 % of the audio; the English lexicon is the CMU
//    dictionary (festlex-cmu) converted by the tests' script. "first audio":
//    a 200-character sentence, processor time of the call beyond the time
//    inside models (one chunk: its audio is the first audio). Goal: under 10 ms.
//  - PocketTTS: the tests' generated language pack (a frame spells a token),
//    placement gpu at fp16, its models priced: the text prefill 10 ms a
//    chunk, the flow model step 8 ms and the fused flow decoder 2 ms a frame,
//    the Mimi decoder 5 % of the 80 ms it returns. Generation runs on a
//    thread of its own, so times here are the process's processor time;
//    the generated graphs run on the calling thread (no model thread pool).
//    "first audio": a 200-character sentence streamed, wall time from the call
//    to its first frame less the model time before it (median of 50 with --full).
//    "stream": a text of about 10 minutes of speech (one without --full)
//    streamed and its frames dropped as a player would: the outside share and
//    the resident memory after 1, 5 and 10 minutes of audio. Sentences: the
//    first 100 only.
//    build/bench/bench/synthesis_bench [--full] [morvique] [cantrelle] [kokoro] [pocket] [sentences]
//    10 sentences, first audio the median of 15 calls by default; 500 and 50
//    with --full.
//    SYNTHESIS_BENCH_BARE=1 leaves the models unpriced (for profiling).
#include "bench/BenchPaths.hpp"
#include "bench/CostedModel.hpp"
#include "bench/FullRun.hpp"
#include "bench/ResidentMemory.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleConstants.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleManager.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsManager.hpp"
#include "nimbrel/tests/support/CantrelleFixtures.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "nimbrel/tests/support/KokoroStagedFixtures.hpp"
#include "nimbrel/tests/support/MorviqueFixtures.hpp"
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"
#include "platform/ML/MLModelConfiguration.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/ML/ModelThreads.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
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

struct Figures {
    double audioSeconds = 0;
    double busy = 0;
    double inside = 0;
    std::size_t sentences = 0;
    std::size_t failures = 0;
};

// Each sentence through `speak`, timed on the thread's processor clock.
Figures speakAll(const std::vector<std::string>& sentences, const std::vector<MeteredModels*>& models,
                 const std::function<std::vector<float>(const std::string&)>& speak) {
    Figures f;
    for (auto* m : models) m->resetCounts();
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
    for (const auto* m : models) f.inside += static_cast<double>(m->insideNanos()) * 1e-9;
    return f;
}

void report(const std::string& name, const Figures& f, const std::vector<MeteredModels*>& models) {
    std::printf("%-10s %9zu %8zu %9.1f s %9.3f s %9.3f s %9.3f s %8.2f %%\n", name.c_str(), f.sentences, f.failures,
                f.audioSeconds, f.busy, f.inside, f.busy - f.inside, 100.0 * (f.busy - f.inside) / f.busy);
    std::string calls;
    for (const auto* m : models)
        if (const auto part = m->summary(); !part.empty()) calls += (calls.empty() ? "" : ", ") + part;
    std::printf("  calls: %s\n", calls.c_str());
    std::fflush(stdout);
}

// The local hub with the English front end's files and a home of its own:
// the managers fetch what they miss from it, as from the public hub. The
// neural G2P model spells a word it is asked for letter by letter, so every
// word the small lexicon lacks still becomes phonemes (as a real model's
// output would), one decoder step per letter. It is shared by the whole
// process, so its meters live as long.
struct Site {
    nimbrel::testsupport::FakeHub hub;
    orvanta::testing::TempDir home, frontEnd;
    Environment registry{"REGISTRY_URL", hub.baseURL().c_str()};
    Environment token{"HUB_TOKEN", nullptr};
    Environment ci{"CI", nullptr};
    Environment homeEnv{"HOME", home.path().c_str()};
    MeteredModels g2p{kBare};

    Site() {
        const fs::path folder = frontEnd.path();
        nimbrel::testsupport::makeEnglishG2PModels(folder, {"mode=echo"});
        std::string graphemes, phonemes;
        for (int k = 0; k < 26; ++k) {
            const std::string letter(1, static_cast<char>('a' + k));
            graphemes += (k ? ", " : "") + ("\"" + letter + "\": " + std::to_string(4 + k));
            phonemes += (k ? ", " : "") + ("\"" + std::to_string(24 + k) + "\": \"" + letter + "\"");
        }
        orvanta::testing::writeFile(folder / "g2p_vocab.json",
                                    "{\"grapheme_to_id\": {" + graphemes + "}, \"id_to_phoneme\": {" + phonemes + "}}");
        orvanta::testing::writeFile(folder / "us_lexicon_cache.json",
                                    "{\"lower\": {\"the\": [\"ð\", \"ə\"], \"is\": [\"ɪ\", \"z\"], "
                                    "\"a\": [\"ə\"], \"and\": [\"æ\", \"n\", \"d\"], \"to\": [\"t\", \"u\"]}, "
                                    "\"caseSensitive\": {}}");
        for (const char* name : {"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/model.onnx", "g2p_vocab.json",
                                 "us_lexicon_cache.json"})
            hub.add("Halvena/kokoro-82m-coreml", "main", name,
                    nimbrel::testsupport::FakeHub::text(nimbrel::testsupport::morviqueFileBytes(folder / name)));
        g2p.add(folder / "G2PEncoder.mlmodelc" / "model.onnx", "G2PEncoder.mlmodelc", microseconds(200));
        g2p.add(folder / "G2PDecoder.mlmodelc" / "model.onnx", "G2PDecoder.mlmodelc", microseconds(100));
    }
};

void morvique(Site& site, const std::vector<std::string>& sentences) {
    nimbrel::testsupport::serveMorvique(site.hub, "int8");
    orvanta::testing::TempDir models;
    const fs::path repo = nimbrel::testsupport::morviqueRepoFolder();
    MeteredModels metered(kBare);
    metered.add(repo / "MorviqueText.mlmodelc" / "model.onnx", "MorviqueText.mlmodelc", microseconds(2000));
    metered.add(repo / "MorviqueAcoustic.mlmodelc" / "model.onnx", "MorviqueAcoustic.mlmodelc", Nanos(0), {},
                audioShare("noise", 1.0), "5 % of audio");
    nimbrel::MorviqueManager manager(nimbrel::MorviqueVariant::int8, models.path(), ml::MLComputeUnits::cpuOnly);
    manager.initialize();
    std::uint64_t seed = 0;
    const std::vector<MeteredModels*> all{&metered, &site.g2p};
    report("Morvique", speakAll(sentences, all, [&](const std::string& s) { return manager.synthesize(s, 1.0f, seed++); }), all);
    // The English front end alone (normaliser, lexicon phonemiser, neural G2P), for the breakdown.
    report("  text", speakAll(sentences, all, [&](const std::string& s) {
               (void)manager.phonemes(s);
               return std::vector<float>();
           }), all);
}

void cantrelle(Site& site, const std::vector<std::string>& sentences) {
    orvanta::testing::TempDir base;
    const fs::path repo = nimbrel::testsupport::sharedCantrelleRepo({"channels=128"});
    nimbrel::testsupport::placeCantrelleRepo(repo, base.path(), "nano");
    MeteredModels metered(kBare);
    const std::string encoder(nimbrel::ModelNames::Cantrelle::encoderFile);
    metered.add(repo / encoder / "model.onnx", encoder, microseconds(2000));
    for (const int frames : nimbrel::CantrelleConstants::frameBuckets) {
        const std::string bundle = nimbrel::ModelNames::Cantrelle::synthesizerFile(frames);
        metered.add(repo / bundle / "model.onnx", bundle, Nanos(0), {},
                    audioShare("z_p", nimbrel::CantrelleConstants::hopLength), "5 % of audio");
    }
    nimbrel::CantrelleManager manager(nimbrel::CantrelleVariant::nano, base.path(), ml::MLComputeUnits::cpuOnly, 0.667f, 1.0f);
    manager.initialize();
    if (const auto failure = manager.frontEndFailure()) throw std::runtime_error("Cantrelle front end: " + *failure);
    std::uint64_t seed = 0;
    const std::vector<MeteredModels*> all{&metered, &site.g2p};
    report("Cantrelle", speakAll(sentences, all, [&](const std::string& s) { return manager.synthesize(s, seed++); }), all);
}

// A Kokoro vocabulary of every symbol the English front end can produce
// here: the CMU table's phonemes, the letters the neural G2P spells, the
// punctuation kept and the space, with ids under 100 (ordinary durations in
// the generated models).
std::string kokoroVocabulary(const fs::path& symbolsFile) {
    std::vector<std::string> symbols;
    {
        std::ifstream in(symbolsFile);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) symbols.push_back(line);
    }
    for (char c = 'a'; c <= 'z'; ++c) symbols.emplace_back(1, c);
    for (const char* p : {" ", ",", ".", "!", "?", ";", ":", "'", "\"", "(", ")", "-", "T", "\u2014", "\u2026"})
        symbols.emplace_back(p);
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    if (symbols.size() > 99) throw std::runtime_error("too many symbols for the generated models");
    std::string json = "{";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        std::string escaped;
        for (const char c : symbols[i]) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        json += (i ? ", \"" : "\"") + escaped + "\": " + std::to_string(i + 1);
    }
    return json + "}";
}

// A sentence of exactly 200 characters, cut from the Debian sentences at a
// word boundary and padded with words of the first ones.
std::string sentenceOf200(const std::vector<std::string>& sentences) {
    std::string text;
    for (const auto& s : sentences) {
        text += (text.empty() ? "" : " ") + s;
        if (text.size() >= 200) break;
    }
    text.resize(std::min<std::size_t>(text.size(), 199));
    while (text.size() < 199) text += " a";
    text.resize(199);
    return text + ".";
}

// Calls timed for the time to first audio (their median is reported): set in main.
int firstAudioRuns = 15;

void kokoro(Site& site, const std::vector<std::string>& sentences) {
    orvanta::testing::TempDir models, lexicon;
    const fs::path stages = nimbrel::testsupport::kokoroStagedFolder();
    nimbrel::testsupport::runFixtureScript("cmu_lexicon.py", "english", lexicon.path(), {"--every", "1"});
    const fs::path repo = models / "repo";
    fs::create_directories(repo);
    MeteredModels metered(kBare);
    for (const nimbrel::KokoroAneStage stage : nimbrel::allKokoroAneStages) {
        const std::string bundle(nimbrel::bundleName(stage));
        fs::create_directories(repo / bundle);
        switch (stage) {
            case nimbrel::KokoroAneStage::albert:
            case nimbrel::KokoroAneStage::postAlbert: metered.add(stages / bundle / "model.onnx", bundle, microseconds(2000)); break;
            case nimbrel::KokoroAneStage::vocoder:
                metered.add(stages / bundle / "model.onnx", bundle, Nanos(0), {}, audioShare("asr", 600.0), "5 % of audio");
                break;
            default: metered.add(stages / bundle / "model.onnx", bundle, microseconds(1000)); break;
        }
    }
    orvanta::testing::writeFile(repo / "vocab.json", kokoroVocabulary(lexicon / "symbols.txt"));
    // The manager fetches the lexicon from the hub, as from the public one.
    site.hub.add("Halvena/kokoro-82m-coreml", "main", "us_lexicon_cache.json",
                 nimbrel::testsupport::FakeHub::text(nimbrel::testsupport::morviqueFileBytes(lexicon / "us_lexicon_cache.json")));

    nimbrel::KokoroAneModelStore::Backend backend = nimbrel::KokoroAneModelStore::defaultBackend();
    backend.ensureModels = [&](nimbrel::KokoroAneVariant, const std::optional<fs::path>&) { return repo; };
    backend.ensureVoicePack = [](const std::string& voice, const fs::path&, nimbrel::KokoroAneVariant) {
        return orvanta::testing::kokoroVoicesDirectory() / (voice + ".bin");
    };
    nimbrel::KokoroAneManager::Options options;
    options.modelStore = std::make_shared<nimbrel::KokoroAneModelStore>(
        models.path(), nimbrel::KokoroAneComputeUnits::cpuOnly(), nimbrel::KokoroAneVariant::english, nimbrel::KokoroAneVersion::legacy, backend);
    nimbrel::KokoroAneManager manager(nimbrel::KokoroAneVariant::english, std::move(options));
    manager.initialize();
    // The first English text builds the phonemiser, reading the whole lexicon
    // once per manager; shown apart from the runs.
    const auto buildStart = CpuClock::now();
    (void)manager.phonemes("a");
    std::printf("  phonemiser build on the first text (lexicon of %s read once): %.0f ms\n", "the CMU dictionary",
                std::chrono::duration<double, std::milli>(CpuClock::now() - buildStart).count());
    const std::vector<MeteredModels*> all{&metered, &site.g2p};
    report("Kokoro", speakAll(sentences, all, [&](const std::string& s) { return manager.synthesizeDetailed(s).samples; }), all);
    report("  text", speakAll(sentences, all, [&](const std::string& s) {
               (void)manager.phonemes(s);
               return std::vector<float>();
           }), all);

    // Time to first audio beyond the models, for one 200-character sentence.
    const std::string sentence = sentenceOf200(sentences);
    std::vector<double> beyond;
    for (int run = 0; run < firstAudioRuns; ++run) {
        for (auto* m : all) m->resetCounts();
        const auto start = CpuClock::now();
        (void)manager.synthesizeDetailed(sentence);
        const double busy = std::chrono::duration<double, std::milli>(CpuClock::now() - start).count();
        double inside = 0;
        for (const auto* m : all) inside += static_cast<double>(m->insideNanos()) * 1e-6;
        beyond.push_back(busy - inside);
    }
    std::sort(beyond.begin(), beyond.end());
    std::printf("  first audio, 200 characters (%zu phoneme scalars): %.2f ms beyond the models (median of %d; max %.2f ms)\n",
                static_cast<std::size_t>(nimbrel::KokoroAneVocab::phonemeLength(manager.phonemes(sentence))),
                beyond[beyond.size() / 2], firstAudioRuns, beyond.back());
    std::fflush(stdout);
}

// The whole process's processor time: PocketTTS generates on a thread of its own.
struct ProcessCpuClock {
    static double seconds() {
        timespec spec{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spec);
        return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) * 1e-9;
    }
};

// PocketTTS's streamed text, in seconds of audio: set in main.
double pocketStreamSeconds = 60;

void pocket(Site&, const std::vector<std::string>& sentences) {
    using nimbrel::PocketTtsConstants;
    // The generated cache models count as heavy and would get a thread pool
    // whose work the calling thread's meter does not see; the price stands
    // for the real model's time, so the graph runs on the calling thread.
    struct OneModelThread {
        int previous = ml::modelThreadCount();
        OneModelThread() { ml::setModelThreadCount(1); }
        ~OneModelThread() { ml::setModelThreadCount(previous); }
    } oneModelThread;
    orvanta::testing::TempDir folder;
    const auto pack = nimbrel::testing::writePocketTtsTestPack(folder.path());
    if (!pack) throw std::runtime_error("PocketTTS pack: spm_train or the Debian Reference pages missing");
    MeteredModels metered(kBare);
    const auto add = [&](const std::string& name, Nanos cost, std::string price = {}) {
        metered.add(pack->model(name) / "model.onnx", name + ".mlmodelc", cost, {}, {}, std::move(price));
    };
    add("cond_prefill", microseconds(10000));
    add("flowlm_step", microseconds(8000));
    add("flow_decoder_fused", microseconds(2000));
    add("mimi_decoder", Nanos(static_cast<std::int64_t>(kAcousticShare * 0.08 * 1e9)), "5 % of audio");
    nimbrel::PocketTtsManager manager("alba", nimbrel::PocketTtsLanguage::english, pack->root,
                                      nimbrel::PocketTtsPrecision::fp16, nimbrel::PocketTtsModelPlacement::gpu);
    manager.initialize();
    const double frameSeconds = static_cast<double>(PocketTtsConstants::samplesPerFrame) / kSampleRate;
    const auto minorFaults = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<long>(usage.ru_minflt);
    };
    long faultsAtStart = 0;
    const auto print = [&](const std::string& name, std::size_t spoken, std::size_t failures, double audio, double busy) {
        const double inside = static_cast<double>(metered.insideNanos()) * 1e-9;
        std::printf("%-10s %9zu %8zu %9.1f s %9.3f s %9.3f s %9.3f s %8.2f %%\n", name.c_str(), spoken, failures, audio,
                    busy, inside, busy - inside, 100.0 * (busy - inside) / busy);
        std::printf("  calls: %s; page faults %ld\n", metered.summary().c_str(), minorFaults() - faultsAtStart);
        std::fflush(stdout);
    };

    // Whole-text calls, sentence by sentence (de-essed WAV included).
    const std::vector<std::string> some(sentences.begin(), sentences.begin() + std::min<std::size_t>(100, sentences.size()));
    metered.resetCounts();
    std::size_t spoken = 0, failures = 0;
    double audio = 0;
    faultsAtStart = minorFaults();
    double start = ProcessCpuClock::seconds();
    for (const auto& sentence : some) {
        try {
            audio += static_cast<double>(manager.synthesizeDetailed(sentence).samples.size()) / kSampleRate;
            ++spoken;
        } catch (const std::exception&) {
            ++failures;
        }
    }
    print("PocketTTS", spoken, failures, audio, ProcessCpuClock::seconds() - start);

    // Time to first audio beyond the models.
    const std::string sentence = sentenceOf200(sentences);
    std::vector<double> beyond;
    for (int run = 0; run < firstAudioRuns; ++run) {
        metered.resetCounts();
        const auto wallStart = std::chrono::steady_clock::now();
        auto stream = manager.synthesizeStreaming(sentence);
        if (!stream.next()) throw std::runtime_error("PocketTTS: no first frame");
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
        beyond.push_back(wall - static_cast<double>(metered.insideNanos()) * 1e-6);
    }
    std::sort(beyond.begin(), beyond.end());
    std::printf("  first audio, 200 characters: %.2f ms beyond the models (median of %d; max %.2f ms)\n",
                beyond[beyond.size() / 2], firstAudioRuns, beyond.back());
    std::fflush(stdout);

    // A long text streamed: long enough, its frames dropped as they come.
    const auto tokenizer = nimbrel::PocketTtsConstantsLoader::load(pack->languageRoot).tokenizer;
    const std::size_t targetFrames = static_cast<std::size_t>(pocketStreamSeconds / frameSeconds);
    std::string text;
    for (std::size_t tokens = 0, k = 0; tokens < targetFrames + targetFrames / 10; ++k) {
        const auto& s = sentences[k % sentences.size()];
        tokens += tokenizer.encode(s).size();
        text += (text.empty() ? "" : " ") + s;
    }
    metered.resetCounts();
    const double rssBefore = orvanta::bench::residentMiB();
    faultsAtStart = minorFaults();
    start = ProcessCpuClock::seconds();
    std::size_t frames = 0;
    std::vector<double> rss;
    {
        auto stream = manager.synthesizeStreaming(text);
        while (frames < targetFrames && stream.next()) {
            if (++frames % static_cast<std::size_t>(60.0 / frameSeconds) == 0) rss.push_back(orvanta::bench::residentMiB());
        }
    }
    print("  stream", 1, 0, static_cast<double>(frames) * frameSeconds, ProcessCpuClock::seconds() - start);
    std::printf("  stream of %zu characters: RSS %.1f MiB before", text.size(), rssBefore);
    for (const std::size_t minute : {1, 5, 10})
        if (minute <= rss.size()) std::printf(", %.1f MiB after %zu min", rss[minute - 1], minute);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The fixtures find their files under the checkout: `make bench` sets nothing.
    ::setenv("ORVANTA_SOURCE_DIR", orvanta::bench::sourceDir().c_str(), 0);
    const std::map<std::string, std::function<void(Site&, const std::vector<std::string>&)>> runs{
        {"cantrelle", cantrelle}, {"kokoro", kokoro}, {"morvique", morvique}, {"pocket", pocket}};
    const bool full = orvanta::bench::takeFullFlag(argc, argv);
    std::size_t count = full ? 500 : 10;
    firstAudioRuns = full ? 50 : 15;
    pocketStreamSeconds = full ? 600 : 60;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) count = std::stoul(arg);
        else names.push_back(arg);
    }
    if (names.empty())
        for (const auto& [name, run] : runs) names.push_back(name);
    const auto sentences = nimbrel::testing::debianReferenceSentences(count);
    Site site;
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
        it->second(site, sentences);
    }
    return 0;
}
