// Throughput of the Japanese front end on one core, on real Japanese: the
// sentences of the Debian Reference (debian-reference-ja), markup stripped,
// with Debian's full ipadic dictionary (mecab-ipadic-utf8) turned into the
// front end's asset layout at start-up. Goal: 200 kB of text per second.
//
// - Phonemize: the whole front end (normalisation, lattice, readings, word
//   joins, kana to phonemes, spacing), as the Kokoro manager calls it.
// - Tokenize: the lattice tokenizer alone on the normalised sentences.
// - Normalize: the text normalisation alone.
// - MecabCommand: Debian's mecab (with ipadic-utf8 as installed) over the
//   same normalised sentences, one a line, written to a file: the peer the
//   tokenizer's speed is judged against, in the same run. Processor time of
//   the whole command (user and system, from the children's usage, so that
//   a busy machine's waits do not count), its start and the mapping of its
//   dictionary included; the other benchmarks count processor time too.
//
// - TokenizeVsMecabLibrary: the tokenizer and Debian's libmecab (with
//   ipadic-utf8 as installed) called in this process, pass for pass in turn
//   on the normalised sentences, each giving the same words (surface,
//   pronunciation, reading) for every sentence, which is checked first.
//   Thread processor time of each side per pass and their ratio (libmecab's
//   time over the tokenizer's: above 1 when the tokenizer is faster).
//
// Counters: characters/s (user-perceived characters), bytes/s (UTF-8), and
// the process's peak resident memory with the dictionary loaded and used.

#include <benchmark/benchmark.h>
#include <mecab.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "bench/BenchPaths.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"

namespace {

namespace fs = std::filesystem;
using nimbrel::JapaneseCutlet;
using nimbrel::JapaneseG2P;

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> sentences = nimbrel::testing::japanese::debianJapaneseSentences();
    return sentences;
}

