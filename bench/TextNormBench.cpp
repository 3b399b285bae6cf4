// Sentences per second through the text normalisation C interface on a mixed
// English corpus: spoken-to-written (ITN), written-to-spoken (TN) and the
// grammar (transducer) path. The *Length benchmarks cut the same 500 words
// into sentences of 5, 50 or 500 words: words/s should not fall as sentences
// grow. BM_TnFstLongText feeds the grammar path one text of growing size (1 KiB
// is read whole, 16 and 64 KiB sentence by sentence): bytes/s should not fall
// either. BM_TnFstDebian/<n> runs the grammar path on the real sentences of
// one language (textnorm/tests/DebianCorpus.hpp; 0 en, 1 zh, 2 ja, 3 fr, 4 es,
// 5 de, 6 hi), as the synthesis front end calls it once per sentence.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm.h"
#include "textnorm/tests/DebianCorpus.hpp"

namespace {

const std::vector<std::string>& spokenCorpus() {
    static const std::vector<std::string> corpus = {
        "i paid twenty three dollars and fifty cents for the tickets",
        "the meeting is on march third at two thirty p m",
        "call me back at five five five one two three four five six seven",
        "we shipped one hundred and twenty thousand units last quarter",
        "send the draft to john dot smith at example dot com before friday",
        "the room is about twelve point five square meters",
        "it happened in nineteen ninety nine and again in two thousand and eight",
        "she finished third out of forty two runners",
        "the discount is fifteen percent on orders above two hundred euros",
        "set the alarm for seven forty five tomorrow morning",
        "about two thirds of the team agreed with the plan",
        "the flight leaves from gate b twelve at a quarter to nine",
    };
    return corpus;
}

const std::vector<std::string>& writtenCorpus() {
    static const std::vector<std::string> corpus = {
        "I paid $23.50 for the tickets.",
        "The meeting is on March 3, 2025 at 2:30 PM.",
        "Call me back at (555) 123-4567.",
        "We shipped 120,000 units in Q3.",
        "Send the draft to john.smith@example.com before Friday.",
        "The room is about 12.5 m2 and costs €1,200 a month.",
        "It happened in 1999 and again in 2008.",
        "She finished 3rd out of 42 runners.",
        "The discount is 15% on orders above 200 EUR.",
        "Set the alarm for 7:45 tomorrow morning.",
        "About 2/3 of the team agreed with the plan on 04/05/2024.",
        "Chapter XIV covers pages 10-20.",
    };
    return corpus;
}

template <class Fn>
void runCorpus(benchmark::State& state, const std::vector<std::string>& corpus, Fn&& normalise) {
    for (const auto& sentence : corpus) textnorm_free_string(normalise(sentence.c_str()));  // first use builds tables
    for (auto _ : state) {
        for (const auto& sentence : corpus) {
            char* out = normalise(sentence.c_str());
            benchmark::DoNotOptimize(out);
            textnorm_free_string(out);
        }
    }
    state.counters["sentences/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * corpus.size()), benchmark::Counter::kIsRate);
}

// The corpus's words in order, repeated until there are `count` of them.
std::vector<std::string> corpusWords(const std::vector<std::string>& corpus, std::size_t count) {
    std::vector<std::string> words;
    while (words.size() < count) {
        for (const auto& sentence : corpus) {
            std::istringstream in(sentence);
            for (std::string word; in >> word && words.size() < count;) words.push_back(word);
        }
    }
    return words;
}

// The same words cut into sentences of `length` words each.
std::vector<std::string> sentencesOf(const std::vector<std::string>& words, std::size_t length) {
    std::vector<std::string> sentences;
    for (std::size_t i = 0; i < words.size(); i += length) {
        std::string sentence;
        for (std::size_t k = i; k < words.size() && k < i + length; ++k) {
            if (!sentence.empty()) sentence += ' ';
            sentence += words[k];
        }
        sentences.push_back(std::move(sentence));
    }
    return sentences;
}

constexpr std::size_t kWordsPerRound = 500;

template <class Fn>
void runLength(benchmark::State& state, const std::vector<std::string>& corpus, Fn&& normalise) {
    const auto sentences = sentencesOf(corpusWords(corpus, kWordsPerRound), static_cast<std::size_t>(state.range(0)));
    runCorpus(state, sentences, normalise);
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kWordsPerRound), benchmark::Counter::kIsRate);
}

void BM_ItnSentence(benchmark::State& state) { runCorpus(state, spokenCorpus(), textnorm_normalize_sentence); }
void BM_TnSentence(benchmark::State& state) { runCorpus(state, writtenCorpus(), textnorm_tn_normalize_sentence); }
void BM_TnFstEnglish(benchmark::State& state) {
    runCorpus(state, writtenCorpus(), [](const char* text) { return textnorm_tn_fst(text, "en"); });
}

void BM_ItnSentenceLength(benchmark::State& state) { runLength(state, spokenCorpus(), textnorm_normalize_sentence); }
void BM_TnSentenceLength(benchmark::State& state) {
    runLength(state, writtenCorpus(), textnorm_tn_normalize_sentence);
}

// The written corpus repeated to about `state.range(0)` bytes, one text.
void BM_TnFstLongText(benchmark::State& state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) {
        for (const auto& sentence : writtenCorpus()) text += sentence + ' ';
    }
    const auto normalise = [](const char* t) { return textnorm_tn_fst(t, "en"); };
    runCorpus(state, {text}, normalise);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TnFstDebian(benchmark::State& state) {
    const std::string_view language = textnorm::testing::CORPUS_LANGUAGES[static_cast<std::size_t>(state.range(0))];
    const std::vector<std::string> sentences = textnorm::testing::debianSentences(language);
    if (sentences.empty()) {
        state.SkipWithError("no corpus installed for this language");
        return;
    }
    state.SetLabel(std::string(language));
    const std::string code(language);
    runCorpus(state, sentences, [&code](const char* text) { return textnorm_tn_fst(text, code.c_str()); });
}

}  // namespace

BENCHMARK(BM_ItnSentence);
BENCHMARK(BM_TnSentence);
BENCHMARK(BM_TnFstEnglish);
BENCHMARK(BM_ItnSentenceLength)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(BM_TnSentenceLength)->Arg(5)->Arg(50)->Arg(500);
BENCHMARK(BM_TnFstLongText)->Arg(1 << 10)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnFstDebian)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
