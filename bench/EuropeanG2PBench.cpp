// The French and Spanish Kokoro front ends on one core, on real text: the
// sentences of the Debian Reference's French and Spanish pages (packages
// debian-reference-fr and -es, markup stripped). Goal: 1 MB/s of text for
// each.
//
// - French: FrenchG2P::phonemize per sentence with a lexicon written at start
//   in the lexicon cache format and loaded by KokoroAneLexicon: espeak-ng's
//   IPA (package espeak-ng) for every word the front end asks for over the
//   corpus, so no word reaches the fallback.
// - SpanishRules: SpanishG2P::phonemize with the empty lexicon (every word
//   from the spelling rules).
// - SpanishLexicon: the same with a Spanish lexicon built the same way, so
//   stressed words come from it.
//
// Counters: bytes/s (the rate set as bytes processed), characters/s (user-
// perceived characters), and peakRSS_MB (the process's peak resident memory
// after the lexicons were loaded and the runs made). lexiconEntries and
// lexiconMB (resident growth while loading the lexicon) are printed at start.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"

namespace {

using nimbrel::FrenchG2P;
using nimbrel::KokoroAneLexicon;

double peakResidentMB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double currentResidentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

const std::vector<std::string>& corpus(const char* language) {
    static const std::vector<std::string> fr = nimbrel::testing::debianReferenceSentences(SIZE_MAX, "fr");
    static const std::vector<std::string> es = nimbrel::testing::debianReferenceSentences(SIZE_MAX, "es");
    return std::string_view(language) == "fr" ? fr : es;
}

// A lexicon cache file of espeak-ng's IPA for `words`, loaded; empty when the
// reference is missing.
KokoroAneLexicon lexiconFor(const char* voice, const std::vector<std::string>& words) {
    std::string lines;
    for (const auto& word : words) lines += word + ".\n";
    const auto ipa = nimbrel::testing::espeakIpaLines(voice, lines);
    if (!ipa || ipa->size() != words.size()) {
        std::fprintf(stderr, "espeak-ng gave no usable IPA: the %s lexicon stays empty\n", voice);
        return {};
    }
    nlohmann::json lower = nlohmann::json::object();
    for (std::size_t k = 0; k < words.size(); ++k) {
        nlohmann::json pieces = nlohmann::json::array();
        const std::string clean = nimbrel::testing::withoutLanguageSwitches((*ipa)[k]);
        for (std::string_view c : nimbrel::kokoroText::characters(clean)) {
            if (c != " " && c != "-") pieces.push_back(std::string(c));
        }
        lower[words[k]] = pieces;
    }
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "european-g2p-XXXXXX").string();
    const char* folder = ::mkdtemp(pattern.data());
    if (folder == nullptr) return {};
    const std::filesystem::path file = std::filesystem::path(folder) / (std::string(voice) + "_lexicon_cache.json");
    std::ofstream(file) << nlohmann::json{{"lower", lower}}.dump();
    const double before = currentResidentMB();
    KokoroAneLexicon lexicon(file);
    std::printf("%s lexicon: %zu entries, %.1f MB resident growth while loading\n", voice, lexicon.lower.size(),
                currentResidentMB() - before);
    std::filesystem::remove_all(folder, error);
    return lexicon;
}

FrenchG2P& french() {
    static const std::unique_ptr<FrenchG2P> g2p = [] {
        std::vector<std::string> words;
        std::set<std::string> seen;
        FrenchG2P probe(KokoroAneLexicon{}, [&](const std::string& word) -> std::optional<std::string> {
            if (seen.insert(word).second) words.push_back(word);
            return std::nullopt;
        });
        for (const auto& sentence : corpus("fr")) probe.phonemize(sentence);
        return std::make_unique<FrenchG2P>(lexiconFor("fr", words),
                                           [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    }();
    return *g2p;
}

const KokoroAneLexicon& spanishLexicon() {
    static const KokoroAneLexicon lexicon = [] {
        std::vector<std::string> words;
        std::set<std::string> seen;
        for (const auto& sentence : corpus("es")) {
            for (const auto& token : nimbrel::SpanishG2P::tokenize(sentence)) {
                if (!token.isWord) continue;
                std::string lower = nimbrel::kokoroText::lowercased(token.text);
                if (seen.insert(lower).second) words.push_back(std::move(lower));
            }
        }
        return lexiconFor("es", words);
    }();
    return lexicon;
}

template <class Fn>
void run(benchmark::State& state, const std::vector<std::string>& inputs, Fn&& process) {
    if (inputs.empty()) {
        state.SkipWithError("the Debian Reference's pages are not installed");
        return;
    }
    std::size_t bytes = 0;
    std::size_t characters = 0;
    for (const auto& input : inputs) {
        bytes += input.size();
        characters += nimbrel::kokoroText::characters(input).size();
        benchmark::DoNotOptimize(process(input));  // first use builds the tables
    }
    for (auto _ : state) {
        for (const auto& input : inputs) benchmark::DoNotOptimize(process(input));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["characters/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * characters), benchmark::Counter::kIsRate);
    state.counters["peakRSS_MB"] = peakResidentMB();
}

void BM_French(benchmark::State& state) {
    FrenchG2P& g2p = french();
    run(state, corpus("fr"), [&](const std::string& s) { return g2p.phonemize(s); });
}

void BM_SpanishRules(benchmark::State& state) {
    run(state, corpus("es"), [](const std::string& s) { return nimbrel::SpanishG2P::phonemize(s, KokoroAneLexicon::empty); });
}

void BM_SpanishLexicon(benchmark::State& state) {
    const KokoroAneLexicon& lexicon = spanishLexicon();
    run(state, corpus("es"), [&](const std::string& s) { return nimbrel::SpanishG2P::phonemize(s, lexicon); });
}

}  // namespace

BENCHMARK(BM_French)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanishRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpanishLexicon)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