double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The converted dictionary in a fresh temporary folder, removed at exit.
struct Assets {
    fs::path folder;
    std::size_t listed = 0;
    Assets() {
        std::string pattern = (fs::temp_directory_path() / "ja-g2p-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        const std::string script = orvanta::bench::sourceDir() + "/nimbrel/tests/support/japanese_dictionary_fixtures.py";
        const std::string command = "/usr/bin/python3 '" + script + "' convert /var/lib/mecab/dic/ipadic-utf8 '" +
                                    folder.string() + "' 8 7";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("dictionary conversion failed");
        // A word list of the corpus's neighbouring hiragana or katakana words,
        // so that joins are looked for and found.
        const nimbrel::JapaneseTokenizer tokenizer{std::make_shared<const nimbrel::JapaneseMecabDictionary>(folder)};
        std::set<std::string> words;
        for (const auto& s : corpus()) {
            const auto tokens = tokenizer.tokenize(JapaneseCutlet::normalize(s));
            for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
                if (tokens[i].charType >= 6 && tokens[i + 1].charType == tokens[i].charType)
                    words.insert(tokens[i].surface + tokens[i + 1].surface);
        }
        std::ofstream list(folder / "ja_words.txt");
        for (const auto& w : words) list << w << '\n';
        listed = words.size();
    }
    ~Assets() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Assets& assets() {
    static const Assets made;
    return made;
}

JapaneseG2P& frontEnd() {
    static JapaneseG2P g2p(assets().folder);
    return g2p;
}

// The rates of the iterations run over `inputs`.
void count(benchmark::State& state, const std::vector<std::string>& inputs) {
    std::size_t bytes = 0, characters = 0;
    for (const auto& s : inputs) {
        bytes += s.size();
        characters += nimbrel::characterBoundaries(s).size() - 1;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["chars/s"] = benchmark::Counter(iterations * static_cast<double>(characters), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(iterations * static_cast<double>(bytes), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
    state.counters["sentences"] = static_cast<double>(inputs.size());
    state.counters["listed_words"] = static_cast<double>(assets().listed);
}

template <typename Fn>
void run(benchmark::State& state, const std::vector<std::string>& inputs, Fn&& process) {
    for (auto _ : state)
        for (const auto& s : inputs) benchmark::DoNotOptimize(process(s));
    count(state, inputs);
}

void BM_Phonemize(benchmark::State& state) {
    JapaneseG2P& g2p = frontEnd();
    run(state, corpus(), [&](const std::string& s) { return g2p.phonemize(s); });
}

void BM_Tokenize(benchmark::State& state) {
    const auto& tokenizer = frontEnd().tokenizer();
    std::vector<std::string> normalized;
    for (const auto& s : corpus()) normalized.push_back(JapaneseCutlet::normalize(s));
    run(state, normalized, [&](const std::string& s) { return tokenizer.tokenize(s).size(); });
}

void BM_Normalize(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) { return JapaneseCutlet::normalize(s); });
}

void BM_MecabCommand(benchmark::State& state) {
    const fs::path dictionary = "/var/lib/mecab/dic/ipadic-utf8";
    if (!fs::exists("/usr/bin/mecab") || !fs::exists(dictionary / "dicrc")) {
        state.SkipWithError("Debian's mecab or mecab-ipadic-utf8 missing");
        return;
    }
    std::vector<std::string> normalized;
    for (const auto& s : corpus()) normalized.push_back(JapaneseCutlet::normalize(s));
    const fs::path input = assets().folder / "mecab-input.txt";
    {
        std::ofstream out(input);
        // One sentence a line, as the command reads them; the tokenizer steps over white space anyway.
        for (std::string s : normalized) {
            std::replace(s.begin(), s.end(), '\n', ' ');
            out << s << '\n';
        }
    }
    const std::string command = "/usr/bin/mecab -r /dev/null -d '" + dictionary.string() + "' -o /dev/null '" +
                                input.string() + "'";
    const auto childrenSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    };
    for (auto _ : state) {
        const double start = childrenSeconds();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mecab failed");
            return;
        }
        state.SetIterationTime(childrenSeconds() - start);
    }
    count(state, normalized);
}

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The words of a sentence as libmecab gives them, in the tokenizer's form:
// ipadic's pronunciation (column 8) and reading (column 7), "*" as empty.
std::vector<nimbrel::JapaneseTokenizer::Word> mecabWords(MeCab::Tagger& tagger, const std::string& sentence) {
    std::vector<nimbrel::JapaneseTokenizer::Word> words;
    for (const MeCab::Node* n = tagger.parseToNode(sentence.c_str(), sentence.size()); n != nullptr; n = n->next) {
        if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
        nimbrel::JapaneseTokenizer::Word& w = words.emplace_back();
        w.surface.assign(n->surface, n->length);
        int column = 0;
        const char* start = n->feature;
        for (const char* p = n->feature;; ++p) {
            if (*p != ',' && *p != '\0') continue;
            if ((column == 7 || column == 8) && !(p - start == 1 && *start == '*'))
                (column == 7 ? w.kana : w.pron).assign(start, static_cast<std::size_t>(p - start));
            if (*p == '\0' || column == 8) break;
            ++column;
            start = p + 1;
        }
    }
    return words;
}

bool sameWords(const std::vector<nimbrel::JapaneseTokenizer::Word>& ours,
               const std::vector<nimbrel::JapaneseTokenizer::Word>& theirs) {
    if (ours.size() != theirs.size()) return false;
    for (std::size_t k = 0; k < ours.size(); ++k)
        if (ours[k].surface != theirs[k].surface || ours[k].pron != theirs[k].pron || ours[k].kana != theirs[k].kana)
            return false;
    return true;
}

void BM_TokenizeVsMecabLibrary(benchmark::State& state) {
    const fs::path dictionary = "/var/lib/mecab/dic/ipadic-utf8";
    if (!fs::exists(dictionary / "sys.dic")) {
        state.SkipWithError("mecab-ipadic-utf8 missing");
        return;
    }
    const std::string arguments = "-d " + dictionary.string();
    std::unique_ptr<MeCab::Tagger> tagger(MeCab::createTagger(arguments.c_str()));
    if (!tagger) {
        state.SkipWithError("libmecab cannot load ipadic-utf8");
        return;
    }
    const auto& tokenizer = frontEnd().tokenizer();
    std::vector<std::string> normalized;
    for (const auto& s : corpus()) normalized.push_back(JapaneseCutlet::normalize(s));
    std::size_t differing = 0;
    for (const auto& s : normalized)
        if (!sameWords(tokenizer.tokenize(s), mecabWords(*tagger, s))) {
            if (++differing <= 3) std::cerr << "different words: " << s << "\n";
        }
    if (differing > 0) {
        state.SkipWithError("the tokenizer and libmecab differ on some sentences");
        return;
    }
    double ours = 0, theirs = 0;
    std::size_t sink = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        for (const auto& s : normalized) sink += tokenizer.tokenize(s).size();
        const double t1 = threadSeconds();
        for (const auto& s : normalized) sink += mecabWords(*tagger, s).size();
        const double t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
        state.SetIterationTime(t2 - t0);
    }
    benchmark::DoNotOptimize(sink);
    const auto passes = static_cast<double>(state.iterations());
    state.counters["tokenizer_ms"] = 1e3 * ours / passes;
    state.counters["libmecab_ms"] = 1e3 * theirs / passes;
    state.counters["libmecab/tokenizer"] = theirs / ours;
    state.counters["same_sentences"] = static_cast<double>(normalized.size());
}

}  // namespace

BENCHMARK(BM_TokenizeVsMecabLibrary)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Phonemize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MecabCommand)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
