// Characters per second through the Mandarin front end on one core, on real
// text: the paragraphs of the Debian Reference's Simplified Chinese pages
// (debian-reference-zh-cn), markup stripped. Goal: at least 200 kB/s of
// UTF-8 input.
//
// The files are made at start by bench/mandarin_bench_tables.py from Debian
// packages: go-pinyin's whole single-character table, a phrase table of the
// real one's size (python3-jieba's 330,000 dictionary words, read with each
// character's first reading) and python3-jieba's HMM tables.
//
// - Pipeline: phonemize with the dictionary and the segmenter, no g2pW model.
// - PipelineWithG2pw: the same with a generated g2pW model (g2pw_fixtures.py)
//   over a catalog of every polyphonic character of the single table: one
//   model run per polyphone met. The generated graph costs a few microseconds
//   per run where the real BERT-sized model costs milliseconds, so this shows
//   the pipeline's own share around the model, not the real cost.
//
// Counters: chars/s and kB/s of input; polyphones, the characters of one
// pass that go to the g2pW model (one run each); loaded_MiB, the resident memory the
// loading added; peak_MiB, the process's peak resident memory (run each
// benchmark alone with --benchmark_filter for a peak of its own).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/ResidentMemory.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "platform/tests/support/DebianReference.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nimbrel;

double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The files made at start, removed when the process ends.
struct TablesFolder {
    fs::path path;
    TablesFolder() {
        std::string pattern = (fs::temp_directory_path() / "mandarin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        path = pattern;
        orvanta::bench::runProgram({"/usr/bin/python3", orvanta::bench::sourceDir() + "/bench/mandarin_bench_tables.py", path.string()});
        const std::string labels = std::to_string(std::stoi(readText(path / "labels.txt")));
        orvanta::bench::runProgram({"/usr/bin/python3", orvanta::bench::sourceDir() + "/nimbrel/tests/support/g2pw_fixtures.py", "g2pw",
                                    path.string(), "labels=" + labels, "vocab=64", "cls=2", "sep=3", "pad=0"});
    }
    ~TablesFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& tablesDir() {
    static const TablesFolder folder;
    return folder.path;
}

struct Corpus {
    std::vector<std::string> paragraphs;
    std::size_t bytes = 0;
    std::size_t characters = 0;
};

const Corpus& corpus() {
    static const Corpus made = [] {
        Corpus c;
        for (std::string& text : orvanta::testing::debianReferenceParagraphs("zh-cn")) {
            if (MandarinG2P::normalizeText(text).empty()) continue;
            c.bytes += text.size();
            c.characters += mandarinCharacters(text).size();
            c.paragraphs.push_back(std::move(text));
        }
        return c;
    }();
    return made;
}

struct Loaded {
    std::unique_ptr<MandarinG2P> g2p;
    double loadedMiB = 0;
    double seconds = 0;
};

Loaded load(bool withModel) {
    const fs::path& dir = tablesDir();
    (void)corpus();
    const double before = orvanta::bench::residentMiB();
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<MandarinG2pwModel> model;
    if (withModel) {
        orvanta::platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        model = std::make_shared<MandarinG2pwModel>(orvanta::platform::ml::MLModel::load(dir / "g2pw.mlmodelc", configuration),
                                                    MandarinBertTokenizer::load(dir / "vocab.txt"),
                                                    MandarinPolyphoneCatalog::load(dir / "POLYPHONIC_CHARS.txt"),
                                                    MandarinBertTokenizer::defaultMaxLength);
    }
    Loaded out;
    out.g2p = std::make_unique<MandarinG2P>(MandarinPinyinDict::load(dir / "pinyin_single.bin", dir / "pinyin_phrases.bin"),
                                            MandarinJiebaHmm(MandarinJiebaHmmTables::load(dir)), std::move(model));
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.loadedMiB = orvanta::bench::residentMiB() - before;
    return out;
}

void run(benchmark::State& state, bool withModel) {
    if (corpus().paragraphs.empty()) {
        state.SkipWithError("debian-reference-zh-cn is not installed");
        return;
    }
    static Loaded plain, modelled;
    Loaded& loaded = withModel ? modelled : plain;
    if (!loaded.g2p) loaded = load(withModel);
    const auto pass = [&] {
        std::size_t produced = 0;
        for (const auto& paragraph : corpus().paragraphs) produced += loaded.g2p->phonemize(paragraph).size();
        return produced;
    };
    benchmark::DoNotOptimize(pass());  // first use builds the constant tables
    for (auto _ : state) benchmark::DoNotOptimize(pass());
    const auto passes = static_cast<double>(state.iterations());
    state.counters["chars/s"] = benchmark::Counter(passes * static_cast<double>(corpus().characters), benchmark::Counter::kIsRate);
    state.counters["kB/s"] = benchmark::Counter(passes * static_cast<double>(corpus().bytes) / 1000.0, benchmark::Counter::kIsRate);
    state.counters["loaded_MiB"] = loaded.loadedMiB;
    state.counters["load_s"] = loaded.seconds;
    state.counters["peak_MiB"] = peakMiB();
    state.counters["corpus_kB"] = static_cast<double>(corpus().bytes) / 1000.0;
    // Polyphones met in one pass: model runs with the g2pW model.
    std::size_t polyphones = 0;
    for (const auto& paragraph : corpus().paragraphs) {
        const auto normalized = MandarinG2P::normalizeText(MandarinNumberNormalizer::normalize(paragraph));
        polyphones += loaded.g2p->segment(mandarinCharacters(mandarinCanonical(normalized))).polyphoneTargets.size();
    }
    state.counters["polyphones"] = static_cast<double>(polyphones);
}

void BM_Pipeline(benchmark::State& state) { run(state, false); }
void BM_PipelineWithG2pw(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineWithG2pw)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
