// The Orbenne English G2P on one core, on real text: the sentences of the
// Debian Reference's English pages (debian-reference-en, markup stripped).
// Goal: at least 1 MB/s of text.
//
// The resource files are made at start by nimbrel/tools/orbenne_g2p_data.py
// from Debian's CMU dictionary (festlex-cmu) into a temporary folder and
// loaded once, as the synthesiser loads its bundled files.
//
// - Phonemize: the whole conversion of raw text (`OrbenneG2p::phonemize`: the
//   English normaliser, then tokens, clauses, phrase and homograph context,
//   pronunciation choice and out-of-lexicon rules).
// - PhonemizeNormalized: the same on text normalised beforehand (what the
//   manager's `phonemizeNormalized` call costs).
// - Normalize: the English normaliser alone.
//
// Counters: bytes/s (the rate set as bytes of input), characters/s (Unicode
// scalars of input), peak_MiB (the process's peak resident memory after the
// load and the runs). The load time, the rows read and the resident memory
// the load added are printed at start.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchPaths.hpp"
#include "bench/BenchSupport.hpp"
#include "bench/ResidentMemory.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneEnglishNormalizer.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"

namespace {

namespace fs = std::filesystem;
using nimbrel::OrbenneG2p;

// The converted files, removed once loaded.
std::unique_ptr<OrbenneG2p> loadG2p() {
    std::string pattern = (fs::temp_directory_path() / "orbenne-g2p-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    const fs::path folder = pattern;
    orvanta::bench::runProgram(
        {"/usr/bin/python3", orvanta::bench::sourceDir() + "/nimbrel/tools/orbenne_g2p_data.py", folder.string()});
    const double before = orvanta::bench::residentMiB();
    const auto start = std::chrono::steady_clock::now();
    auto g2p = std::make_unique<OrbenneG2p>(folder / OrbenneG2p::lexiconResource, folder / OrbenneG2p::auxResource);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("lexicon: %zu rows, %zu phrases, loaded in %.0f ms, %.1f MiB resident growth\n", g2p->entries.size(),
                g2p->phrases.size(), seconds * 1000.0, orvanta::bench::residentMiB() - before);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return g2p;
}

const OrbenneG2p& g2p() {
    static const std::unique_ptr<OrbenneG2p> value = loadG2p();
    return *value;
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> sentences = [] {
        auto out = nimbrel::testing::debianReferenceSentences();
        std::size_t bytes = 0;
        for (const auto& sentence : out) bytes += sentence.size();
        std::printf("corpus: %zu sentences, %.0f kB\n", out.size(), static_cast<double>(bytes) / 1000.0);
        return out;
    }();
    return sentences;
}

const std::vector<std::string>& normalizedCorpus() {
    static const std::vector<std::string> sentences = [] {
        std::vector<std::string> out;
        for (const auto& sentence : corpus()) out.push_back(nimbrel::OrbenneEnglishNormalizer::normalize(sentence));
        return out;
    }();
    return sentences;
}

std::size_t scalarCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Rates are those of the raw sentences, whatever form is fed in.
template <class Fn>
void run(benchmark::State& state, const std::vector<std::string>& inputs, Fn&& process) {
    if (corpus().empty()) {
        state.SkipWithError("the Debian Reference's English pages are not installed");
        return;
    }
    std::size_t bytes = 0;
    std::size_t characters = 0;
    for (const auto& sentence : corpus()) {
        bytes += sentence.size();
        characters += scalarCount(sentence);
    }
    for (const auto& input : inputs) benchmark::DoNotOptimize(process(input));
    for (auto _ : state) {
        for (const auto& input : inputs) benchmark::DoNotOptimize(process(input));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["characters/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * characters), benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = orvanta::bench::peakResidentMiB();
}

void BM_Phonemize(benchmark::State& state) {
    const OrbenneG2p& converter = g2p();
    run(state, corpus(), [&](const std::string& s) { return converter.phonemize(s); });
}

void BM_PhonemizeNormalized(benchmark::State& state) {
    const OrbenneG2p& converter = g2p();
    run(state, normalizedCorpus(), [&](const std::string& s) { return converter.phonemizeNormalized(s); });
}

void BM_Normalize(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) { return nimbrel::OrbenneEnglishNormalizer::normalize(s); });
}

}  // namespace

BENCHMARK(BM_Phonemize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhonemizeNormalized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
