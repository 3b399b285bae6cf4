// Throughput of the byte-level BPE tokenizer (the Whisper kind) on a large
// mixed French and English text, one thread: encoding and decoding, in MB of
// text per second.
//
// The tokenizer is built in memory with the shape of the Whisper files: the
// 256 byte-level characters, merges that spell out some 1 500 words (so
// common words are single tokens and the rest is merged from pieces, as in a
// trained vocabulary), and the 1 600-odd added tokens (languages, tasks,
// timestamps) that make up the added-token pattern.

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/Utils.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include "TokenizerBenchText.hpp"

namespace {

using pellomar::hub::Config;
using pellomar::tokenizers::PreTrainedTokenizer;
using bench_text::capitalised;
using bench_text::englishWords;
using bench_text::frenchWords;

// Merges that build `word` (already in byte-level characters) from its
// characters left to right, and the tokens they create.
void spell(const std::string& word, std::vector<std::string>& merges, std::set<std::string>& tokens) {
    const auto characters = pellomar::unicode::graphemes(word);
    std::string built = characters.empty() ? std::string() : std::string(characters[0]);
    for (std::size_t k = 1; k < characters.size(); ++k) {
        const std::string next(characters[k]);
        if (tokens.insert(built + next).second) {
            merges.push_back(built + " " + next);
        }
        built += next;
    }
}

std::string byteLevel(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += pellomar::tokenizers::byteEncoder()[c];
    }
    return out;
}

const PreTrainedTokenizer& tokenizer() {
    static const PreTrainedTokenizer instance = [] {
        std::vector<std::string> merges;
        std::set<std::string> tokens;
        for (const auto* list : {&englishWords, &frenchWords}) {
            for (const auto& word : *list) {
                for (const auto& form : {word, capitalised(word)}) {
                    spell(byteLevel(" " + form), merges, tokens);
                    spell(byteLevel(form), merges, tokens);
                }
            }
        }
        Config::Dictionary vocab;
        int id = 0;
        for (int b = 0; b < 256; ++b) {
            vocab.emplace(pellomar::tokenizers::byteEncoder()[static_cast<std::size_t>(b)], id++);
        }
        for (const auto& token : tokens) {
            vocab.emplace(token, id++);
        }
        Config::Array mergeList(merges.begin(), merges.end());

        Config::Array added;
        int special = 50257;
        const auto add = [&](const std::string& content) {
            added.push_back(Config::dictionary({{"id", special++}, {"content", content}, {"special", true},
                                                {"lstrip", false}, {"rstrip", false}}));
        };
        add("<|endoftext|>");
        add("<|startoftranscript|>");
        for (int k = 0; k < 99; ++k) {
            add("<|l" + std::to_string(k) + "|>");
        }
        for (const char* task : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                                 "<|nospeech|>", "<|notimestamps|>"}) {
            add(task);
        }
        for (int k = 0; k <= 1500; ++k) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "<|%.2f|>", k * 0.02);
            add(stamp);
        }
        const Config data = Config::dictionary({
            {"added_tokens", Config(added)},
            {"pre_tokenizer", Config::dictionary({{"type", "ByteLevel"}, {"add_prefix_space", false}})},
            {"decoder", Config::dictionary({{"type", "ByteLevel"}})},
            {"model", Config::dictionary({{"vocab", Config(vocab)}, {"merges", Config(mergeList)}})},
        });
        const Config config = Config::dictionary({{"tokenizer_class", "WhisperTokenizer"},
                                                  {"unk_token", "<|endoftext|>"},
                                                  {"eos_token", "<|endoftext|>"}});
        return PreTrainedTokenizer(config, data, true);
    }();
    return instance;
}

const std::vector<std::string>& paragraphs() {
    return bench_text::paragraphs();
}

std::size_t textBytes() {
    return bench_text::bytesOf(paragraphs());
}

void BM_Encode(benchmark::State& state) {
    const auto& t = tokenizer();
    const auto& text = paragraphs();
    std::size_t tokens = 0;
    for (auto _ : state) {
        for (const auto& paragraph : text) {
            const auto ids = t.encode(paragraph, false);
            tokens += ids.size();
            benchmark::DoNotOptimize(ids.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes()));
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Decode(benchmark::State& state) {
    const auto& t = tokenizer();
    std::vector<std::vector<int>> encoded;
    for (const auto& paragraph : paragraphs()) {
        encoded.push_back(t.encode(paragraph, false));
    }
    for (auto _ : state) {
        for (const auto& ids : encoded) {
            const auto text = t.decode(ids);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * textBytes()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
