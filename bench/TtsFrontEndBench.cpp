// Sentences per second through the synthesis text front end on one core, on
// real English: the sentences of the Debian Reference (debian-reference-en),
// markup stripped. Goal: 10,000 sentences/s.
//
// - EnglishNormalizer: the whole normaliser (roman markers, the grammar
//   engine, and the fixed rules with the say-as interpreter when the engine
//   leaves a sentence unchanged), as the English front ends call it.
// - EngineOnly: the engine's own call on the same sentences, for comparison.
// - FallbackRules: the fixed number rules with the say-as interpreter on every
//   sentence, without the engine (the normaliser runs them only on sentences
//   the engine leaves unchanged).
// - SayAsNumbers: every digit run of up to nine digits in the corpus through
//   the say-as interpreter as a cardinal (numbers/s).
// - SSMLPlain / SSMLMarkedUp: the SSML processor on the sentences as they
//   are, and with every other word inside a say-as, sub or phoneme element.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "nimbrel/TTS/SSML/SSMLProcessor.hpp"
#include "nimbrel/TTS/SSML/SayAsInterpreter.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "nimbrel/tests/support/DebianSentences.hpp"
#include "textnorm.h"

namespace {

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> sentences = nimbrel::testing::debianReferenceSentences();
    return sentences;
}

const std::vector<std::string>& markedUpCorpus() {
    static const std::vector<std::string> marked = [] {
        std::vector<std::string> out;
        for (const auto& sentence : corpus()) {
            std::string text;
            std::size_t turn = 0;
            std::size_t index = 0;
            for (std::size_t start = 0; start < sentence.size(); ++index) {
                const std::size_t end = std::min(sentence.find(' ', start), sentence.size());
                const std::string token = sentence.substr(start, end - start);
                start = end + 1;
                if (!text.empty()) text += ' ';
                const bool word = !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
                    return std::isalpha(static_cast<unsigned char>(c)) != 0;
                });
                if (!word || index % 2 == 0) {
                    text += token;
                    continue;
                }
                switch (turn++ % 3) {
                    case 0: text += "<say-as interpret-as=\"characters\">" + token + "</say-as>"; break;
                    case 1: text += "<sub alias='alpha beta'>" + token + "</sub>"; break;
                    default: text += "<phoneme alphabet=\"ipa\" ph=\"p h\">" + token + "</phoneme>"; break;
                }
            }
            out.push_back(std::move(text));
        }
        return out;
    }();
    return marked;
}

std::vector<std::string> loneNumbers() {
    std::vector<std::string> numbers;
    for (const auto& sentence : corpus()) {
        for (std::size_t i = 0; i < sentence.size();) {
            if (!std::isdigit(static_cast<unsigned char>(sentence[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < sentence.size() && std::isdigit(static_cast<unsigned char>(sentence[j]))) ++j;
            if (j - i <= 9) numbers.push_back(sentence.substr(i, j - i));
            i = j;
        }
    }
    return numbers;
}

template <class Fn>
void run(benchmark::State& state, const std::vector<std::string>& inputs, Fn&& process,
         const char* rate = "sentences/s") {
    if (inputs.empty()) {
        state.SkipWithError("debian-reference-en is not installed");
        return;
    }
    for (const auto& input : inputs) benchmark::DoNotOptimize(process(input));  // first use builds tables
    for (auto _ : state) {
        for (const auto& input : inputs) benchmark::DoNotOptimize(process(input));
    }
    state.counters[rate] =
        benchmark::Counter(static_cast<double>(state.iterations() * inputs.size()), benchmark::Counter::kIsRate);
}

void BM_EnglishNormalizer(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) { return nimbrel::EnglishTextNormalizer::normalizeForFrontend(s); });
}

void BM_EngineOnly(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) {
        char* out = textnorm_tn_fst(s.c_str(), "en");
        const bool got = out != nullptr;
        textnorm_free_string(out);
        return got;
    });
}

void BM_FallbackRules(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) { return nimbrel::EnglishTextNormalizer::detail::spellNumericForms(s); });
}

void BM_SayAsNumbers(benchmark::State& state) {
    static const std::vector<std::string> numbers = loneNumbers();
    run(
        state, numbers, [](const std::string& n) { return nimbrel::SayAsInterpreter::interpret(n, "cardinal"); },
        "numbers/s");
    state.counters["numbers"] = static_cast<double>(numbers.size());
}

void BM_SSMLPlain(benchmark::State& state) {
    run(state, corpus(), [](const std::string& s) { return nimbrel::SSMLProcessor::process(s); });
}

void BM_SSMLMarkedUp(benchmark::State& state) {
    run(state, markedUpCorpus(), [](const std::string& s) { return nimbrel::SSMLProcessor::process(s); });
}

}  // namespace

BENCHMARK(BM_EnglishNormalizer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FallbackRules)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SayAsNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SSMLPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SSMLMarkedUp)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
