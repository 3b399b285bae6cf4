// The Unigram tokenizer against its peer, Debian's sentencepiece library, in
// the same run and on the same model, one thread.
//
// A Unigram model is trained with sentencepiece on generated text (identity
// normalisation, white space kept as it is); its pieces and scores then make
// the tokenizer files of ours (a Metaspace pre-tokeniser with the "▁" mark
// and the Unigram model), so both sides must give the same ids, which the
// benchmark checks paragraph by paragraph. Throughput is measured on the
// mixed French and English paragraphs, the two sides taking turns, then on
// real prose: Debian's documentation (bench/DebianProse.hpp) cut into lines,
// their leading spaces taken off (the Metaspace step adds no mark before
// text that starts with a space, where sentencepiece always adds one), with
// the lines whose ids are the same on both sides counted.
//
// Run: build/bench/bench/unigram_peer_bench [--quick]

#include <sentencepiece_processor.h>
#include <sentencepiece_trainer.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "DebianProse.hpp"
#include "TokenizerBenchText.hpp"
#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"

namespace {

using pellomar::hub::Config;
using pellomar::tokenizers::PreTrainedTokenizer;
using Clock = std::chrono::steady_clock;

std::unique_ptr<sentencepiece::SentencePieceProcessor> trainPeer(const std::filesystem::path& folder) {
    const auto input = folder / "train.txt";
    {
        std::ofstream out(input);
        for (const auto& paragraph : bench_text::makeParagraphs(3 * 1024 * 1024, 7)) {
            out << paragraph << "\n";
        }
        // Made-up words from French-looking syllables, so the model also
        // learns sub-word pieces and reaches a realistic size.
        const std::vector<std::string> onsets = {"b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v",
                                                 "ch", "tr", "pl", "gr", "qu", ""};
        const std::vector<std::string> vowels = {"a", "e", "i", "o", "u", "é", "è", "ou", "an", "on", "in", "ai"};
        std::mt19937 random(11);
        for (int line = 0; line < 20000; ++line) {
            for (int w = 0; w < 12; ++w) {
                const int syllables = 1 + static_cast<int>(random() % 4);
                for (int s = 0; s < syllables; ++s) {
                    out << onsets[random() % onsets.size()] << vowels[random() % vowels.size()];
                }
                out << (w + 1 < 12 ? " " : "\n");
            }
        }
    }
    const std::string args = "--input=" + input.string() + " --model_prefix=" + (folder / "model").string() +
                             " --model_type=unigram --vocab_size=8000 --hard_vocab_limit=false"
                             " --normalization_rule_name=identity --remove_extra_whitespaces=false"
                             " --character_coverage=1.0 --num_threads=4 --minloglevel=2";
    const auto trained = sentencepiece::SentencePieceTrainer::Train(args);
    if (!trained.ok()) {
        std::fprintf(stderr, "training failed: %s\n", trained.ToString().c_str());
        std::exit(2);
    }
    auto processor = std::make_unique<sentencepiece::SentencePieceProcessor>();
    const auto loaded = processor->Load((folder / "model.model").string());
    if (!loaded.ok()) {
        std::fprintf(stderr, "loading failed: %s\n", loaded.ToString().c_str());
        std::exit(2);
    }
    return processor;
}

std::unique_ptr<PreTrainedTokenizer> oursFrom(const sentencepiece::SentencePieceProcessor& peer) {
    Config::Array vocab;
    Config::Array added;
    for (int id = 0; id < peer.GetPieceSize(); ++id) {
        const std::string& piece = peer.IdToPiece(id);
        vocab.push_back(Config(Config::Array{Config(piece), Config(peer.GetScore(id))}));
        if (peer.IsControl(id) || peer.IsUnknown(id)) {
            added.push_back(Config::dictionary(
                {{"id", id}, {"content", piece}, {"special", true}, {"lstrip", false}, {"rstrip", false}}));
        }
    }
    const Config data = Config::dictionary({
        {"added_tokens", Config(added)},
        {"pre_tokenizer", Config::dictionary({{"type", "Metaspace"},
                                              {"replacement", "\u2581"},
                                              {"add_prefix_space", true},
                                              {"prepend_scheme", "always"}})},
        {"decoder", Config::dictionary({{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}})},
        {"model", Config::dictionary({{"type", "Unigram"}, {"unk_id", peer.unk_id()}, {"vocab", Config(vocab)}})},
    });
    const Config config = Config::dictionary({{"tokenizer_class", "XLMRobertaTokenizer"}});
    return std::make_unique<PreTrainedTokenizer>(config, data, true);
}

// The lines of Debian's documentation, up to `bytes`, leading spaces and
// tabs taken off, blank ones left out.
std::vector<std::string> proseLines(std::size_t bytes) {
    std::vector<std::string> lines;
    for (const auto& document : bench_prose::mixedDocuments(bench_prose::sources(), bytes)) {
        std::size_t start = 0;
        while (start < document.size()) {
            std::size_t end = document.find('\n', start);
            end = end == std::string::npos ? document.size() : end;
            std::string_view line(document.data() + start, end - start);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
            if (!line.empty()) {
                lines.emplace_back(line);
            }
            start = end + 1;
        }
    }
    return lines;
}

template <typename Encode>
double mbps(const std::vector<std::string>& paragraphs, Encode&& encode) {
    const auto start = Clock::now();
    std::size_t tokens = 0;
    for (const auto& paragraph : paragraphs) {
        tokens += encode(paragraph);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (tokens == 0) {
        std::fprintf(stderr, "no tokens\n");
    }
    return static_cast<double>(bench_text::bytesOf(paragraphs)) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    char folderName[] = "/tmp/unigram-peer-XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        return 2;
    }
    const std::filesystem::path folder(folderName);
    const auto peer = trainPeer(folder);
    const auto& paragraphs = bench_text::paragraphs();

    const auto oursEncode = [](const PreTrainedTokenizer& t) {
        return [&t](const std::string& text) { return t.encode(text, false).size(); };
    };
    const auto peerEncode = [&](const std::string& text) {
        std::vector<int> ids;
        peer->Encode(text, &ids).IgnoreError();
        return ids.size();
    };

    auto ours = oursFrom(*peer);
    // Ids compared text by text: {texts whose ids differ, our tokens}.
    const auto compare = [&](const std::vector<std::string>& texts) {
        std::size_t differing = 0;
        std::size_t tokens = 0;
        for (const auto& text : texts) {
            std::vector<int> expected;
            peer->Encode(text, &expected).IgnoreError();
            const auto got = ours->encode(text, false);
            tokens += got.size();
            if (got != expected && differing++ == 0) std::fprintf(stderr, "first difference in: %s\n", text.c_str());
        }
        return std::pair{differing, tokens};
    };
    // Cold (a fresh tokenizer), then the best warm pass of each side.
    const auto timings = [&](const std::vector<std::string>& texts) {
        auto fresh = oursFrom(*peer);
        const double cold = mbps(texts, oursEncode(*fresh));
        double oursBest = 0;
        double peerBest = 0;
        for (int round = 0; round < (quick ? 1 : 3); ++round) {
            oursBest = std::max(oursBest, mbps(texts, oursEncode(*ours)));
            peerBest = std::max(peerBest, mbps(texts, peerEncode));
        }
        std::printf("MB/s              ours (cold)   ours (warm)   sentencepiece   ours / peer\n");
        std::printf("                  %11.2f   %11.2f   %13.2f   %10.2fx\n", cold, oursBest, peerBest,
                    oursBest / peerBest);
    };

    const auto [differing, tokens] = compare(paragraphs);
    std::printf("model: %d pieces; text: %zu paragraphs, %.1f MB, %zu tokens; paragraphs whose ids differ: %zu\n\n",
                peer->GetPieceSize(), paragraphs.size(), static_cast<double>(bench_text::bytesOf(paragraphs)) / 1e6,
                tokens, differing);
    timings(paragraphs);

    const auto lines = proseLines(quick ? 1'000'000 : 6'000'000);
    if (lines.empty()) {
        std::printf("\nno Debian documentation under /usr/share (run scripts/install-deps.sh)\n");
    } else {
        const auto [differingLines, proseTokens] = compare(lines);
        std::printf("\nDebian prose: %zu lines, %.1f MB, %zu tokens; lines with the same ids: %zu of %zu\n",
                    lines.size(), static_cast<double>(bench_text::bytesOf(lines)) / 1e6, proseTokens,
                    lines.size() - differingLines, lines.size());
        timings(lines);
    }

    std::filesystem::remove_all(folder);
    return 0;
}
